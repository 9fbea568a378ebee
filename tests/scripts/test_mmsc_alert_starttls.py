"""mmsc's alert mail over STARTTLS, against Debian's aiosmtpd
(tests/peers/aiosmtpd_peer.py) with a self-signed certificate made
here with openssl: the server refuses mail sent before STARTTLS, and mmsc's
"service started." alert arrives over TLS, the certificate and host name
checked against PRIVATE/CACERTS.PEM. (The gateway's own alerts over plain
SMTP and STARTTLS are covered by test_alerts and the alert mail unit
tests.)"""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SKIP_RETURN_CODE, SRC, Gateway, stop  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"
BANNER = "Vantrel MMSC 1.0"


def missing_peer():
    if not os.path.exists(DEBIAN_PYTHON) or subprocess.run(
            [DEBIAN_PYTHON, "-c", "import aiosmtpd"], capture_output=True).returncode != 0:
        return "needs Debian's python3-aiosmtpd (scripts/packages)"
    if not shutil.which("openssl"):
        return "needs openssl"
    return None


class MMSCAlertStartTLSTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.proc = None
        cert, key = self.gw.path("peer-cert.pem"), self.gw.path("peer-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                       check=True, capture_output=True, timeout=60)
        os.makedirs(self.gw.path("PRIVATE"), exist_ok=True)
        shutil.copy(cert, self.gw.path("PRIVATE", "CACERTS.PEM"))
        self.log = self.gw.path("smtp.jsonl")
        self.peer = subprocess.Popen([DEBIAN_PYTHON, os.path.join(SRC, "tests", "peers", "aiosmtpd_peer.py"),
                                      self.log, "--starttls", cert, key, "--require-starttls"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.peer.stdout.readline()
        self.assertTrue(line.startswith("PORT "), line)
        self.port = int(line.split()[1])

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            stop(self.proc)
        self.peer.terminate()
        self.peer.wait(timeout=10)
        self.peer.stdout.close()
        self.gw.cleanup()

    def mails(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_alert_arrives_over_tls(self):
        self.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\n")
        with open(self.gw.path("KORVEL.INI"), "w", newline="") as f:
            f.write("[KORVEL]\r\nAlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=localhost\r\n"
                    "AlertEMailSMTPPort=%d\r\nAlertEMailSMTPUseSSL=Yes\r\n" % self.port)
        self.proc = self.gw.launch("mmsc")
        self.gw.wait_for(lambda: any("service started." in m["data"] for m in self.mails()), timeout=120,
                         what="the start-up alert over TLS\n" + self.gw.read("LOGS", "MMSCDEBUG.LOG")[-3000:])
        rc, err = stop(self.proc)
        self.assertEqual(rc, 0, err[-2000:])
        (mail,) = [m for m in self.mails() if "service started." in m["data"]]
        self.assertTrue(mail["tls"])
        self.assertEqual(mail["rcpts"], ["ops@example.com"])
        self.assertIn("X-Mailer: " + BANNER, mail["data"])
        self.assertNotIn("TLS is not available", self.gw.read("LOGS", "MMSCDEBUG.LOG"))


if __name__ == "__main__":
    why = missing_peer()
    if why:
        # Skipped (77) where the peer is missing; failed where peers are required.
        required = bool(os.environ.get("VANTREL_REQUIRE_TEST_PEERS"))
        print("%s: %s: %s" % (os.path.basename(sys.argv[0]), "FAILED" if required else "SKIPPED", why),
              file=sys.stderr)
        sys.exit(1 if required else SKIP_RETURN_CODE)
    unittest.main()
