"""Mail into a running mmsc becomes MMS, mailbox copies and MM4 answers, with
swaks, Python's smtplib, poplib and email, tshark and xmllint as peers.

- MMS from mail: swaks with a JPEG and a text attachment to an MMSC user
  gives a stored MMS and its notification; tshark -V of the PDU shows the
  JPEG (byte-equal), the text and application/smil; the presentation passes
  xmllint with two slides (image 5s, text 3s); DECODE is empty afterwards.
  A plain mail gives one 3 s slide. A mail carrying only an m-send-req is
  delivered without the composer as m-retrieve-conf with a Date of now and
  the mail's sender as From.
- Copies: bob, logged in, writes to "Alice" <a.smith@example.test> and to
  carol@example.test: one MMSCOUT copy whose only X-MMSC lines are its
  envelope lines; Alice's reply to bob@mmsc.test lands in his MMSQ with
  "From: a.smith@example.test (Alice)" and poplib retrieves it.
- MM4: the provider account 127.0.0.1 (SMTP allowed, no password) whose
  VASP.INI names MM4AckRoute=peer sends an MM4_forward.REQ asking for an
  acknowledgement to system-user@mmsc.test, To +4790000002/TYPE=PLMN: the
  MMS is stored for +4790000002 and the MM4_forward.RES is queued in
  MMSCACK naming the route and no password (Python email parses it). A
  refused forward response for a stored message becomes an m-delivery-ind
  "Rejected" pushed to that message's sender (tshark -V)."""
import base64
import email
import glob
import os
import poplib
import re
import smtplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import Gateway, free_port, stop  # noqa: E402
from test_mmsc_smtp import accounts, add_mmsc_users, make_certificate, no_tls_check, swaks  # noqa: E402
import mms_encoder as enc  # noqa: E402

USER = "+4790000002"


def start(gw, smtp, pop3, extra=""):
    gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nSMTPPort=%d\nPOP3Port=%d\nDomainName=mmsc.test\n"
                 "HostName=mmsc.test\nSMTPAllowAllContentTypes=Yes\n%s" % (smtp, pop3, extra))
    gw.write_ini("KORVEL.INI", "[KORVEL]\n")
    make_certificate(gw)
    add_mmsc_users(gw, [USER])
    proc = gw.launch("mmsc")
    gw.wait_for(lambda: "SMTP server started on port number %d" % smtp in gw.read("LOGS", "MMSCDEBUG.LOG"),
                what="SMTP listener")
    return proc


def files(gw, *parts):
    return sorted(p for p in glob.glob(gw.path(*parts), recursive=True) if os.path.isfile(p))


def stored(gw):
    # A message counts as stored once its record is written too: the record
    # follows the message file.
    return [p for p in files(gw, "MMSCDATA", "**", "*.MMS") if os.path.isfile(p[:-4] + ".INI")]


def smil_of(pdu):
    start = pdu.index(b"<smil>")
    return pdu[start:pdu.index(b"</smil>", start) + 7]


def pushes(gw):
    """The WSP pushes queued for phones: segments joined in order."""
    groups = {}
    for p in files(gw, "Q", "**", "*.req"):
        with open(p, errors="replace") as f:
            text = f.read()
        udh = re.search(r"UDH=([0-9A-Fa-f]+)", text)
        data = re.search(r"Data=([0-9A-Fa-f]+)", text)
        if not data:
            continue
        key, seq = p, 0
        if udh and len(udh.group(1)) >= 24:
            key, seq = udh.group(1)[18:20] + p[:p.rfind("-")], int(udh.group(1)[22:24], 16)
        groups.setdefault(key, []).append((seq, data.group(1)))
    return [bytes.fromhex("".join(d for _, d in sorted(parts))) for parts in groups.values()]


class MailToMMSTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.port, cls.pop3 = free_port(), free_port()
        accounts(cls.gw, "add", "bob", "--password", "-", "--smtp", stdin="Bob-Secret1\n")
        cls.proc = start(cls.gw, cls.port, cls.pop3)

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    def new_stored(self, before):
        self.gw.wait_for(lambda: len(stored(self.gw)) > len(before), what="a stored MMS")
        return [p for p in stored(self.gw) if p not in before]

    def test_swaks_image_and_text_become_an_mms(self):
        before = stored(self.gw)
        jpeg = enc.JPEG + bytes(range(256)) * 4 + b"\xff\xd9"
        jpeg_path, text_path = self.gw.path("a.jpg"), self.gw.path("note.txt")
        with open(jpeg_path, "wb") as f:
            f.write(jpeg)
        with open(text_path, "w") as f:
            f.write("See you at the beach\n")
        out = swaks(self.port, "--to", "4790000002@mmsc.test", "--from", "alice@example.test", "--body", " ",
                    "--header", "Subject: Holiday", "--attach-type", "image/jpeg", "--attach", "@" + jpeg_path,
                    "--attach-type", "text/plain", "--attach", "@" + text_path)
        self.assertIn("250 ", out)
        new = self.new_stored(before)
        self.assertEqual(len(new), 1)
        with open(new[0], "rb") as f:
            pdu = f.read()
        self.assertIn(jpeg, pdu, "the JPEG is not byte-equal")
        shown = enc.tshark_view([pdu])
        if shown is not None:
            for line in ("m-retrieve-conf", "image/jpeg", "text/plain", "application/smil", "See you at the beach"):
                self.assertIn(line, shown)
        smil = smil_of(pdu)
        checked = subprocess.run(["xmllint", "--noout", "-"], input=smil, capture_output=True, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(re.findall(rb'<par dur="(\w+)">\r\n<(\w+) ', smil), [(b"5s", b"img"), (b"3s", b"text")],
                         smil)
        self.gw.wait_for(lambda: files(self.gw, "Q", "**", "*.req"), what="the notification")
        self.gw.wait_for(lambda: not files(self.gw, "MMSCIN", "DECODE", "**", "*"), what="DECODE emptied")
        self.assertEqual(files(self.gw, "MMSCIN", "*.RFC"), [])

    def test_plain_mail_and_attached_mms(self):
        before = stored(self.gw)
        c = smtplib.SMTP("127.0.0.1", self.port, timeout=60)
        c.sendmail("alice@example.test", ["4790000002@mmsc.test"], "From: alice@example.test\r\nSubject: Hi\r\n\r\n"
                   "Just text\r\n")
        plain = self.new_stored(before)
        with open(plain[0], "rb") as f:
            smil = smil_of(f.read())
        self.assertEqual(re.findall(rb'<par dur="(\w+)">', smil), [b"3s"], smil)

        before = stored(self.gw)
        started = int(time.time())
        attached = enc.send_req(2000)
        b64 = base64.encodebytes(attached).decode().replace("\n", "\r\n")
        msg = ("From: +4790000001@mmsc.test\r\nSubject: forwarded\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--zz\r\n"
               "Content-Type: application/vnd.wap.mms-message; name=\"m.mms\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" + b64 + "--zz--\r\n")
        c.sendmail("alice@example.test", ["4790000002@mmsc.test"], msg)
        c.quit()
        new = self.new_stored(before)
        with open(new[0], "rb") as f:
            pdu = f.read()
        shown = enc.tshark_view([pdu])
        if shown is None:
            self.skipTest("tshark is not installed")
        self.assertIn("m-retrieve-conf", shown)
        self.assertIn("+4790000001", shown)
        self.assertNotIn("+447700900001", shown, "the attached MMS kept its own sender")
        date = re.search(r"Date: .*\((\d+)\)|Date: (\d+)", shown)
        self.assertIn("Date:", shown)
        if date:
            seconds = int(date.group(1) or date.group(2))
            self.assertLessEqual(abs(seconds - started), 120)
        log = self.gw.read("LOGS", "MMSCDEBUG.LOG")
        self.assertIn("Found MMS message as file attachment", log)

    def test_mailbox_copy_with_learned_name_and_one_remote_copy(self):
        c = smtplib.SMTP("127.0.0.1", self.port, timeout=60)
        c.starttls(context=no_tls_check())
        c.ehlo("tester")
        c.login("bob", "Bob-Secret1")
        c.sendmail("bob@mmsc.test", ["a.smith@example.test", "carol@example.test"],
                   "From: bob@mmsc.test\r\nTo: \"Alice\" <a.smith@example.test>, carol@example.test\r\n"
                   "Subject: lunch?\r\n\r\nnoon\r\n.dot\r\n")
        c.quit()
        self.gw.wait_for(lambda: files(self.gw, "MMSCOUT", "*.RFC"), what="the remote copy")
        outs = files(self.gw, "MMSCOUT", "*.RFC")
        self.assertEqual(len(outs), 1)
        with open(outs[0], newline="") as f:
            remote = f.read()
        self.assertEqual(re.findall(r"^(X-MMSC[^:]*):", remote, re.M), ["X-MMSCSMTP-RCPT-TO"] * 2, remote)
        self.assertIn("X-MMSCSMTP-RCPT-TO: carol@example.test\r\n", remote)
        self.assertIn("\r\n..dot\r\n", remote)

        c = smtplib.SMTP("127.0.0.1", self.port, timeout=60)
        c.sendmail("a.smith@example.test", ["bob@mmsc.test"], "From: a.smith@example.test\r\nSubject: re: lunch?"
                   "\r\n\r\nyes\r\n")
        c.quit()
        self.gw.wait_for(lambda: files(self.gw, "USERS", "bob", "MMSQ", "*.RFC"), what="bob's copy")
        p = poplib.POP3("127.0.0.1", self.pop3, timeout=60)
        p.stls(context=no_tls_check())
        p.user("bob")
        p.pass_("Bob-Secret1")
        count, _ = p.stat()
        self.assertGreaterEqual(count, 1)
        texts = [b"\r\n".join(p.retr(i + 1)[1]).decode() for i in range(count)]
        p.quit()
        mine = [t for t in texts if "re: lunch?" in t]
        self.assertEqual(len(mine), 1, texts)
        self.assertEqual(email.message_from_string(mine[0])["From"], "a.smith@example.test (Alice)")


def mm4_peer(gw, server, user, password):
    """The MM4 peer: the provider account 127.0.0.1 (SMTP allowed, empty
    password) whose acknowledgements take the route "peer", and that route's
    server and login."""
    accounts(gw, "vasp-add", "127.0.0.1", "--smtp", stdin="\n")
    ini = gw.path("VASPIN", "127.0.0.1", "VASP.INI")
    with open(ini) as f:
        text = f.read()
    with open(ini, "w") as f:
        f.write(text.replace("[VASP]\n", "[VASP]\nMM4AckRoute=peer\n", 1) if "[VASP]\n" in text
                else text + "[VASP]\nMM4AckRoute=peer\n")
    os.makedirs(gw.path("VASPOUT", "peer"))
    with open(gw.path("VASPOUT", "peer", "VASP.INI"), "w") as f:
        f.write("[VASP]\nServer=%s\nUserName=%s\nPassword=%s\n" % (server, user, password))


FORWARD_REQ = ("From: +4790000001/TYPE=PLMN@peer.test\r\nTo: %s/TYPE=PLMN@mmsc.test\r\n"
               "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_forward.REQ\r\n"
               "X-Mms-Transaction-ID: T-0001\r\nX-Mms-Message-ID: <m-0001@peer.test>\r\n"
               "X-Mms-Ack-Request: Yes\r\nX-Mms-Originator-System: system-user@peer.test\r\n"
               "Subject: forwarded\r\nContent-Type: text/plain\r\n\r\nhello from the peer\r\n" % USER)


def send_mail(port, text, to="system-user@mmsc.test"):
    c = smtplib.SMTP("127.0.0.1", port, timeout=60)
    c.sendmail("system-user@peer.test", [to], text)
    c.quit()


class MM4Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.port = free_port()
        # The route's server: a port nobody listens on, so the answer stays
        # queued for this test to read.
        cls.server = "127.0.0.1:%d" % free_port()
        mm4_peer(cls.gw, cls.server, "mm4user", "Mm4-Secret")
        cls.proc = start(cls.gw, cls.port, free_port())

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    def send(self, text, to="system-user@mmsc.test"):
        send_mail(self.port, text, to)

    def test_forward_stored_and_acknowledged_over_its_route(self):
        before = stored(self.gw)
        self.send(FORWARD_REQ)
        self.gw.wait_for(lambda: files(self.gw, "MMSCACK", "*.RFC"), what="the acknowledgement")
        new = [p for p in stored(self.gw) if p not in before]
        self.assertEqual(len(new), 1)
        with open(new[0][:-4] + ".INI") as f:
            self.assertIn(USER, f.read())
        with open(files(self.gw, "MMSCACK", "*.RFC")[0], newline="") as f:
            ack = f.read()
        self.assertTrue(ack.startswith("X-MMSC-MM4-Route-Info: mmsc.test,%s\r\n"
                                       "X-MMSC-MM4-Ack-Route: peer\r\n" % self.server), ack)
        self.assertNotIn("Mm4-Secret", ack)
        self.assertNotIn("mm4user", ack)
        m = email.message_from_string(ack)
        self.assertEqual(m["X-Mms-Message-Type"], "MM4_forward.RES")
        self.assertEqual(m["X-Mms-Request-Status-Code"], "Ok")
        self.assertEqual(m["X-Mms-Transaction-ID"], "T-0001")
        self.assertEqual(m["X-Mms-Message-ID"], "<m-0001@peer.test>")
        self.assertEqual(m["To"], "system-user@peer.test")
        self.assertEqual(m.get_payload(), "")

    def test_refused_forward_response_reports_rejected_to_the_sender(self):
        message = "20261216/15/0A1B2C3D"
        os.makedirs(self.gw.path("MMSCDATA", "20261216", "15"), exist_ok=True)
        with open(self.gw.path("MMSCDATA", message + ".INI"), "w") as f:
            f.write("[Message]\r\nSender=+4790000001/TYPE=PLMN\r\nSubject=Hi\r\n")
        before = files(self.gw, "Q", "**", "*.req")
        self.send("From: system-user@peer.test\r\nX-Mms-3GPP-MMS-Version: 5.3.0\r\n"
                  "X-Mms-Message-Type: MM4_forward.RES\r\n"
                  "X-Mms-Transaction-ID: 20261216.15.0A1B2C3D-p4790000005\r\n"
                  "X-Mms-Message-ID: \"20261216.15.0A1B2C3D@mmsc.test\"\r\n"
                  "X-Mms-Request-Status-Code: Error-service-denied\r\nSubject: MM4 Acknowledgement\r\n\r\n")
        self.gw.wait_for(lambda: [p for p in files(self.gw, "Q", "**", "*.req") if p not in before],
                         what="the pushed delivery report")
        time.sleep(1)
        queued = ""
        for p in files(self.gw, "Q", "**", "*.req"):
            if p not in before:
                with open(p, errors="replace") as f:
                    queued += f.read()
        self.assertIn("PhoneNumber=+4790000001", queued)
        shown = enc.tshark_frames(pushes(self.gw))
        if shown is None:
            self.skipTest("tshark is not installed")
        self.assertIn("m-delivery-ind", shown)
        self.assertIn("Rejected", shown)
        self.assertIn("+4790000005", shown)


if __name__ == "__main__":
    unittest.main()
