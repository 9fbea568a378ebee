"""Web views for phones without MMS, mmsc started for real on a temporary
data folder: a phone (tests/peers/mm1_client.py) sends a message with a
text holding markup, a JPEG and an AMR part (tests/peers/view_message.py)
to a number routed to WAP push and to one routed to SMS push.

- The WAP-push view in chromium (playwright-core): the text shown as text
  with no script run, a preview that identify finds within 80x80, and a
  link that serves the JPEG as it was sent.
- The SMS push: the text SMS in the gateway's queue holds a short link
  "/MZ/<8 characters>" under which curl -L gets the view.
"""
import configparser
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_admin_pages import browser_missing  # noqa: E402
from test_mmsc_mm1 import Centre  # noqa: E402
import mm1_client as mm1  # noqa: E402

PEERS = os.path.join(os.path.dirname(__file__), "..", "peers")
TESTS = os.path.join(os.path.dirname(__file__), "..")
HOST = "mmsc.example"


class MMSCViewsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("ImagePreviewWidth=80\nImagePreviewHeight=80\n"
                       "[Outbound MMS Routing]\nwebview=+4790000004\ntextpush=+4790000003\n")
        for route, protocol in (("webview", "WAPPush"), ("textpush", "SMSPush")):
            os.makedirs(cls.c.gw.path("VASPOUT", route), exist_ok=True)
            with open(cls.c.gw.path("VASPOUT", route, "VASP.INI"), "w") as f:
                f.write("[VASP]\nProtocol=%s\n" % protocol)
        cls.c.add_user("+4790000001", "pw")
        cls.c.start()
        cls.tmp = tempfile.mkdtemp(prefix="vantrel-views-")
        cls.jpeg = os.path.join(cls.tmp, "photo.jpg")
        subprocess.run(["convert", "-size", "200x150", "gradient:red-blue", cls.jpeg], check=True, timeout=120)
        pdu = os.path.join(cls.tmp, "message.bin")
        subprocess.run([sys.executable, os.path.join(PEERS, "view_message.py"), pdu, cls.jpeg,
                        "--to", "+4790000004", "--to", "+4790000003"], check=True, timeout=60)
        with open(pdu, "rb") as f:
            cls.reply = cls.c.post("/mm1/", f.read(), user="+4790000001", password="pw")
        cls.message_id = mm1.fields(cls.reply[3]).get("Message-ID", "") if cls.reply[0] == 200 else ""

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        subprocess.run(["rm", "-rf", cls.tmp], check=False)

    def local_id(self):
        self.assertEqual(self.reply[0], 200, self.reply[1:])
        self.assertRegex(self.message_id, r"^\d{8}/\d{2}/[0-9A-F]{8}@")
        return self.message_id.split("@")[0]

    def test_wap_push_view_in_a_browser(self):
        why = browser_missing()
        if why:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail(why)
            self.skipTest(why)
        local = self.local_id()
        root = self.c.gw.path("MMSCDATA")
        for ext in (".HDR", ".WML", ".HTM"):
            self.assertTrue(os.path.exists(os.path.join(root, local + ext)), ext)
        record = configparser.ConfigParser(strict=False, interpolation=None)
        record.optionxform = str
        record.read(os.path.join(root, local + ".INI"))
        self.assertEqual(record["Recipient Status"]["+4790000004"], "Pending")
        previews = glob.glob(os.path.join(root, local, "*-1-small.jpg"))
        self.assertEqual(len(previews), 1, os.listdir(os.path.join(root, local)))
        size = subprocess.run(["identify", "-format", "%m %w %h", previews[0]], capture_output=True, text=True,
                              timeout=60).stdout.split()
        self.assertEqual(size[0], "JPEG")
        self.assertLessEqual(int(size[1]), 80)
        self.assertLessEqual(int(size[2]), 80)

        url = "%s/%s.HTM?id=%%2b4790000004" % (self.c.url, local)
        r = subprocess.run(["node", os.path.join(TESTS, "scripts", "mmsc_views_browser.js"), url], cwd=TESTS,
                           capture_output=True, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        seen = json.loads(r.stdout.strip().splitlines()[-1])
        self.assertEqual(seen["status"], 200)
        self.assertIn("Hello <script>alert(1)</script> & bye", seen["text"])
        self.assertEqual(seen["dialogs"], 0)
        self.assertEqual(seen["scripts"], 0)
        self.assertIn("+4790000001", seen["text"])
        shown = [i for i in seen["images"] if i["src"].endswith("-1-small.jpg")]
        self.assertEqual(len(shown), 1, seen["images"])
        self.assertTrue(0 < shown[0]["width"] <= 80 and 0 < shown[0]["height"] <= 80, shown)
        photo = [f for f in seen["files"] if f["href"].endswith("/photo.jpg")]
        self.assertEqual(len(photo), 1, seen["files"])
        self.assertEqual(photo[0]["status"], 200)
        self.assertIn("image/jpeg", photo[0]["type"])
        self.assertEqual(photo[0]["length"], os.path.getsize(self.jpeg))
        audio = [link for link in seen["links"] if link["href"].endswith("/voice.amr")]
        self.assertEqual(len(audio), 1, seen["links"])
        self.assertIn("Download audio", audio[0]["text"])

    def test_sms_push_short_link_leads_to_the_view(self):
        local = self.local_id()
        texts = []
        for name in glob.glob(self.c.gw.path("Q", "**", "*.req"), recursive=True):
            with open(name, encoding="utf-8", errors="replace") as f:
                body = f.read()
            if "PhoneNumber=+4790000003" in body:
                texts.append(body)
        self.assertEqual(len(texts), 1, texts)
        self.assertIn("Binary=0", texts[0])
        m = re.search(r"^Data=\+4790000001 - Hi (http://%s:(\d+)(/MZ/[A-Za-z0-9.-]{8}))\r?$" % re.escape(HOST),
                      texts[0], re.M)
        self.assertTrue(m, texts[0])
        self.assertEqual(int(m.group(2)), self.c.port)
        r = subprocess.run(["curl", "-sS", "-L", "-o", "-", "-w", "\n%{url_effective}",
                            "--resolve", "%s:%d:127.0.0.1" % (HOST, self.c.port), m.group(1)],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        page = r.stdout.rsplit("\n", 1)[0]
        # The view; a client that does not take WML gets its page.
        with open(self.c.gw.path("MMSCDATA", local + ".HTM"), encoding="utf-8") as f:
            self.assertEqual(page, f.read())
        self.assertIn("Hello &lt;script&gt;", page)


if __name__ == "__main__":
    unittest.main()
