"""The administration's message pages as an operator and a web user meet
them: log files and the inbox and queue with curl, a mail built by Python's
email package in bob's /INBOX in chromium (driven by playwright-core), the
activity filter form and clearing the event log through its page."""
import base64
import email.mime.image
import email.mime.multipart
import email.mime.text
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, free_port  # noqa: E402
from test_admin_pages import browser_missing, curl, status_line, body  # noqa: E402

TESTS = os.path.join(SRC, "tests")
ADMIN = "admin:s3cret pw"
# A 1x1 grey JPEG that browsers decode.
JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////"
    "////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=")


def sms(sender, data, extra=""):
    return "[SMS]\r\nPhoneNumber=+4400\r\nSender=%s\r\nData=%s\r\n%s" % (sender, data, extra)


class AdminMessagePagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.gw = Gateway()
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebAuth=Yes\nWebPort=%d\n" % cls.port)
        cls.gw.set_admin("admin", "s3cret pw")
        cls.gw.run_tool("vantrel-accounts", "add", "bob", "--password", "Bob-pw1", check=True)
        # Three queued SMS made at 10:00, 10:05 and 09:55 (as their names
        # say), made in the order of their times; counted at start.
        for name in ("m0955.REQ", "m1000.REQ", "m1005.REQ"):
            retry = "[ErrorDetail]\r\nRetryCount=1\r\n" if name == "m1000.REQ" else ""
            cls.write(("Q", name), sms("+1", "queued " + name, retry))
            time.sleep(0.05)
        cls.proc = cls.gw.launch()

    @classmethod
    def tearDownClass(cls):
        cls.gw.finish(cls.proc)

    @classmethod
    def write(cls, parts, data):
        path = cls.gw.path(*parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def browser(self, user, password, phase):
        why = browser_missing()
        if why:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail(why)
            self.skipTest(why)
        script = os.path.join(SRC, "tests", "scripts", "admin_pages_browser.js")
        env = dict(os.environ, SCREENSHOT=self.gw.path(phase + ".png"))
        r = subprocess.run(["node", script, self.url(""), user, password, phase], cwd=TESTS, env=env,
                           capture_output=True, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return json.loads(r.stdout.strip().splitlines()[-1])

    def test_log_files_with_curl(self):
        today = time.strftime("%Y%m%d")
        self.write(("LOGS", "SMSOUT-%s.LOG" % today), "%s,+1,sent\r\n" % time.strftime("%Y-%m-%d %H:%M:%S"))
        self.write(("LOGS", "SMSIN-19990101.LOG"), "")
        reply = curl("-u", ADMIN, self.url("/ADMIN/LOGFILES?LogFile=SMSOUT-%s.LOG" % today))
        self.assertIn("Content-Type: text/plain\r\n", reply)
        self.assertTrue(body(reply).endswith(",+1,sent\r\n"))
        listing = body(curl("-u", ADMIN, self.url("/ADMIN/LOGFILES")))
        self.assertIn("SMSOUT-%s.LOG" % today, listing)
        for bad in ("..%5C..%5CX.LOG", "../../KORVEL.INI"):
            self.assertEqual(body(curl("-u", ADMIN, "--path-as-is", self.url("/ADMIN/LOGFILES?LogFile=" + bad))),
                             listing, bad)
        reply = curl("-u", ADMIN, self.url("/ADMIN/LOGFILES?LogFile=SMSIN-19990101.LOG"))
        self.assertIn("Content-Length: 7\r\n", reply)
        self.assertEqual(body(reply), "(Empty)")

    def test_admin_inbox_with_curl(self):
        self.write(("SMS-IN", "u.in"), sms("+222", "004800E90020263A", "Binary=1\r\ndcs=08\r\n"))
        self.write(("MMS-IN", "AB12CD34", "text.txt"), "hello from a modem")
        self.write(("MMS-IN", "AB12CD34.hdr"), "From: +333/TYPE=PLMN\r\nSubject: Picture\r\n"
                   "X-OrvoMMS-Content-Location: AB12CD34/text.txt;text/plain\r\n")
        page = body(curl("-u", ADMIN, self.url("/ADMIN/INBOX")))
        self.assertIn("H\u00e9 \u263a".encode().decode("latin-1"), page)
        self.assertIn("hello from a modem<br/>", page)
        self.assertIn('<td class="sender">+333</td>', page)
        for i in range(250):
            self.write(("SMS-IN", "bulk", "b%03d.in" % i), sms("+9", "bulk %d" % i))
        page = body(curl("-u", ADMIN, self.url("/ADMIN/INBOX?TopMsg=200")))
        self.assertIn("Messages 201 to 252 of 252", page)
        self.assertEqual(page.count('name="DeleteMsg"'), 52)
        ids = re.findall(r'name="DeleteMsg" value="([^"]*)"', page)
        again = body(curl("-u", ADMIN, self.url("/ADMIN/INBOX?TopMsg=999")))
        self.assertEqual(re.findall(r'name="DeleteMsg" value="([^"]*)"', again), ids)

    def test_queue_with_curl(self):
        self.write(("VASPQ", "mms1.MMS"), "x")
        self.write(("VASPQ", "mms1.INI"), "[Routing]\r\nSenderAddress=+5\r\n[Recipients]\r\n"
                   "Recip1=a/TYPE=PLMN\r\nRecip2=b/TYPE=VASP:R1\r\n")
        page = body(curl("-u", ADMIN, self.url("/ADMIN/Q")))
        ids = re.findall(r'name="DeleteMsg" value="([^"]*)"', page)
        self.assertEqual(ids[:3], ["m0955.REQ", "m1000.REQ", "m1005.REQ"])
        self.assertIn("Retry: 1 attempt<br/>", page)
        self.assertIn('<td class="recip">a, b</td>', page)
        self.assertRegex(page, r'routeinfo">\r\nR1\r\n')

        def queued():
            xml = body(curl("-u", ADMIN, self.url("/ADMIN/XMLSTATUS")))
            return int(re.search(r"<SMSOUTQ>(\d+)</SMSOUTQ>", xml).group(1))

        # The start-up count of the queue may still be running: take the
        # figure once it counts the files that are there.
        on_disk = lambda: len([n for n in os.listdir(self.gw.path("Q")) if n.upper().endswith(".REQ")])
        self.gw.wait_for(lambda: queued() == on_disk(), what="the queue counted")
        before = queued()
        curl("-u", ADMIN, self.url("/ADMIN/Q?NoUpdate=Yes&DeleteMsg=m1005.REQ"))
        self.assertFalse(os.path.exists(self.gw.path("Q", "m1005.REQ")))
        self.gw.wait_for(lambda: queued() == before - 1, what="SMSQSIZE lowered")
        # A sender holding a file (its exclusive lock) keeps it.
        import fcntl
        with open(self.gw.path("Q", "m1000.REQ"), "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            page = body(curl("-u", ADMIN, self.url("/ADMIN/Q?DeleteMsg=m1000.REQ")))
            self.assertIn("Being sent, not deleted: m1000.REQ", page)
        self.assertTrue(os.path.exists(self.gw.path("Q", "m1000.REQ")))

    def test_user_inbox_in_chromium(self):
        mail = email.mime.multipart.MIMEMultipart("mixed")
        mail["From"] = "alice@example.org"
        mail["To"] = "bob"
        mail["Subject"] = "<script>alert(1)</script>"
        alt = email.mime.multipart.MIMEMultipart("alternative")
        japanese = "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"
        cyrillic = "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440"
        alt.attach(email.mime.text.MIMEText(japanese, "plain", "iso-2022-jp"))
        alt.attach(email.mime.text.MIMEText(cyrillic, "plain", "iso-8859-5"))
        mail.attach(alt)
        mail.attach(email.mime.image.MIMEImage(JPEG, "jpeg", name="photo.jpg"))
        raw = mail.as_bytes()
        # Decoded as Python's codecs decode them.
        want = [p.get_payload(decode=True).decode(p.get_content_charset()) for p in alt.get_payload()]
        self.assertEqual(want, [japanese, cyrillic])
        rfc = self.write(("USERS", "bob", "MMSQ", "m.RFC"), raw)
        seen = self.browser("bob", "Bob-pw1", "inbox")
        self.assertEqual(seen["scripts"], 0)
        joined = "\n".join(seen["texts"])
        self.assertIn("<script>alert(1)</script>", joined, "the subject shown as text")
        for text in want:
            self.assertIn(text, joined)
        self.assertEqual(seen["partType"], "image/jpeg")
        self.assertEqual(seen["asHtmlType"], "image/jpeg")
        self.assertEqual(seen["asHtmlPolicy"], "sandbox")
        self.assertTrue(seen["imageLoaded"])
        self.assertEqual(seen["afterDelete"], [])
        for gone in (rfc, rfc[:-4] + ".HDR", rfc[:-4] + ".DEC"):
            self.assertFalse(os.path.exists(gone), gone)

    def test_activity_filter_in_chromium(self):
        now = time.strftime("%Y-%m-%d %H:%M:%S")
        today = time.strftime("%Y%m%d")
        self.write(("LOGS", "SMSWEB-%s.LOG" % today), "%s,+1,submitted by the web\r\n" % now)
        self.write(("LOGS", "SMSOUT-%s.LOG" % today), "%s,+2,sent out\r\n" % now)
        seen = self.browser("admin", "s3cret pw", "activity")
        self.assertTrue(any(",SMSSubmit,+1,submitted by the web" in e for e in seen["before"]), seen)
        self.assertTrue(any(",SMSOut,+2,sent out" in e for e in seen["before"]), seen)
        self.assertFalse(any("SMSOut" in e for e in seen["after"]), seen["after"])
        self.assertFalse(any("SMSOut" in e for e in seen["kept"]), "the cookie keeps the filter")
        self.assertTrue(seen["checked"])
        stamps = [e.split(",")[0] for e in seen["before"]]
        self.assertEqual(stamps, sorted(stamps, reverse=True))

    def test_event_log_clear(self):
        events = self.gw.path("LOGS", "EVENTLOG.TXT")
        with open(events, "a") as f:
            f.write("2026-01-01 10:00:00\tError\tDudeZOV\tsomething <failed>\n")
        other = self.write(("LOGS", "SMSOUT-19990102.LOG"), "kept\r\n")
        before = self.gw.read("LOGS", "EVENTLOG.TXT")
        curl("-u", ADMIN, self.url("/ADMIN/EVENTLOG?Clear=Yes"))
        self.assertEqual(self.gw.read("LOGS", "EVENTLOG.TXT"), before, "a GET changes nothing")
        seen = self.browser("admin", "s3cret pw", "eventlog")
        self.assertTrue(any("Error: something <failed>" in e for e in seen["before"]), seen)
        self.assertIn("cleared", seen["message"])
        self.assertEqual(self.gw.read("LOGS", "EVENTLOG.TXT"), "")
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"kept\r\n")


if __name__ == "__main__":
    unittest.main()
