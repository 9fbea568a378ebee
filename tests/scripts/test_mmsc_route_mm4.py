"""Outbound MM4 routes as a new user sees them: mmsc started for real on a
temporary data folder, a route VASPOUT/<route>/VASP.INI with Protocol=MM4,
Domain=mms.peer.test, whose Server is Debian's aiosmtpd
(tests/peers/aiosmtpd_peer.py) with STARTTLS (a certificate made here with
openssl, trusted through PRIVATE/CACERTS.PEM) and a LOGIN authenticator
that takes logins inside TLS only; queue pairs written into VASPQ as the
gateway writes them, the PDUs from tests/peers/mms_encoder.py.

- A queued m-send-req to +4790000002 (MaxRecips=1) arrives over TLS after
  the login as MM4_forward.REQ, parsed by Python's email under
  policy.strict: X-Mms-3GPP-MMS-Version 5.3.0, the transaction id
  "<T>-p4790000002", a dotted X-Mms-Message-ID, RCPT TO
  <+4790000002/TYPE=PLMN@mms.peer.test>, the parts byte-equal. The trace
  shows the login lines as ****.
- A subject "é" CR LF "." CR LF "QUIT" arrives as one =?utf-8?Q? line with
  no extra header or mail; the two mails share one connection with RSET
  between them, and QUIT follows after KeepAliveTimeout.
- Seven recipients with MaxRecips=5: the second mail's ids end in .x5 and
  its transaction id in -5.
- A 550 at RCPT gives a "Rejected" report carrying the server's text.
- A queued m-delivery-ind goes as MM4_delivery_report.REQ with
  X-Mms-MM-Status-Code Retrieved.
"""
import email
import email.policy
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_mmsc_alert_starttls import DEBIAN_PYTHON, missing_peer  # noqa: E402
from test_mmsc_mm1 import Centre  # noqa: E402
import test_mmsc_route_mm7 as mm7_route  # noqa: E402
from vantrel_harness import SKIP_RETURN_CODE, SRC  # noqa: E402
import mm1_client as mm1  # noqa: E402

OUR_ID = mm7_route.OUR_ID
wait_until = mm7_route.wait_until
DOTTED = "20240131.07.0A1B2C3D"
JPEG = bytes(range(256)) * 8


class SMTPPeer:
    def __init__(self, log, cert, key, *options):
        self.log = log
        self.proc = subprocess.Popen([DEBIAN_PYTHON, os.path.join(SRC, "tests", "peers", "aiosmtpd_peer.py"), log,
                                      "--starttls", cert, key, "--auth", "peer:s3cret"] + list(options),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def mails(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class MM4RouteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("RetryDelay=1\nInitRetryDelayMax=1\nInitRetryDelay=1\nDomainName=mmsc.example\n")
        os.makedirs(cls.c.gw.path("MMSCIN"), exist_ok=True)
        with open(cls.c.gw.path("MMSCIN", "DECODE"), "w") as f:
            f.write("held for the test\n")
        cls.cert, cls.key = cls.c.gw.path("peer.pem"), cls.c.gw.path("peer.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=peer", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", cls.key, "-out", cls.cert],
                       check=True, capture_output=True)
        shutil.copy(cls.cert, cls.c.gw.path("PRIVATE", "CACERTS.PEM"))
        cls.peers = []
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers:
            p.close()
        cls.c.stop()

    def route(self, name, extra="", *options):
        peer = SMTPPeer(self.c.gw.path(name + ".jsonl"), self.cert, self.key, *options)
        self.peers.append(peer)
        folder = self.c.gw.path("VASPOUT", name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "VASP.INI"), "w", newline="") as f:
            f.write(("[VASP]\nProtocol=MM4\nServer=127.0.0.1:%d\nDomain=mms.peer.test\nUserName=peer\n"
                     "Password=s3cret\n%s" % (peer.port, extra)).replace("\n", "\r\n"))
        return peer

    # Queue pairs as the gateway writes them (the record first).
    queue = mm7_route.MM7RouteTest.queue
    gone = mm7_route.MM7RouteTest.gone

    @staticmethod
    def parse(mail):
        return email.message_from_string(mail["data"], policy=email.policy.strict)

    def message(self, to=("+4790000002",), subject="Route test"):
        parts = [("text/plain", "Hello from the centre".encode(), "hello.txt"), ("image/jpeg", JPEG, "photo.jpg")]
        return mm1.send_req(to=list(to), subject=subject, sender="+4790000001/TYPE=PLMN", parts=parts), parts

    def test_forward_over_starttls_then_kept_connection(self):
        peer = self.route("m1", "MaxRecips=1\nUseKeepAlive=Yes\nKeepAliveTimeout=2\n")
        pdu, parts = self.message()
        base = self.queue("A", pdu, ["+4790000002"], "m1")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        (mail,) = peer.mails()
        self.assertTrue(mail["tls"])
        self.assertEqual(mail["auth_user"], "peer")
        self.assertEqual(mail["rcpts"], ["+4790000002/TYPE=PLMN@mms.peer.test"])
        self.assertEqual(mail["mail_from"], "+4790000001/TYPE=PLMN@mmsc.example")
        m = self.parse(mail)
        self.assertEqual(m["X-Mms-3GPP-MMS-Version"], "5.3.0")
        self.assertEqual(m["X-Mms-Message-Type"], "MM4_forward.REQ")
        self.assertEqual(m["X-Mms-Transaction-ID"], '"%s-p4790000002"' % DOTTED)
        self.assertEqual(m["X-Mms-Message-ID"], '"%s@mmsc.example"' % DOTTED)
        self.assertEqual(m["To"], "+4790000002/TYPE=PLMN")
        self.assertEqual(m["Subject"], "Route test")
        got = [p.get_payload(decode=True) for p in m.walk() if not p.is_multipart()]
        self.assertEqual(got, [p[1] for p in parts])
        debug = self.c.debug()
        self.assertIn("MM4 > ****", debug)
        self.assertNotIn("czNjcmV0", debug)  # base64 of the password
        self.assertNotIn("cGVlcg==", debug)  # and of the user name
        self.assertRegex(self.c.mmsc_log(), r"MMSOUT,VASP:m1,\+4790000001[^,\n]*,\+4790000002,OK,")

        # A subject that tries to end the mail and send a command.
        pdu, _ = self.message(subject="\u00e9\r\n.\r\nQUIT")
        base = self.queue("B", pdu, ["+4790000002"], "m1")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        self.assertTrue(wait_until(lambda: len(peer.mails()) == 2))
        time.sleep(0.5)
        mails = peer.mails()
        self.assertEqual(len(mails), 2)
        second = mails[1]
        subject_lines = [line for line in second["data"].splitlines() if line.startswith("Subject:")]
        self.assertEqual(subject_lines, ["Subject: =?utf-8?Q?=C3=A9.QUIT?="])
        self.assertNotIn("\nQUIT", second["data"])
        self.assertEqual(self.parse(second)["Subject"], "\u00e9.QUIT")
        # One connection for both, RSET between, QUIT once idle.
        self.assertEqual(mails[0]["client_port"], second["client_port"])
        self.assertIn("Re-using keep-alive connection", self.c.debug())
        self.assertTrue(wait_until(lambda: "MM4 > QUIT" in self.c.debug(), timeout=30), self.c.debug()[-2000:])
        debug = self.c.debug()
        self.assertLess(debug.index("MM4 > RSET"), debug.rindex("MM4 > MAIL FROM"))

    def test_later_batches_and_refusals(self):
        peer = self.route("m2", "MaxRecips=5\n", "--reject-rcpt", "+4790000099/TYPE=PLMN@mms.peer.test")
        numbers = ["+479000001%d" % i for i in range(7)]
        pdu, _ = self.message(to=numbers)
        base = self.queue("C", pdu, numbers, "m2")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        mails = peer.mails()
        self.assertEqual([len(m["rcpts"]) for m in mails], [5, 2])
        first, second = self.parse(mails[0]), self.parse(mails[1])
        self.assertEqual(first["X-Mms-Message-ID"], '"%s@mmsc.example"' % DOTTED)
        self.assertEqual(second["X-Mms-Message-ID"], '"%s@mmsc.example.x5"' % DOTTED)
        self.assertEqual(second["Message-ID"], "<%s@mmsc.example.x5>" % DOTTED)
        self.assertEqual(second["X-Mms-Transaction-ID"], '"%s-5"' % DOTTED)

        pdu, _ = self.message(to=["+4790000099"])
        base = self.queue("D", pdu, ["+4790000099"], "m2")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])

        def rejected():
            out = []
            for name in glob.glob(self.c.gw.path("MMSCIN", "*.RFC")):
                with open(name, errors="replace") as f:
                    text = f.read()
                if "Rejected" in text and "+4790000099" in text:
                    out.append(text)
            return out
        reports = wait_until(rejected)
        self.assertEqual(len(reports), 1, self.c.debug()[-2000:])
        self.assertIn("No such user here", reports[0])
        self.assertEqual(len(peer.mails()), 2)
        self.assertTrue(wait_until(lambda: re.search(r"MMSOUT,VASP:m2,[^\n]*\+4790000099,FAILED", self.c.mmsc_log())))

    def test_delivery_report(self):
        peer = self.route("m3")
        report = mm1.delivery_ind(OUR_ID + "@mmsc.example", "+4790000001/TYPE=PLMN", status=0x81)
        base = self.queue("E", report, ["+4790000002"], "m3", message_id=OUR_ID)
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        (mail,) = peer.mails()
        m = self.parse(mail)
        self.assertEqual(m["X-Mms-Message-Type"], "MM4_delivery_report.REQ")
        self.assertEqual(m["X-Mms-MM-Status-Code"], "Retrieved")
        self.assertEqual(m["X-Mms-Message-ID"], '"%s"' % OUR_ID)
        self.assertEqual(mail["mail_from"], "system-user@mmsc.example")
        self.assertEqual(mail["rcpts"], ["+4790000002/TYPE=PLMN@mms.peer.test"])
        self.assertIn("MMS message delivery to +4790000002 was successful", mail["data"])
        self.assertTrue(wait_until(lambda: "MMSOUT-DeliveryReport,VASP:m3," in self.c.mmsc_log()))


if __name__ == "__main__":
    why = missing_peer()
    if why:
        print(why)
        sys.exit(SKIP_RETURN_CODE)
    unittest.main()
