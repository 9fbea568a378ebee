"""The MMS service centre's SMTP server, mmsc started for real on a
temporary data folder, with swaks and Python's smtplib and email as its
peers.

- swaks to an MMSC user: "250 Message Accepted" only with the MMSCIN file in
  place; its control lines; a forged, folded X-MMSC header is gone and
  Python's email parser reads the rest.
- The recipient table: SMS, WAP push and SMS push forms, local mailboxes
  (also with SMTPRequireAuth=Yes), refusals of unknown and system-user
  recipients when unauthorised, digits, remote mail and a distribution list
  once logged in, a quota refusal (551).
- AUTH LOGIN inside STARTTLS as a service provider and as a gateway user;
  a wrong password gets 535 at once, a login right after it from the same
  address 454 4.7.0 at once (held, unchecked), a case-changed one once the
  hold has passed 535; without TLS 538 (and 235 with
  AllowPlainTextLogin=Yes); AUTH PLAIN 504; no password ever in the debug
  log.
- 30 wrong AUTH LOGIN guesses for bob over fresh connections from one
  address are each answered at once (535 or 454, few of them checked) while
  the server's thread count stays flat; bob's right password from another
  address then gets in at once.
- Limits: MMSMessageSizeLimit=100 takes 102,400 bytes and refuses 102,401;
  DATA before RCPT is 503; after RSET a sender-list session must match
  again; status byte 5, a moved SMTPPort and a taken one (byte 6, one
  event)."""
import base64
import email
import glob
import os
import re
import socket
import sqlite3
import smtplib
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, Gateway, free_port, stop  # noqa: E402

USER = "4790000002"
DATA_LIMIT_KB = 100


def add_mmsc_users(gw, numbers):
    """MMSC users written into the user store the way the store keeps them:
    the 512-byte record under the lower-case number."""
    os.makedirs(gw.path("PRIVATE"), exist_ok=True)
    db = sqlite3.connect(gw.path("PRIVATE", "MMSCUSERS.DB"))
    db.execute("CREATE TABLE IF NOT EXISTS MMSCUsers (NumberKey TEXT PRIMARY KEY NOT NULL, Record BLOB NOT NULL)")
    db.execute("CREATE TABLE IF NOT EXISTS MMSCAliases (AliasKey TEXT PRIMARY KEY NOT NULL, Alias TEXT NOT NULL,"
               " PhoneNumber TEXT NOT NULL)")
    for n in numbers:
        db.execute("INSERT OR REPLACE INTO MMSCUsers VALUES (?, ?)", (n.lower(), n.encode().ljust(512, b"\0")))
    db.commit()
    db.close()


def make_certificate(gw):
    private = gw.path("PRIVATE")
    os.makedirs(private, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=localhost", "-keyout", os.path.join(private, "SSLKEY.PEM"),
                    "-out", os.path.join(private, "SSLCERT.PEM")], check=True, capture_output=True)


def accounts(gw, *args, stdin=None):
    r = subprocess.run([os.path.join(BIN, "vantrel-accounts")] + list(args), input=stdin, env=gw.env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r


def no_tls_check():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def swaks(port, *args):
    r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % port, "--timeout", "60"] + list(args),
                       capture_output=True, text=True, timeout=120)
    return r.stdout + r.stderr


def mmsc_ini(port, extra=""):
    return ("[MMSC]\nDebug=Yes\nSMTPPort=%d\nDomainName=mmsc.test\nHostName=mmsc.host\n"
            "MMSMessageSizeLimit=%d\nAuthEMailClients=127.0.0.1\n%s"
            "[AuthEMail]\nUser1=*@trusted.example\n" % (port, DATA_LIMIT_KB, extra))


def prepare(gw, port, extra=""):
    gw.write_ini("MMSC.INI", mmsc_ini(port, extra))
    # The inbound mail router would take the queued mails away; with a file
    # where its work folder belongs it keeps every mail queued, so these
    # tests read what the SMTP server wrote.
    os.makedirs(gw.path("MMSCIN"), exist_ok=True)
    with open(gw.path("MMSCIN", "DECODE"), "w") as f:
        f.write("held for the test\n")
    # Gateway users' own limits count once both defaults are set.
    gw.write_ini("KORVEL.INI", "[KORVEL]\nDefaultMsgLimitPerDay=100\nDefaultMsgLimitPerMonth=1000\n")
    make_certificate(gw)
    add_mmsc_users(gw, ["+" + USER, "+4790000003"])
    accounts(gw, "add", "bob", "--password", "-", "--smtp", stdin="Bob-Secret1\n")
    accounts(gw, "add", "dave", "--password", "-", "--smtp", "--daily", "1", stdin="Dave-Secret1\n")
    accounts(gw, "add", "carol", "--password", "-", stdin="Carol-Secret1\n")
    accounts(gw, "vasp-add", "acme", "--smtp", stdin="Acme-Pass1\n")
    os.makedirs(gw.path("DLists", "bob"), exist_ok=True)
    with open(gw.path("DLists", "bob", "staff.TXT"), "w") as f:
        f.write("+4711111111 Ann\n4722222222\n\n(47)33-33 Joe\n")


class MMSCSMTPTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.port = free_port()
        prepare(cls.gw, cls.port)
        cls.proc = cls.gw.launch("mmsc")
        cls.gw.wait_for(lambda: "SMTP server started on port number %d" % cls.port in cls.debug(),
                        what="SMTP listener")

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    @classmethod
    def debug(cls):
        return cls.gw.read("LOGS", "MMSCDEBUG.LOG")

    def queued(self):
        return sorted(glob.glob(self.gw.path("MMSCIN", "*.RFC")))

    def take_queued(self):
        files = self.queued()
        texts = []
        for p in files:
            with open(p, "rb") as f:
                texts.append(f.read().decode())
            os.remove(p)
        return texts

    def client(self, source="127.0.0.1"):
        c = smtplib.SMTP("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        c.ehlo("tester")
        return c

    def login(self, user, password, source="127.0.0.1"):
        c = self.client(source)
        c.starttls(context=no_tls_check())
        c.ehlo("tester")
        c.login(user, password)
        return c

    def test_swaks_mail_to_a_user(self):
        self.take_queued()
        mail = ("From: Alice <alice@example.org>\r\nTo: %s@mmsc.test\r\nX-MMSC-Auth-User: forged\r\n"
                " folded-forgery\r\nx-mmsc-rcpt-to: +4799999999\r\nSubject: hello\r\n\r\nBody line\r\n"
                ".dotted\r\n" % USER)
        out = swaks(self.port, "--to", "%s@mmsc.test" % USER, "--from", "alice@example.org",
                    "--helo", "client.example", "--data", mail)
        self.assertIn("250 Message Accepted", out)
        self.assertRegex(os.path.basename(self.queued()[0]), r"^[0-9A-F]{8}\.RFC$")
        texts = self.take_queued()
        self.assertEqual(len(texts), 1)
        text = texts[0]
        self.assertRegex(text, r"^Received: from client\.example \[127\.0\.0\.1\] \(<alice@example\.org>\) "
                               r"by mmsc\.host; ")
        self.assertRegex(text, r"\r\nX-MMSC-RCPT-TO: \+%s(/TYPE=PLMN)?\r\n" % USER)
        self.assertIn("\r\nX-MMSC-Received-From: 127.0.0.1\r\n", text)
        self.assertIn("\r\nX-MMSC-ENV-MAIL-FROM: <alice@example.org>\r\n", text)
        self.assertNotIn("X-MMSC-Auth-User", text)
        self.assertNotIn("forged", text)
        self.assertNotIn("+4799999999", text)
        # The stored mail keeps the transfer form (the doubled dot).
        self.assertIn("\r\n..dotted\r\n", text)
        body = text[text.index("From: Alice"):]
        msg = email.message_from_string(body)
        self.assertEqual(msg["Subject"], "hello")
        self.assertEqual(msg["From"], "Alice <alice@example.org>")
        self.assertIn("Body line", msg.get_payload())

    def rcpt(self, c, address):
        code, text = c.rcpt(address)
        return code, text.decode()

    def send_and_read(self, c, sender, recipients):
        c.mail(sender)
        for r in recipients:
            self.assertEqual(self.rcpt(c, r)[0], 250, r)
        self.assertEqual(c.data("Subject: t\r\n\r\nx\r\n")[0], 250)
        texts = self.take_queued()
        self.assertEqual(len(texts), 1)
        return re.findall(r"X-MMSC-RCPT-TO: (.*)\r\n", texts[0])

    def test_recipient_forms_unauthorised(self):
        self.take_queued()
        c = self.client()
        got = self.send_and_read(c, "alice@example.org", [
            "sms.%s@mmsc.test" % USER, "<%s.wappush@mmsc.test>" % USER, "%s/TYPE=SMSP@mmsc.test" % USER,
            "bob@mmsc.test", "BOB"])
        self.assertEqual(got[0], "SMS:+" + USER)
        self.assertEqual(got[1], "WAPP:+" + USER)
        self.assertTrue(got[2].startswith("SMSP:+" + USER), got[2])
        self.assertEqual(got[3:], ["LOCALEMAIL:bob", "LOCALEMAIL:bob"])
        c.mail("alice@example.org")
        for address in ["nobody@mmsc.test", "system-user@mmsc.test", "carol@mmsc.test", "4712345678@mmsc.test",
                        "someone@example.org", "staff@mmsc.test"]:
            self.assertEqual(self.rcpt(c, address), (550, "Recipient unknown or not local"), address)
        c.quit()
        log = self.gw.logs("MMSC-")
        self.assertRegex(log, r"SMTPIN.*127\.0\.0\.1.*alice@example\.org.*system-user.*REJECTED.*REJECTED")

    def test_recipient_forms_logged_in(self):
        self.take_queued()
        c = self.login("bob", "Bob-Secret1")
        c.mail("bob@example.org")
        self.assertEqual(self.rcpt(c, "staff@mmsc.test"),
                         (250, "Ok.  Distribution list staff expanded to 3 entries"))
        for address in ["4712345678@mmsc.test", "+4712345679", "someone@example.org", "system-user@mmsc.test"]:
            self.assertEqual(self.rcpt(c, address)[0], 250, address)
        self.assertEqual(c.data("Subject: t\r\n\r\nx\r\n")[0], 250)
        text = self.take_queued()[0]
        got = re.findall(r"X-MMSC-RCPT-TO: (.*)\r\n", text)
        self.assertEqual(got[:3], ["+4711111111", "4722222222", "473333"])
        self.assertEqual(got[5], "REMOTEEMAIL:someone@example.org")
        self.assertIn("\r\nX-MMSC-Auth-User: bob\r\n", text)
        c.quit()
        # dave may send one message a day: the second recipient is refused.
        c = self.login("dave", "Dave-Secret1")
        c.mail("dave@example.org")
        self.assertEqual(self.rcpt(c, "4712345678@mmsc.test")[0], 250)
        code, text = self.rcpt(c, "4712345679@mmsc.test")
        self.assertEqual(code, 551, text)
        self.assertIn("quota", text.lower())
        c.quit()

    def test_login(self):
        out = swaks(self.port, "--tls", "--auth", "LOGIN", "--auth-user", "acme",
                    "--auth-password", "Acme-Pass1", "--to", "%s@mmsc.test" % USER, "--from", "acme@example.org")
        self.assertIn("235 Ok", out)
        self.assertIn("250 Message Accepted", out)
        self.assertIn("X-MMSC-Auth-User: VASP:acme", self.take_queued()[0])
        out = swaks(self.port, "--tls", "--auth", "LOGIN", "--auth-user", "bob", "--auth-password", "Bob-Secret1",
                    "--to", "bob@mmsc.test", "--from", "bob@example.org", "--quit-after", "AUTH")
        self.assertIn("235 Ok", out)
        # The failures come from an address of their own, so the other
        # tests' logins from 127.0.0.1 are not held by them.
        def wrong(password):
            return swaks(self.port, "--local-interface", "127.0.0.4", "--tls", "--auth", "LOGIN", "--auth-user",
                         "bob", "--auth-password", password, "--quit-after", "AUTH")
        self.assertIn("535 Authentication Failed", wrong("wrong"))
        self.assertIn("454 4.7.0 Temporary authentication failure", wrong("Bob-Secret1"))
        time.sleep(2.5)  # one failure holds the address for one unit (1 s)
        self.assertIn("535 Authentication Failed", wrong("bob-secret1"))
        c = self.client()
        self.assertEqual(c.docmd("AUTH LOGIN"),
                         (538, b"Encryption required for requested authentication mechanism"))
        self.assertEqual(c.docmd("AUTH PLAIN AGJvYgBib2I="), (504, b"Unrecognised authentication type"))
        c.quit()
        for secret in ["Acme-Pass1", "Bob-Secret1", "bob-secret1", "QWNtZS1QYXNzMQ=="]:
            self.assertNotIn(secret, self.debug())

    def test_guessing_holds_no_thread(self):
        def threads():
            with open("/proc/%d/status" % self.proc.pid) as f:
                return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))
        before = threads()
        replies = []
        for n in range(30):
            c = self.client("127.0.0.3")
            c.starttls(context=no_tls_check())
            c.ehlo("guesser")
            started = time.time()
            code, _ = c.docmd("AUTH LOGIN", base64.b64encode(b"bob").decode())
            self.assertEqual(code, 334)
            code, text = c.docmd(base64.b64encode(b"guess%d" % n).decode())
            # No wait on the server: answered within seconds, however many
            # failures came before (loose, for slow builds).
            self.assertLess(time.time() - started, 5, n)
            replies.append((code, text.decode()))
            c.close()
        self.assertLessEqual(threads(), before + 5)
        self.assertEqual(replies[0], (535, "Authentication Failed"))
        self.assertEqual(set(replies[1:]) - {(535, "Authentication Failed")},
                         {(454, "4.7.0 Temporary authentication failure")})
        self.assertLess(sum(1 for r in replies if r[0] == 535), 10)  # most guesses never checked
        started = time.time()
        c = self.login("bob", "Bob-Secret1", source="127.0.0.2")
        self.assertLess(time.time() - started, 5)
        c.quit()

    def test_plain_text_login_when_allowed(self):
        ini = self.gw.read("MMSC.INI")
        with open(self.gw.path("MMSC.INI"), "w", newline="") as f:
            f.write(ini.replace("[MMSC]\r\n", "[MMSC]\r\nAllowPlainTextLogin=Yes\r\n"))
        try:
            time.sleep(1.5)  # the INI cache trusts what it read for a second
            c = self.client()
            self.assertIn(b"AUTH LOGIN", c.ehlo_resp)
            c.login("bob", "Bob-Secret1")
            c.quit()
        finally:
            with open(self.gw.path("MMSC.INI"), "w", newline="") as f:
                f.write(ini)

    def test_limits_and_sequence(self):
        self.take_queued()
        c = self.client()
        c.mail("alice@example.org")
        self.assertEqual(c.docmd("DATA"), (503, b"Invalid sequence, no recipients (RCPT TO) specified"))
        line = "x" * 98 + "\r\n"
        body = "Subject: big\r\n\r\n"
        body += line * ((DATA_LIMIT_KB * 1024 - len(body)) // len(line))
        body += "y" * (DATA_LIMIT_KB * 1024 - len(body))
        self.assertEqual(len(body), 102400)
        for size, code in [(102400, 250), (102401, 554)]:
            c.mail("alice@example.org")
            self.assertEqual(self.rcpt(c, "%s@mmsc.test" % USER)[0], 250)
            c.putcmd("DATA")
            self.assertEqual(c.getreply()[0], 354)
            c.send((body + "z" * (size - len(body))).encode() + b"\r\n.\r\n")
            reply = c.getreply()
            self.assertEqual(reply[0], code, reply)
        self.assertEqual(reply[1], b"Transaction failed - Message exceeds maximum allowed size")
        self.assertEqual(len(self.take_queued()), 1)
        # A sender list entry authorises this client (AuthEMailClients)
        # until RSET.
        c.mail("boss@trusted.example")
        self.assertEqual(self.rcpt(c, "4712345678@mmsc.test")[0], 250)
        c.rset()
        c.mail("alice@example.org")
        self.assertEqual(self.rcpt(c, "4712345678@mmsc.test")[0], 550)
        c.quit()

    def test_port_status_and_moves(self):
        self.assertEqual(self.gw.run_tool("vantrelctl", "status", "--mmsc").stdout.split()[5:7], ["1", "0"])
        hold = socket.socket()
        hold.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        hold.bind(("0.0.0.0", 0))
        hold.listen(1)
        taken = hold.getsockname()[1]
        ini = self.gw.read("MMSC.INI")
        try:
            with open(self.gw.path("MMSC.INI"), "w", newline="") as f:
                f.write(ini.replace("SMTPPort=%d" % self.port, "SMTPPort=%d" % taken))
            text = "service unable to allocate port %d for SMTP server." % taken
            self.gw.wait_for(lambda: text in self.gw.read("LOGS", "EVENTLOG.TXT"), timeout=25, what="the event")
            self.gw.wait_for(lambda: self.gw.run_tool("vantrelctl", "status", "--mmsc").stdout.split()[5:7] ==
                             ["0", "1"], timeout=10, what="byte 6")
            time.sleep(6)  # another try at the port, no second event
            self.assertEqual(self.gw.read("LOGS", "EVENTLOG.TXT").count(text), 1)
        finally:
            hold.close()
            with open(self.gw.path("MMSC.INI"), "w", newline="") as f:
                f.write(ini)
        self.gw.wait_for(lambda: self.gw.run_tool("vantrelctl", "status", "--mmsc").stdout.split()[5:7] ==
                         ["1", "0"], timeout=25, what="the SMTP port bound again")
        self.client().quit()


class MMSCSMTPRequireAuthTest(unittest.TestCase):
    def test_only_local_mailboxes_without_login(self):
        gw = Gateway()
        port = free_port()
        prepare(gw, port, "SMTPRequireAuth=Yes\n")
        p = gw.launch("mmsc")
        try:
            gw.wait_for(lambda: "SMTP server started" in gw.read("LOGS", "MMSCDEBUG.LOG"), what="SMTP listener")
            c = smtplib.SMTP("127.0.0.1", port, timeout=60)
            c.mail("alice@example.org")
            self.assertEqual(c.rcpt("%s@mmsc.test" % USER),
                             (550, b"Sender not authorised, authentication required"))
            self.assertEqual(c.rcpt("bob@mmsc.test")[0], 250)
            c.starttls(context=no_tls_check())
            c.login("bob", "Bob-Secret1")
            c.mail("bob@example.org")
            self.assertEqual(c.rcpt("%s@mmsc.test" % USER)[0], 250)
            c.quit()
        finally:
            rc, err = stop(p)
            gw.cleanup()
            self.assertEqual(rc, 0, err[-2000:])


if __name__ == "__main__":
    for tool in ["swaks", "openssl"]:
        if not subprocess.run(["which", tool], capture_output=True).returncode == 0:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                sys.exit("needs " + tool)
            print("skipped: needs " + tool)
            sys.exit(77)
    unittest.main()
