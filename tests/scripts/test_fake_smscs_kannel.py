"""The tests' fake SMSCs checked against an independent client: Debian
Kannel's bearerbox with smsbox, configured with "smsc = emi" (UCP) or
"smsc = cimd2", logs in to the fake, submits a text sent with smsbox's
sendsms (asking for a delivery report), keeps the link alive, and takes
the fake's message and delivery report (it answers each with an ACK).
Skipped where Kannel is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from test_send_api import curl, free_port  # noqa: E402
from vantrel_harness import end_processes  # noqa: E402
from test_ucp_cimd_links import PyPeer  # noqa: E402


@unittest.skipUnless(shutil.which("bearerbox") and shutil.which("smsbox"), "Debian kannel is not installed")
class FakeSmscsAgainstKannel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-kannel-")
        self.procs = []
        self.peer = None

    def tearDown(self):
        end_processes(self.procs)
        if self.peer:
            self.peer.close()
        if os.environ.get("SHOW_KANNEL_LOGS"):
            for name in ("bearerbox.out", "smsbox.out", "bearerbox.log", "smsbox.log"):
                path = os.path.join(self.dir, name)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        print("==", name, f.read()[-3000:], file=sys.stderr)
        shutil.rmtree(self.dir, ignore_errors=True)

    def kannel(self, smsc_group):
        admin, box, http = free_port(), free_port(), free_port()
        conf = os.path.join(self.dir, "kannel.conf")
        with open(conf, "w") as f:
            f.write("group = core\nadmin-port = %d\nadmin-password = x\nsmsbox-port = %d\n"
                    "box-allow-ip = 127.0.0.1\nlog-file = %s/bearerbox.log\nlog-level = 0\n\n"
                    "%s\n"
                    "group = smsbox\nbearerbox-host = 127.0.0.1\nsendsms-port = %d\n"
                    "log-file = %s/smsbox.log\nlog-level = 0\n\n"
                    "group = sendsms-user\nusername = u\npassword = p\n\n"
                    "group = sms-service\nkeyword = default\ntext = \"\"\nomit-empty = true\n"
                    % (admin, box, self.dir, smsc_group, http, self.dir))
        for prog in ("bearerbox", "smsbox"):
            out = open(os.path.join(self.dir, prog + ".out"), "w")
            self.procs.append(subprocess.Popen([prog, conf], stdout=out, stderr=out))
            out.close()
            time.sleep(1)
        return http

    def bearerbox_log(self):
        with open(os.path.join(self.dir, "bearerbox.log"), errors="replace") as f:
            return f.read()

    def sendsms(self, http, to, text):
        query = urllib.parse.urlencode({"username": "u", "password": "p", "from": "4477", "to": to, "text": text,
                                        "dlr-mask": "3",
                                        "dlr-url": "http://127.0.0.1:1/dlr"})
        end = time.time() + 30
        while time.time() < end:
            reply = curl("http://127.0.0.1:%d/cgi-bin/sendsms?%s" % (http, query))
            if "Accepted" in reply or "Sent" in reply:
                return reply
            time.sleep(0.5)
        self.fail("sendsms never accepted the message")

    def test_ucp_fake(self):
        self.peer = PyPeer("fake_ucp_smsc.py", {"user": "gwuser", "password": "secret"})
        http = self.kannel("group = smsc\nsmsc = emi\nsmsc-id = fake\nhost = 127.0.0.1\nport = %d\n"
                           "smsc-username = gwuser\nsmsc-password = secret\nkeepalive = 2\n" % self.peer.port)
        self.assertTrue(self.peer.wait("login", timeout=60)["ok"])
        self.sendsms(http, "4477001", "Hello from Kannel")
        s = self.peer.wait("submit", timeout=60)
        self.assertEqual((s["AdC"], s["text"], s["NRq"]), ("4477001", "Hello from Kannel", "1"))
        self.peer.wait("alert", timeout=60)
        self.peer.send(cmd="deliver", oadc="4478", adc="1234", text="Hi Kannel")
        self.peer.send(cmd="notify", ref=s["ref"], dst=0, to="4477")
        results = self.peer.wait("result", count=2, timeout=60)
        self.assertEqual(sorted(r["ot"] for r in results), ["52", "53"])
        self.assertTrue(all(r["fields"][0] in ("A", "ACK") for r in results), results)
        # Kannel found its own delivery report by the notification's OAdC and SCTS.
        self.assertNotIn("not found", self.bearerbox_log())

    def test_cimd_fake(self):
        self.peer = PyPeer("fake_cimd_smsc.py", {"user": "U", "password": "P"})
        http = self.kannel("group = smsc\nsmsc = cimd2\nsmsc-id = fake\nhost = 127.0.0.1\nport = %d\n"
                           "smsc-username = U\nsmsc-password = P\nkeepalive = 2\n" % self.peer.port)
        self.assertTrue(self.peer.wait("login", timeout=60)["ok"])
        self.sendsms(http, "4477001", "Hello @ Kannel")
        s = self.peer.wait("submit", timeout=60)
        self.assertEqual((s["params"]["021"], s["text"]), ("4477001", "Hello @ Kannel"))
        self.assertIn("056", s["params"])
        self.peer.wait("alive", timeout=60)
        self.peer.send(cmd="deliver", orig="4478", dest="1234", text="Hi Kannel")
        self.peer.send(cmd="report", dest="4477001", scts=s["scts"], status=4)
        responses = self.peer.wait("response", count=2, timeout=60)
        self.assertEqual(sorted(r["op"] for r in responses), [70, 73])
        self.assertTrue(all("900" not in r["params"] for r in responses), responses)
        self.assertNotIn("not found", self.bearerbox_log())


if __name__ == "__main__":
    unittest.main()
