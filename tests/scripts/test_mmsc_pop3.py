"""The MMS service centre's POP3 server and the joining of long SMS, mmsc
started for real on a temporary data folder, with Python's poplib, curl,
text2pcap and tshark as peers.

- bob's queue holds a text SMS whose Data begins with ".", a UCS-2 SMS and
  three segments of one long SMS written in the order 2, 1, 3; his MMSQ
  holds one mail. After STLS (or APOP in the clear) the mailbox has four
  messages, the long SMS one mail in order; RETR gives the sender's
  address, the "." line intact, UTF-8 text and the mail unchanged.
- DELE, RSET, QUIT deletes nothing; DELE, QUIT deletes the file. USER/PASS
  in the clear are refused; an account without EnableSmtpLogin or a
  case-changed password gets -ERR and the connection closes. curl lists
  the same mailbox.
- 30 wrong APOP and PASS guesses for bob over fresh connections from one
  address each get -ERR at once (held ones unchecked) and the connection
  closes; bob's right password from another address then gets in at
  once.
- A segmented MMS notification that came on a modem is one [SMS-IN] file in
  the gateway's SmsInDir within seconds, its Data the whole
  m-notification-ind as tshark reads it; without ModemName it is joined in
  the account's folder."""
import glob
import hashlib
import os
import poplib
import re
import shutil
import socket
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, Gateway, free_port, stop  # noqa: E402
from test_mmsc_smtp import accounts, make_certificate  # noqa: E402

RFC_MAIL = "From: x@example.org\r\nTo: bob@mmsc.test\r\nSubject: kept\r\n\r\nline\r\n..stuffed\r\n"


def sms(lines):
    return "[SMS]\r\n" + "".join(line + "\r\n" for line in lines)


def segment(ref, count, seq, data, sender="+4711111111", extra=()):
    udh = "050003%02X%02X%02X" % (ref, count, seq)
    return sms(["Sender=" + sender, "PhoneNumber=bob", "UDH=" + udh, "Data=" + data] + list(extra))


# A WAP push of an m-notification-ind: TID, push, headers (the MMS content
# type and the MMS application id), then the notification.
NOTIFICATION = ("0106" "03" "BEAF84"
                "8C82" "98" + b"T1".hex() + "00" "8D90" "8A80" "8E020BB8" "8805810301518" "0"
                "83" + b"http://mmsc.test/m1".hex() + "00").upper()


def write(path, text, when=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = os.path.join(os.path.dirname(path), ".~" + os.path.basename(path))
    with open(tmp, "w", newline="") as f:
        f.write(text)
    os.rename(tmp, path)
    if when:
        os.utime(path, (when, when))


def no_tls_check():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class MMSCPOP3Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.port = free_port()
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nSMTPPort=0\nPOP3Port=%d\nDomainName=mmsc.test\n"
                         "HostName=mmsc.host\n" % cls.port)
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        make_certificate(cls.gw)
        accounts(cls.gw, "add", "bob", "--password", "-", "--smtp", stdin="Bob-Secret1\n")
        accounts(cls.gw, "add", "carol", "--password", "-", stdin="Carol-Secret1\n")
        cls.proc = cls.gw.launch("mmsc")
        cls.gw.wait_for(lambda: "POP3 server started on port number %d" % cls.port in cls.debug(),
                        what="POP3 listener")

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    @classmethod
    def debug(cls):
        return cls.gw.read("LOGS", "MMSCDEBUG.LOG")

    def queue(self, *parts):
        return self.gw.path("USERS", "bob", "Q", *parts)

    def fill_mailbox(self):
        shutil.rmtree(self.gw.path("USERS", "bob"), ignore_errors=True)
        write(self.queue("A0000001.REQ"), sms(["Sender=+4711111111", "PhoneNumber=bob",
                                               "Data=.hidden dot\\r\\nline two"]))
        ucs2 = "Grüße €".encode("utf-16-be").hex().upper()
        write(self.queue("A0000002.REQ"), sms(["Sender=+4722222222", "PhoneNumber=bob", "binary=Yes", "dcs=8",
                                               "Data=" + ucs2]))
        now = time.time()
        for seq, text in [(2, "part two, "), (1, "part one, "), (3, "part three")]:
            write(self.queue("B000000%d.REQ" % seq), segment(0x2A, 3, seq, text), now - 10 + seq)
        write(self.gw.path("USERS", "bob", "MMSQ", "00000001.RFC"), RFC_MAIL)

    def connect(self, source="127.0.0.1"):
        class FromAddress(poplib.POP3):
            def _create_socket(self, timeout):
                return socket.create_connection((self.host, self.port), timeout, source_address=(source, 0))
        return FromAddress("127.0.0.1", self.port, timeout=60)

    def apop(self):
        p = self.connect()
        p.apop("bob", "Bob-Secret1")
        return p

    def messages(self, p):
        count = p.stat()[0]
        return [b"\r\n".join(p.retr(n)[1]).decode() for n in range(1, count + 1)]

    def test_mailbox_over_stls(self):
        self.fill_mailbox()
        p = self.connect()
        caps = p.capa()
        self.assertIn("STLS", caps)
        self.assertNotIn("USER", caps)
        p.stls(context=no_tls_check())
        p.user("bob")
        p.pass_("Bob-Secret1")
        self.assertEqual(p.stat()[0], 4)
        mails = self.messages(p)
        p.quit()
        text = [m for m in mails if "hidden" in m][0]
        self.assertIn("From: +4711111111.sms@mmsc.test", text)
        self.assertIn("To: bob@mmsc.test", text)
        self.assertIn("Subject: +4711111111 - SMS text message", text)
        self.assertIn("\r\n\r\n.hidden dot\r\nline two", text)
        self.assertIn("Grüße €", [m for m in mails if "+4722222222" in m][0])
        self.assertIn("part one, part two, part three", "".join(mails))
        self.assertIn(RFC_MAIL.replace("..stuffed", ".stuffed").rstrip("\r\n"), mails)
        # The segments were joined into one file; nothing is deleted without DELE.
        self.assertEqual(len([n for n in os.listdir(self.queue()) if n.upper().endswith(".REQ")]), 3)
        self.assertEqual(glob.glob(self.queue("SAR-*")), [])

    def test_delete_only_at_quit(self):
        self.fill_mailbox()
        p = self.apop()
        first = p.uidl(1).split()[2].decode()
        p.dele(1)
        p.rset()
        p.quit()
        p = self.apop()
        count = p.stat()[0]
        self.assertEqual(p.uidl(1).split()[2].decode(), first)
        p.dele(1)
        with self.assertRaises(poplib.error_proto):
            p.dele(count + 1)
        p.quit()
        p = self.apop()
        self.assertEqual(p.stat()[0], count - 1)
        self.assertNotIn(first, [u.split()[1].decode() for u in p.uidl()[1]])
        p.quit()

    def test_guessing_is_answered_at_once(self):
        for n in range(30):
            p = self.connect("127.0.0.3")
            started = time.time()
            with self.assertRaises(poplib.error_proto) as e:
                if n % 2:
                    p.stls(context=no_tls_check())
                    p.user("bob")
                    p.pass_("guess%d" % n)
                else:
                    p.apop("bob", "guess%d" % n)
            self.assertEqual(e.exception.args[0], b"-ERR")
            # Loose: no wait on the server however many failures came before.
            self.assertLess(time.time() - started, 5, n)
            self.assertEqual(p.file.read(), b"")
            p.close()
        started = time.time()
        p = self.connect("127.0.0.2")
        p.apop("bob", "Bob-Secret1")
        self.assertLess(time.time() - started, 5)
        p.quit()

    def test_refused_logins(self):
        # Each refusal from an address of its own, so the second is checked
        # rather than held by the first.
        for source, user, password in [("127.0.0.5", "carol", "Carol-Secret1"), ("127.0.0.6", "bob", "bob-secret1")]:
            p = self.connect(source)
            with self.assertRaises(poplib.error_proto):
                p.apop(user, password)
            self.assertEqual(p.file.read(), b"")  # the server closed the connection
            p.close()
        p = self.connect()
        with self.assertRaises(poplib.error_proto) as e:
            p.user("bob")
        self.assertIn(b"Encryption required", e.exception.args[0])
        with self.assertRaises(poplib.error_proto):
            p.stat()
        self.assertEqual(p.noop(), b"+OK")
        p.close()
        for secret in ["Bob-Secret1", "bob-secret1"]:
            self.assertNotIn(secret, self.debug())

    def test_curl_lists_the_same(self):
        if not shutil.which("curl"):
            self.skipTest("needs curl")
        self.fill_mailbox()
        p = self.apop()
        listing = [line.decode() for line in p.list()[1]]
        p.quit()
        r = subprocess.run(["curl", "-sv", "--max-time", "60", "--login-options", "AUTH=+APOP", "--user",
                            "bob:Bob-Secret1", "pop3://127.0.0.1:%d/" % self.port], capture_output=True,
                           text=True, timeout=90)
        self.assertEqual(r.stdout.splitlines(), listing, r.stderr)

    def test_notification_handed_to_the_gateway(self):
        if not shutil.which("text2pcap") or not shutil.which("tshark"):
            self.skipTest("needs text2pcap and tshark")
        sms_in = self.gw.path("SMS-IN")
        before = set(glob.glob(os.path.join(sms_in, "*.in")))
        parts = [NOTIFICATION[i:i + 40] for i in range(0, len(NOTIFICATION), 40)]
        self.assertEqual(len(parts), 3)
        folder = self.gw.path("USERS", "bob", "Q", "N")
        for seq in [3, 1, 2]:
            udh = "0B05040B8423F00003B703%02X" % seq
            lines = ["Sender=+4733333333", "PhoneNumber=+4790000002", "ModemName=GSM1", "UDH=" + udh,
                     "binary=Yes", "dcs=F5", "Data=" + parts[seq - 1]]
            write(os.path.join(folder, "C000000%d.REQ" % seq), sms(lines))
        self.gw.wait_for(lambda: set(glob.glob(os.path.join(sms_in, "*.in"))) - before, timeout=30,
                         what="the [SMS-IN] file")
        made = (set(glob.glob(os.path.join(sms_in, "*.in"))) - before).pop()
        text = self.gw.read("SMS-IN", os.path.basename(made))
        self.assertTrue(text.startswith("[SMS-IN]\r\nSender=+4733333333\r\n"), text)
        self.assertIn("\r\nModemName=GSM1\r\nUDH=0605040B8423F0\r\n", text)
        data = re.search(r"\r\nData=([0-9A-F]+)\r\n", text).group(1)
        self.assertEqual(data, NOTIFICATION)
        self.assertEqual([n for n in os.listdir(folder) if n.upper().endswith(".REQ")], [])
        dump = self.gw.path("push.txt")
        with open(dump, "w") as f:
            f.write("0000 " + " ".join(data[i:i + 2] for i in range(0, len(data), 2)) + "\n")
        pcap = self.gw.path("push.pcap")
        subprocess.run(["text2pcap", "-u", "9200,2948", dump, pcap], check=True, capture_output=True)
        out = subprocess.run(["tshark", "-r", pcap, "-V"], capture_output=True, text=True, timeout=60).stdout
        self.assertIn("m-notification-ind", out)
        self.assertIn("http://mmsc.test/m1", out)
        # Without ModemName the notification is joined where it is.
        folder = self.gw.path("USERS", "bob", "Q", "M")
        for seq in [1, 2, 3]:
            udh = "0B05040B8423F00003B803%02X" % seq
            write(os.path.join(folder, "D000000%d.REQ" % seq),
                  sms(["Sender=+4733333333", "UDH=" + udh, "binary=Yes", "dcs=F5", "Data=" + parts[seq - 1]]))
        self.gw.wait_for(lambda: len(glob.glob(os.path.join(folder, "*.req"))) == 1, timeout=30,
                         what="the joined file")
        self.assertIn("Data=" + NOTIFICATION, self.gw.read(glob.glob(os.path.join(folder, "*.req"))[0]))


if __name__ == "__main__":
    unittest.main()
