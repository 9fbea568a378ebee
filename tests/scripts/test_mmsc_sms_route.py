"""The retrieval web server of an SMS route, mmsc started for real on a
temporary data folder: VASPOUT/r1/VASP.INI says Protocol=SMS with a
ServerPort of its own, and [Outbound MMS Routing] sends +4790000002 there.
A phone (tests/peers/mm1_client.py) sends it a message with a text, a JPEG
and an AMR part (tests/peers/view_message.py); the code comes from the
text SMS mmsc hands to the gateway's HTTP interface (the HTTP server of
test_guide.py stands in for the gateway there). curl and headless
chromium (playwright-core) are the phones without MMS.

- curl / gives LOGIN.HTM without its error block.
- The number and its code give the message page, byte for byte the view
  delivery wrote, and an MMSRETRIEVE line in the MMSC log; the record says
  Delivered.
- chromium types number and code into the login form and sees the message:
  its text, the picture it names served as sent.
- Ref=..%5Cx gives 404; a wrong code gives "Invalid Code"; after five wrong
  codes the sixth attempt, right code and all, is refused unchecked.
"""
import configparser
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_admin_pages import browser_missing  # noqa: E402
from test_guide import HttpSmsc  # noqa: E402
from test_mmsc_mm1 import Centre  # noqa: E402
from vantrel_harness import free_port  # noqa: E402

PEERS = os.path.join(os.path.dirname(__file__), "..", "peers")
TESTS = os.path.join(os.path.dirname(__file__), "..")
RECIPIENT = "+4790000002"

LOGIN = """<html><head><title>Your message</title></head><body>
<!@@BeginIfError@@>
<p id="error">@@ErrorMessage@@</p>
<!@@EndIfError@@>
<form method="GET" action="/">
Number <input name="PhoneNumber" value="@@PhoneNumber@@">
Code <input name="Code" value="@@Code@@">
<input type="submit" value="Open">
</form></body></html>
"""


def curl(url, *extra):
    r = subprocess.run(["curl", "-sS", "-o", "-", "-w", "\n%{http_code} %{content_type}", *extra, url],
                       capture_output=True, timeout=60)
    body, _, status = r.stdout.rpartition(b"\n")
    code, _, ctype = status.decode().partition(" ")
    return int(code or 0), ctype, body


class SMSRouteServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("[Outbound MMS Routing]\nr1=%s\n" % RECIPIENT)
        cls.sms_port = free_port()
        cls.server = "http://127.0.0.1:%d" % cls.sms_port
        os.makedirs(cls.c.gw.path("VASPOUT", "r1"), exist_ok=True)
        with open(cls.c.gw.path("VASPOUT", "r1", "VASP.INI"), "w") as f:
            f.write("[VASP]\nProtocol=SMS\n[MMSSMS]\nServerPort=%d\nServerURL=%s/\n" % (cls.sms_port, cls.server))
        os.makedirs(cls.c.gw.path("MMSSMS"), exist_ok=True)
        with open(cls.c.gw.path("MMSSMS", "LOGIN.HTM"), "w") as f:
            f.write(LOGIN)
        cls.c.add_user("+4790000001", "pw")
        # The gateway's send interface, which the text SMS is handed to.
        cls.gateway = HttpSmsc()
        cls.c.gw.write_ini("KORVEL.INI", "[KORVEL]\nLocalSystemPassword=internal-secret-7\nWebPort=%d\n"
                           % cls.gateway.port)
        cls.c.start()
        cls.tmp = tempfile.mkdtemp(prefix="vantrel-smsroute-")
        cls.jpeg = os.path.join(cls.tmp, "photo.jpg")
        subprocess.run(["convert", "-size", "120x90", "gradient:red-blue", cls.jpeg], check=True, timeout=120)
        pdu = os.path.join(cls.tmp, "message.bin")
        subprocess.run([sys.executable, os.path.join(PEERS, "view_message.py"), pdu, cls.jpeg, "--to", RECIPIENT],
                       check=True, timeout=60)
        with open(pdu, "rb") as f:
            cls.reply = cls.c.post("/mm1/", f.read(), user="+4790000001", password="pw")
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", cls.sms_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.2)

    @classmethod
    def tearDownClass(cls):
        cls.gateway.close()
        cls.c.stop()
        subprocess.run(["rm", "-rf", cls.tmp], check=False)

    def code(self):
        self.assertEqual(self.reply[0], 200, self.reply[1:])
        asked = [urllib.parse.parse_qs(urllib.parse.urlsplit(p).query) for p in self.gateway.paths]
        texts = [q.get("Text", [""])[0] for q in asked if q.get("PhoneNumber") == [RECIPIENT]]
        self.assertEqual(len(texts), 1, self.gateway.paths)
        m = re.fullmatch(r"Multimedia message from \+4790000001\.  To view, go to %s/ and enter code number (\d{4})\."
                         % re.escape(self.server), texts[0])
        self.assertTrue(m, texts[0])
        return m.group(1)

    def view(self, code, ext=".HTM"):
        return self.c.gw.path("MMSSMS", code[:2], code[2:], RECIPIENT[-6:] + ext)

    def test_1_login_page_without_its_error_block(self):
        status, ctype, body = curl(self.server + "/")
        self.assertEqual((status, ctype), (200, "text/html"))
        expected = re.sub(r"<!@@BeginIfError@@>.*?<!@@EndIfError@@>\s*", "", LOGIN, flags=re.S)
        expected = expected.replace("@@PhoneNumber@@", "").replace("@@Code@@", "")
        self.assertEqual(body.decode(), expected)

    def test_2_number_and_code_open_the_message(self):
        code = self.code()
        status, ctype, body = curl(self.server + "/?PhoneNumber=%%2B4790000002&Code=%s" % code)
        self.assertEqual((status, ctype), (200, "text/html"))
        with open(self.view(code), "rb") as f:
            self.assertEqual(body, f.read())
        self.assertIn(b"Hello", body)
        log = []
        deadline = time.time() + 10
        while not log and time.time() < deadline:
            log = [line for line in self.c.mmsc_log().splitlines() if ",MMSRETRIEVE," in line]
            time.sleep(0.1)
        self.assertEqual(len(log), 1, (log, self.c.mmsc_log()))
        fields = log[0].split(",")
        self.assertEqual(fields[2:8], ["127.0.0.1", "+4790000001", RECIPIENT, "%s/%s/000002" % (code[:2], code[2:]),
                                       "OK", str(len(body))])
        record = configparser.ConfigParser(strict=False, interpolation=None)
        record.read(self.view(code, ".INI"))
        self.assertEqual(record["Message"]["Status"], "Delivered")

    def test_3_a_browser_fills_the_login_form(self):
        why = browser_missing()
        if why:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail(why)
            self.skipTest(why)
        code = self.code()
        r = subprocess.run(["node", os.path.join(TESTS, "scripts", "mmssms_login_browser.js"), self.server + "/",
                            RECIPIENT, code], cwd=TESTS, capture_output=True, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        seen = json.loads(r.stdout.strip().splitlines()[-1])
        self.assertEqual(seen["loginStatus"], 200)
        self.assertEqual(seen["fields"][:2], ["PhoneNumber", "Code"])
        self.assertEqual(seen["status"], 200)
        self.assertIn("Code=" + code, seen["url"])
        self.assertIn("Hello <script>alert(1)</script> & bye", seen["text"])
        self.assertEqual(seen["dialogs"], 0)
        photo = [f for f in seen["files"] if "Ref=photo.jpg" in f["href"]]
        self.assertEqual(len(photo), 1, seen["files"])
        self.assertEqual(photo[0]["status"], 200)
        self.assertIn("image/jpeg", photo[0]["type"])
        self.assertEqual(photo[0]["length"], os.path.getsize(self.jpeg))

    def test_4_bad_references_and_guessed_codes(self):
        code = self.code()
        base = self.server + "/?PhoneNumber=%%2B4790000002&Code=%s" % code
        self.assertEqual(curl(base + "&Ref=..%5Cx")[0], 404)
        self.assertEqual(curl(base + "&Ref=..%2F000002.INI")[0], 404)
        wrong = "%04d" % ((int(code) + 1) % 10000)
        for i in range(5):
            status, _, body = curl(self.server + "/?PhoneNumber=%%2B4790000002&Code=%s" % wrong)
            self.assertEqual(status, 200)
            self.assertIn(b'<p id="error">Invalid Code</p>', body, i)
        before = self.c.mmsc_log().count(",MMSRETRIEVE,")
        status, _, body = curl(base)
        self.assertEqual(status, 200)
        self.assertIn(b"Invalid Code", body)
        self.assertEqual(self.c.mmsc_log().count(",MMSRETRIEVE,"), before)
        self.assertIn("Too many wrong codes", self.c.debug())


if __name__ == "__main__":
    unittest.main()
