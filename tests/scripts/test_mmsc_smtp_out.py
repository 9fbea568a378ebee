"""mmsc's SMTP sender against independent peers: Debian's dnsmasq (from
dnsmasq-base) as the only name server, and python3-dnslib name servers
(tests/peers/dnslib_peer.py) for NXDOMAIN, referrals, CNAME chains, a CNAME
loop and a truncated answer; Debian's aiosmtpd (tests/peers/aiosmtpd_peer.py)
as the mail exchanger on 127.0.0.3 at the port [MMSC] MXPort names, and as
an MM4 peer's server with STARTTLS and AUTH LOGIN. Mail is queued by hand
in MMSCOUT and MMSCACK as the centre's writers queue it."""
import email
import glob
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SKIP_RETURN_CODE, SRC, Gateway, end_processes, free_port, stop  # noqa: E402
from test_mmsc_mail_in import FORWARD_REQ, USER, mm4_peer, send_mail, start, stored  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"


def missing_peer():
    for module, package in (("aiosmtpd", "python3-aiosmtpd"), ("dnslib", "python3-dnslib")):
        if subprocess.run([DEBIAN_PYTHON, "-c", "import " + module], capture_output=True).returncode != 0:
            return "needs Debian's %s (scripts/packages)" % package
    if not (shutil.which("dnsmasq") or os.path.exists("/usr/sbin/dnsmasq")):
        return "needs Debian's dnsmasq-base (scripts/packages)"
    if not shutil.which("openssl"):
        return "needs openssl"
    return None


def counter_total(gw, name):
    """The sum of this year's day slots of an MMS counter file (366
    little-endian 32-bit counters); the data folder is fresh."""
    path = gw.path("PRIVATE", "STATS", "%s-%d.CTR" % (name, time.localtime().tm_year))
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        data = f.read()
    return sum(struct.unpack("<366I", data[:1464]))


def add_mmsc_user(gw, number):
    """An MMSC user in the user store as the store keeps it (the 512-byte
    record under the lower-case number)."""
    os.makedirs(gw.path("PRIVATE"), exist_ok=True)
    db = sqlite3.connect(gw.path("PRIVATE", "MMSCUSERS.DB"))
    db.execute("CREATE TABLE IF NOT EXISTS MMSCUsers (NumberKey TEXT PRIMARY KEY NOT NULL, Record BLOB NOT NULL)")
    db.execute("CREATE TABLE IF NOT EXISTS MMSCAliases (AliasKey TEXT PRIMARY KEY NOT NULL, Alias TEXT NOT NULL,"
               " PhoneNumber TEXT NOT NULL)")
    db.execute("INSERT OR REPLACE INTO MMSCUsers VALUES (?, ?)", (number.lower(), number.encode().ljust(512, b"\0")))
    db.commit()
    db.close()


class SMTPOutTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.procs = []
        self.mmsc = None

    def tearDown(self):
        if self.mmsc is not None and self.mmsc.poll() is None:
            stop(self.mmsc)
        end_processes(self.procs)
        for p in self.procs:
            if p.stdout:
                p.stdout.close()
        self.gw.cleanup()

    def peer(self, argv):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        return p

    def smtp_peer(self, log, *options):
        p = self.peer([DEBIAN_PYTHON, os.path.join(SRC, "tests", "peers", "aiosmtpd_peer.py"),
                       self.gw.path(log)] + list(options))
        line = p.stdout.readline()
        self.assertTrue(line.startswith("PORT "), line)
        return int(line.split()[1])

    def mails(self, log):
        text = self.gw.read(log)
        return [json.loads(line) for line in text.splitlines() if line]

    def queue(self, folder, name, text):
        d = self.gw.path(folder)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, ".~" + name), "w", newline="") as f:
            f.write(text)
        os.rename(os.path.join(d, ".~" + name), os.path.join(d, name))

    def settings(self, lines):
        self.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nDomainName=mmsc.test\n" + lines)

    def debug_log(self):
        return self.gw.read("LOGS", "MMSCDEBUG.LOG")

    def wait(self, predicate, what, timeout=60):
        self.gw.wait_for(predicate, timeout=timeout, what=what + "\n" + self.debug_log()[-3000:])

    def test_mail_goes_to_the_mx_hosts_in_preference_order(self):
        dns_port = free_port()
        dns = self.peer(["dnsmasq", "-d", "--port", str(dns_port), "--listen-address", "127.0.0.1",
                         "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=",
                         "--mx-host=example.test,127.0.0.4,10", "--mx-host=example.test,127.0.0.3,20"])
        mx_port = self.smtp_peer("mx.jsonl", "--host", "127.0.0.3")
        self.settings("DNSNameServers=127.0.0.1:%d\nMXPort=%d\n" % (dns_port, mx_port))
        self.queue("MMSCOUT", "0000C001.RFC",
                   "X-MMSCSMTP-RCPT-TO: carol@example.test\r\nX-MMSC-Auth-User: alice\r\n"
                   "From: Alice <alice@mmsc.test>\r\nTo: carol@example.test\r\nBcc: dave@example.test\r\n"
                   "Subject: dots\r\n\r\nfirst\r\n..\r\n..leading\r\nlast\r\n")
        self.mmsc = self.gw.launch("mmsc")
        self.wait(lambda: self.mails("mx.jsonl"), "the mail at 127.0.0.3")
        self.wait(lambda: not os.listdir(self.gw.path("MMSCOUT")), "an empty MMSCOUT (no lock file left either)")
        (mail,) = self.mails("mx.jsonl")
        self.assertEqual(mail["rcpts"], ["carol@example.test"])
        self.assertEqual(mail["mail_from"], "alice@mmsc.test")
        self.assertNotIn("X-MMSC", mail["data"])
        self.assertNotIn("Bcc", mail["data"])
        self.assertIn("first\r\n.\r\n.leading\r\nlast\r\n", mail["data"])
        log = self.debug_log()
        tried = log.find("Unable to connect to 127.0.0.4:%d" % mx_port)
        self.assertGreaterEqual(tried, 0, log[-3000:])
        self.assertGreater(log.find("Delivered to carol@example.test"), tried)
        self.assertEqual(counter_total(self.gw, "MMSOUT-SMTP"), 1)
        rc, err = stop(self.mmsc)
        self.assertEqual(rc, 0, err[-2000:])
        self.assertIsNone(dns.poll())

    def test_refusals_nxdomain_chains_and_temporary_failures(self):
        mx_port = self.smtp_peer("mx.jsonl", "--host", "127.0.0.3", "--reject-rcpt", "nobody@real.test")
        dns = self.peer([DEBIAN_PYTHON, os.path.join(SRC, "tests", "peers", "dnslib_peer.py"), "127.0.0.3"])
        line = dns.stdout.readline()
        self.assertTrue(line.startswith("PORT "), line)
        self.settings("DNSNameServers=127.0.0.1:%s\nMXPort=%d\n" % (line.split()[1], mx_port))
        sender = "From: alice@alias.test\r\n"
        self.queue("MMSCOUT", "0000D001.RFC",
                   "X-MMSCSMTP-RCPT-TO: a@real.test\r\nX-MMSCSMTP-RCPT-TO: nobody@real.test\r\n"
                   "X-MMSCSMTP-RCPT-TO: c@ref.test\r\n" + sender + "Subject: three\r\n\r\nhi\r\n")
        self.queue("MMSCOUT", "0000D002.RFC", "To: x@gone.test\r\n" + sender + "Subject: gone\r\n\r\nhi\r\n")
        self.queue("MMSCOUT", "0000D003.RFC", "To: y@loop-a.test\r\n" + sender + "\r\nhi\r\n")
        self.queue("MMSCOUT", "0000D004.RFC", "To: z@big.test\r\n" + sender + "\r\nhi\r\n")
        # A phone's own mail: its bounce comes back to the phone as an MMS.
        add_mmsc_user(self.gw, "+4790000001")
        self.queue("MMSCOUT", "0000D005.RFC",
                   "To: nobody@real.test\r\nFrom: +4790000001@mmsc.test\r\nSubject: pic\r\n\r\nhi\r\n")
        self.mmsc = self.gw.launch("mmsc")
        # Two deliveries and two bounces (the refused recipient, the domain
        # that does not exist), each bounce with an empty sender.
        self.wait(lambda: len(self.mails("mx.jsonl")) >= 4, "four mails at 127.0.0.3")
        mails = self.mails("mx.jsonl")
        delivered = sorted(m["rcpts"][0] for m in mails if m["mail_from"] == "alice@alias.test")
        self.assertEqual(delivered, ["a@real.test", "c@ref.test"])
        bounces = [m for m in mails if m["mail_from"] == "<>"]  # aiosmtpd's form of MAIL FROM:<>
        self.assertEqual(len(bounces), 2, mails)
        for b in bounces:
            self.assertEqual(b["rcpts"], ["alice@alias.test"])
            parsed = email.message_from_string(b["data"])
            self.assertEqual(parsed["From"], "Mail Delivery <Mailer-Daemon@mmsc.test>")
            self.assertNotIn("X-MMSC", b["data"])
        self.assertEqual(sorted(email.message_from_string(b["data"]).get_payload().strip() for b in bounces),
                         ["Message could not be delivered to nobody@real.test",
                          "Message could not be delivered to x@gone.test"])
        # The loop and the truncated answer wait for a later pass.
        self.wait(lambda: "RetryCount=1" in self.gw.read("MMSCOUT", "0000D004.INI"), "the retry of big.test")
        self.wait(lambda: "RetryCount=1" in self.gw.read("MMSCOUT", "0000D003.INI"), "the retry of loop-a.test")
        self.assertEqual(sorted(n for n in os.listdir(self.gw.path("MMSCOUT")) if not n.endswith(".LCK")),
                         ["0000D003.INI", "0000D003.RFC", "0000D004.INI", "0000D004.RFC"])
        # Waited for until its file is written (the store may name it first).
        def stored_bounce():
            for path in glob.glob(self.gw.path("MMSCDATA", "**", "*.MMS"), recursive=True):
                with open(path, "rb") as f:
                    data = f.read()
                if b"ERROR: pic" in data and b"nobody@real.test" in data:
                    return True
            return False
        self.wait(stored_bounce, "the bounce stored as an MMS for +4790000001")
        (stored,) = glob.glob(self.gw.path("MMSCDATA", "**", "*.MMS"), recursive=True)
        with open(stored, "rb") as f:
            pdu = f.read()
        self.assertIn(b"ERROR: pic", pdu)
        self.assertIn(b"nobody@real.test", pdu)
        self.assertIn("DNS lookup for gone.test MX record failed!", self.debug_log())
        self.assertIn("Referral to name server 127.0.0.2", self.debug_log())
        rc, err = stop(self.mmsc)
        self.assertEqual(rc, 0, err[-2000:])

    def mm4_route_server(self):
        """aiosmtpd as an MM4 peer's server: STARTTLS with a certificate for
        localhost (trusted through CACERTS.PEM) required, AUTH LOGIN."""
        cert, key = self.gw.path("peer-cert.pem"), self.gw.path("peer-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                       check=True, capture_output=True, timeout=60)
        os.makedirs(self.gw.path("PRIVATE"), exist_ok=True)
        shutil.copy(cert, self.gw.path("PRIVATE", "CACERTS.PEM"))
        return self.smtp_peer("peer.jsonl", "--starttls", cert, key, "--require-starttls",
                              "--auth", "mm4peer:Pass word")

    def test_mm4_acknowledgement_over_starttls_with_the_routes_login(self):
        port = self.mm4_route_server()
        os.makedirs(self.gw.path("VASPOUT", "peer"))
        with open(self.gw.path("VASPOUT", "peer", "VASP.INI"), "w", newline="") as f:
            f.write("[VASP]\r\nProtocol=MM4\r\nServer=localhost:%d\r\nUserName=mm4peer\r\nPassword=Pass word\r\n"
                    % port)
        self.settings("")
        self.queue("MMSCACK", "0000E001.RFC",
                   "X-MMSC-MM4-Route-Info: other.mmsc.test,localhost:%d\r\nX-MMSC-MM4-Ack-Route: peer\r\n"
                   "X-MMSCSMTP-RCPT-TO: system-user@other.test\r\n"
                   "From: system-user@mmsc.test\r\nTo: system-user@other.test\r\n"
                   "X-Mms-3GPP-MMS-Version: 6.5.0\r\nX-Mms-Message-Type: MM4_forward.RES\r\n"
                   "X-Mms-Transaction-ID: 0123-p4790000001\r\nX-Mms-Request-Status-Code: Ok\r\n"
                   "Subject: ack\r\n\r\n" % port)
        self.mmsc = self.gw.launch("mmsc")
        self.wait(lambda: self.mails("peer.jsonl"), "the acknowledgement at the route's server")
        (mail,) = self.mails("peer.jsonl")
        self.assertTrue(mail["tls"])
        self.assertTrue(mail["auth"])
        self.assertNotIn("Route-Info", mail["data"])
        self.assertNotIn("Ack-Route", mail["data"])
        parsed = email.message_from_string(mail["data"])
        self.assertEqual(parsed["X-Mms-Request-Status-Code"], "Ok")
        self.assertEqual(parsed["X-Mms-Message-Type"], "MM4_forward.RES")
        self.wait(lambda: not os.listdir(self.gw.path("MMSCACK")), "an empty MMSCACK")
        log = self.debug_log()
        self.assertNotIn("Pass word", log)
        self.assertNotIn("UGFzcyB3b3Jk", log)  # nor its base64
        rc, err = stop(self.mmsc)
        self.assertEqual(rc, 0, err[-2000:])

    def test_mm4_forward_stored_and_acknowledged_end_to_end(self):
        """The peer's MM4_forward.REQ arrives at mmsc's own SMTP server and the
        MM4_forward.RES leaves through the route's server, STARTTLS and AUTH
        LOGIN, with no control line."""
        port = self.mm4_route_server()
        mm4_peer(self.gw, "localhost:%d" % port, "mm4peer", "Pass word")
        smtp = free_port()
        self.mmsc = start(self.gw, smtp, free_port())
        send_mail(smtp, FORWARD_REQ)
        self.wait(lambda: stored(self.gw), "the forwarded MMS stored")
        (mms,) = stored(self.gw)
        with open(mms[:-4] + ".INI") as f:
            self.assertIn(USER, f.read())
        self.wait(lambda: self.mails("peer.jsonl"), "the acknowledgement at the route's server")
        (mail,) = self.mails("peer.jsonl")
        self.assertTrue(mail["tls"])
        self.assertTrue(mail["auth"])
        self.assertEqual(mail["auth_user"], "mm4peer")
        self.assertEqual(mail["rcpts"], ["system-user@peer.test"])
        self.assertNotIn("X-MMSC", mail["data"])
        parsed = email.message_from_string(mail["data"])
        self.assertEqual(parsed["X-Mms-Message-Type"], "MM4_forward.RES")
        self.assertEqual(parsed["X-Mms-Request-Status-Code"], "Ok")
        self.assertEqual(parsed["X-Mms-Transaction-ID"], "T-0001")
        self.assertEqual(parsed["X-Mms-Message-ID"], "<m-0001@peer.test>")
        self.wait(lambda: not os.listdir(self.gw.path("MMSCACK")), "an empty MMSCACK")
        self.assertNotIn("Pass word", self.debug_log())
        rc, err = stop(self.mmsc)
        self.assertEqual(rc, 0, err[-2000:])


if __name__ == "__main__":
    why = missing_peer()
    if why:
        # Skipped (77) where the peer is missing; failed where peers are required.
        required = bool(os.environ.get("VANTREL_REQUIRE_TEST_PEERS"))
        print("%s: %s: %s" % (os.path.basename(sys.argv[0]), "FAILED" if required else "SKIPPED", why),
              file=sys.stderr)
        sys.exit(1 if required else SKIP_RETURN_CODE)
    unittest.main()
