"""MM1 and EAIF submission, as phones and service providers see it: mmsc
started for real on a temporary data folder, with tests/peers/mm1_client.py
(Python's standard library, PDUs from the OMA encapsulation tables) as the
phone, tshark as the independent reader of every answer PDU, and Python's
sqlite3 and configparser reading what the centre stored.

- Submission: the m-send-conf (transaction id, version, Ok, the message id
  form), the store pair written once and the notification for the
  recipient; version clamps and DefaultMMSVersion; "nil" without an id.
- Identification: wrong passwords and other letter case refused after the
  throttle's delay with "User Not Defined"; aliases; MSISDN header
  auto-provisioning and its marker password; the local system's post from
  127.0.0.1 and not from 127.0.0.2.
- Refusals with their statuses and texts; recipients' "/TYPE=" suffixes
  removed from outside submitters.
- EAIF: header recipients, display-only PDU recipients, the EAIF lines.
- Other PDUs: acknowledgements, read reports, forwards of stored messages,
  MMBox and illegal PDUs, EAIF delivery reports.
"""
import base64
import configparser
import glob
import http.server
import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import BIN, Gateway, free_port, stop  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mms_encoder as enc  # noqa: E402

CLIENT = os.path.join(os.path.dirname(__file__), "..", "peers", "mm1_client.py")
HOST = "mmsc.example"
ID_RE = r"^\d{8}/\d{2}/[0-9A-F]{8}@" + re.escape(HOST) + "$"

USERS_SCHEMA = ("CREATE TABLE IF NOT EXISTS MMSCUsers (NumberKey TEXT PRIMARY KEY NOT NULL, Record BLOB NOT NULL);"
                "CREATE TABLE IF NOT EXISTS MMSCAliases (AliasKey TEXT PRIMARY KEY NOT NULL, Alias TEXT NOT NULL,"
                " PhoneNumber TEXT NOT NULL)")


def user_record(number, password, alias="", full_name="", imsi="", limit_day=0):
    """The 512-byte MMSC user record as the store keeps it."""
    rec = bytearray(512)

    def put(offset, width, text):
        b = text.encode()[:width - 1]
        rec[offset:offset + len(b)] = b
    put(0, 51, number)
    put(51, 51, alias)
    put(102, 51, password)
    put(153, 101, full_name)
    rec[254:258] = limit_day.to_bytes(4, "little")
    put(262, 21, imsi)
    return bytes(rec)


def tshark_ok(test, pdus):
    shown = enc.tshark_view(pdus)
    if shown is None:
        return None
    for frame in re.split(r"(?m)^Frame \d+:", shown)[1:]:
        if "Malformed" in frame or "Expert Info (Error" in frame:
            test.fail("tshark: " + frame[frame.find("MMS Message Encapsulation"):][:1500])
    return shown


class Centre:
    """One mmsc on its own data folder."""

    def __init__(self, extra_ini=""):
        self.gw = Gateway()
        self.port = free_port()
        self.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nHostName=%s\n%s" % (self.port, HOST, extra_ini))
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nLocalSystemPassword=internal-secret-7\n")
        os.makedirs(self.gw.path("PRIVATE"), exist_ok=True)
        self.db = sqlite3.connect(self.gw.path("PRIVATE", "MMSCUSERS.DB"), timeout=30)
        self.db.executescript(USERS_SCHEMA)
        self.proc = None

    def add_user(self, number, password, alias="", **kw):
        self.db.execute("INSERT OR REPLACE INTO MMSCUsers VALUES (?, ?)",
                        (number.lower(), user_record(number, password, alias, **kw)))
        if alias:
            self.db.execute("INSERT OR REPLACE INTO MMSCAliases VALUES (?, ?, ?)", (alias.lower(), alias, number))
        self.db.commit()

    def user(self, number):
        row = self.db.execute("SELECT Record FROM MMSCUsers WHERE NumberKey = ?", (number.lower(),)).fetchone()
        return row and row[0]

    def add_vasp(self, name, password, *options):
        r = subprocess.run([os.path.join(BIN, "vantrel-accounts"), "vasp-add", name, "--http-post"] + list(options),
                           input=password + "\n", env=self.gw.env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr

    def start(self):
        self.proc = self.gw.launch("mmsc")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            rc, err = stop(self.proc)
            assert rc == 0, err[-3000:]
        self.db.close()
        self.gw.cleanup()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def post(self, path, pdu, **kw):
        return mm1.post(self.url + path, pdu, **kw)

    def debug(self):
        return self.gw.read("LOGS", "MMSCDEBUG.LOG")

    def mmsc_log(self):
        out = ""
        for name in glob.glob(self.gw.path("LOGS", "MMSC-*.LOG")):
            with open(name, errors="replace") as f:
                out += f.read()
        return out

    def stored(self):
        """Local ids of the stored messages (those with both files)."""
        root = self.gw.path("MMSCDATA")
        ids = []
        for mms in glob.glob(os.path.join(root, "*", "*", "*.MMS")):
            ini = mms[:-4] + ".INI"
            if os.path.exists(ini):
                ids.append(os.path.relpath(mms[:-4], root))
        return sorted(ids)

    def record(self, local_id):
        c = configparser.ConfigParser(strict=False, interpolation=None)
        c.optionxform = str
        c.read(self.gw.path("MMSCDATA", local_id + ".INI"))
        return c

    def stored_pdu(self, local_id):
        with open(self.gw.path("MMSCDATA", local_id + ".MMS"), "rb") as f:
            return f.read()

    def queued_for(self, number):
        """SMS files queued to the gateway for number."""
        out = []
        for f in glob.glob(self.gw.path("Q", "**", "*"), recursive=True):
            if os.path.isfile(f):
                with open(f, "rb") as fh:
                    text = fh.read().decode("latin-1")
                if "PhoneNumber=%s\r\n" % number in text:
                    out.append(text)
        return out


def sized_send_req(size, to="+4790000002"):
    """An m-send-req of exactly size octets."""
    n = size
    while True:
        pdu = mm1.send_req([to], parts=[("text/plain", b"x" * n, "x.txt")])
        if len(pdu) == size:
            return pdu
        n -= len(pdu) - size


def conf_of(test, reply):
    status, reason, headers, body = reply
    test.assertEqual(status, 200, (reason, headers))
    test.assertEqual(dict(headers).get("Content-Type"), "application/vnd.wap.mms-message")
    return mm1.fields(body)


class AccountingApp:
    """The operator's accounting application: refuses any message to
    +4790000666 with "No money", allows the rest."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                deny = "4790000666" in self.path
                body = b"PreAuth=Deny\r\nRejectMessage=No money\r\n" if deny else b"PreAuth=Allow\r\n"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/acct" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SubmissionTest(unittest.TestCase):
    """One centre for the submission, identification and refusal checks."""

    @classmethod
    def setUpClass(cls):
        cls.accounting = AccountingApp()
        cls.c = Centre("DefaultMMSVersion=1.1\nMMSMessageSizeLimit=100\n"
                       "MSISDNHeader=X-MSISDN\nMSISDNHeaderGateways=127.0.0.1\n"
                       "DefaultMsgLimitPerDay=1000\nDefaultMsgLimitPerMonth=100000\n"
                       "RouteEAIFDeliveryReport=Yes\nMMSAccountingURL=%s\n" % cls.accounting.url)
        with open(cls.c.gw.path("MMSBLOCK.TXT"), "w") as f:
            f.write("audio/amr\n")
        cls.c.add_user("+4790000001", "pw", alias="anna", full_name="Anna A")
        cls.c.add_user("+4790000002", "pw2")
        cls.c.add_user("+4790000003", "pw3", limit_day=1)
        cls.c.add_user("+4790000005", "pw5")
        cls.c.add_user("+4790000006", "pw6")
        cls.c.add_vasp("acme", "secret", "--ip", "127.0.0.1")
        cls.c.add_vasp("faraway", "secret", "--ip", "10.9.9.9")
        cls.c.start()
        cls.files = os.path.join(cls.c.gw.home, "parts")
        os.makedirs(cls.files)
        with open(os.path.join(cls.files, "hello.txt"), "wb") as f:
            f.write(b"hello there")
        with open(os.path.join(cls.files, "pic.jpg"), "wb") as f:
            f.write(enc.JPEG)

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        cls.accounting.close()

    def send(self, path="/mm1/", user="+4790000001", password="pw", **kw):
        pdu = mm1.send_req(**kw) if "pdu" not in kw else kw.pop("pdu")
        return self.c.post(path, pdu, user=user, password=password)

    def test_submission_as_a_new_user_makes_it(self):
        before = self.c.stored()
        r = subprocess.run([sys.executable, CLIENT, "send", "--url", self.c.url + "/mm1/", "--user", "+4790000001",
                            "--password", "pw", "--to", "+4790000002", "--subject", "Hi", "--tid", "TX-77",
                            "text/plain:" + os.path.join(self.files, "hello.txt"),
                            "image/jpeg:" + os.path.join(self.files, "pic.jpg")],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        shown = dict(line.split(": ", 1) for line in r.stdout.splitlines())
        self.assertEqual(shown["Message-Type"], "m-send-conf")
        self.assertEqual(shown["Transaction-Id"], "TX-77")
        self.assertEqual(shown["MMS-Version"], "1.2")
        self.assertEqual(shown["Response-Status"], "Ok")
        self.assertRegex(shown["Message-ID"], ID_RE)
        local = shown["Message-ID"].split("@")[0]
        self.assertEqual(sorted(set(self.c.stored()) - set(before)), [local])
        rec = self.c.record(local)
        self.assertEqual(rec["Recipient Status"]["+4790000002"], "Pending")
        self.assertTrue(self.c.queued_for("+4790000002"))
        # Both PDUs as tshark reads them.
        req = mm1.send_req(["+4790000002"], subject="Hi", parts=[("text/plain", b"hello there", "hello.txt")])
        reply = self.send(to=["+4790000002"], subject="Hi")
        if tshark_ok(self, [req, reply[3]]) is None:
            self.skipTest("tshark and text2pcap are not installed")

    def test_versions_and_transaction_ids_of_the_answer(self):
        cases = [  # (MMS-Version octet or None, transaction id, answered version)
            (0x95, "T-95", "1.3"), (0x10, "T-10", "1.0"), (None, "T-none", "1.1"), (0x92, None, "1.2")]
        for octet, tid, expect in cases:
            pdu = (enc.field("Message-Type", b"\x80") +
                   (enc.field("Transaction-Id", enc.text(tid)) if tid else b"") +
                   (enc.field("MMS-Version", bytes([octet])) if octet is not None else b"") +
                   enc.field("To", enc.text("+4790000002")) + mm1.body_of([("text/plain", b"x", "x.txt")]))
            f = conf_of(self, self.c.post("/mm1/", pdu, user="+4790000001", password="pw"))
            with self.subTest(octet=octet):
                self.assertEqual(f["MMS-Version"], expect)
                self.assertEqual(f["Transaction-Id"], tid or "nil")
                if octet != 0x10:  # 0x10 reads as a value length that swallows the rest
                    self.assertEqual(f["Response-Status"], "Ok")
        # A 10 KB transaction id: at most 500 bytes come back.
        reply = self.send(tid="L" * 10000, to=["+4790000002"])
        self.assertEqual(len(conf_of(self, reply)["Transaction-Id"]), 498)

    def test_one_answer_per_request_on_a_kept_alive_connection(self):
        """An answer echoes the request's transaction id, which may itself
        read like a status line; the client must still see exactly one
        answer per request, framed by its Content-Length."""
        fake = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 "
        pdus = [mm1.send_req(["+4790000002"], tid=fake),                       # stored, Ok
                mm1.send_req(["+4790000002"], tid=fake, content_type=False),  # refused
                mm1.send_req(["+4790000002"], tid="T-last")]
        auth = base64.b64encode(b"+4790000001:pw").decode()
        with socket.create_connection(("127.0.0.1", self.c.port), timeout=30) as sock:
            pending = b""

            def fill():
                nonlocal pending
                chunk = sock.recv(65536)
                self.assertTrue(chunk, "connection closed")
                pending += chunk

            def take(n):
                nonlocal pending
                while len(pending) < n:
                    fill()
                out, pending = pending[:n], pending[n:]
                return out

            for n, pdu in enumerate(pdus):
                sock.sendall(("POST /mm1/ HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n"
                              "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: %d\r\n\r\n"
                              % (auth, len(pdu))).encode() + pdu)
                while b"\r\n\r\n" not in pending:
                    fill()
                head, _, rest = pending.partition(b"\r\n\r\n")
                pending = rest
                lines = head.decode().split("\r\n")
                self.assertEqual(lines[0], "HTTP/1.1 200 OK", n)
                headers = dict((k.lower(), v.strip()) for k, v in (line.split(":", 1) for line in lines[1:]))
                self.assertEqual(headers["connection"], "Keep-Alive")
                f = mm1.fields(take(int(headers["content-length"])))
                self.assertEqual(pending, b"", n)  # nothing but this one answer so far
                self.assertEqual(f["Transaction-Id"], fake if n < 2 else "T-last")
                self.assertEqual(f["Response-Status"], "Ok" if n != 1 else "Error-permanent-message-format-corrupt")
            # Nothing follows the last answer.
            sock.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                extra = sock.recv(1)
                self.fail("unexpected bytes after the last answer: %r" % extra)

    def test_identification_rules_and_the_login_delay(self):
        answers = []

        def send(user, password, source="127.0.0.1", version="1.2", headers=None):
            reply = self.c.post("/mm1/", mm1.send_req(["+4790000002"], version=version), user=user, password=password,
                                source_address=source, headers=headers)
            answers.append(reply[3])
            return conf_of(self, reply)["Response-Status"]
        # A wrong password, then the right one in another letter case: refused;
        # the right one while the address is held is not even checked.
        self.assertEqual(send("+4790000001", "wrong", "127.0.0.3"), "Error-transient-sending-address-unresolved")
        self.assertEqual(send("+4790000001", "pw", "127.0.0.3"), "Error-transient-sending-address-unresolved")
        self.assertIn("login of +4790000001 from 127.0.0.3 held", self.c.debug())
        time.sleep(1.3)
        self.assertEqual(send("+4790000001", "PW", "127.0.0.3", version="1.0"), "Error-sending-address-unresolved")
        time.sleep(2.3)
        self.assertEqual(send("+4790000001", "pw", "127.0.0.3"), "Ok")
        self.assertIn("MMSIN,127.0.0.3,+4790000001,,User Not Defined,FAILED", self.c.mmsc_log())
        debug = self.c.debug()  # no Basic value, right or wrong
        self.assertNotIn(base64.b64encode(b"+4790000001:pw").decode(), debug)
        self.assertNotIn(base64.b64encode(b"+4790000001:wrong").decode(), debug)
        # An alias logs in as its number.
        self.assertEqual(send("anna", "pw", "127.0.0.4"), "Ok")
        self.assertIn("got alias +4790000001 for anna", self.c.debug())
        # A phone behind the trusted WAP gateway: an account of its own with
        # the marker password, which never logs in.
        self.assertEqual(send(None, None, headers={"X-MSISDN": "+4790000010"}), "Ok")
        self.assertIn(b"**BpelAmzdowpjb**", self.c.user("+4790000010"))
        self.assertEqual(send("+4790000010", "**BpelAmzdowpjb**", "127.0.0.5"),
                         "Error-transient-sending-address-unresolved")
        self.assertEqual(send("+4790000010", "**bpelamzdowpjb**", "127.0.0.6"),
                         "Error-transient-sending-address-unresolved")
        # Not from an untrusted address.
        self.assertEqual(send(None, None, "127.0.0.7", headers={"X-MSISDN": "+4790000011"}),
                         "Error-transient-sending-address-unresolved")
        self.assertIsNone(self.c.user("+4790000011"))
        # tshark's dissector breaks on an answer whose last octet is 0x84
        # (the 1.0 status above), although the PDU is whole; the others.
        if tshark_ok(self, [a for a in answers if not a.endswith(b"\x92\x84")]) is None:
            self.skipTest("tshark and text2pcap are not installed")

    def test_the_local_system_post_from_this_host_only(self):
        path = ("/localSystem=internal-secret-7?SENDER=%2B4790000009&MMWAPURLOnly=Yes&X-Extra=a%20b"
                "&UserPassword=opt-secret-5")
        pdu = mm1.send_req(["+4790000002"], tid="LS-1", sender="+4790000009")
        f = conf_of(self, self.c.post(path, pdu))
        self.assertEqual(f["Response-Status"], "Ok")
        local = f["Message-ID"].split("@")[0]
        self.assertEqual(self.c.record(local)["Message"]["Sender"], "+4790000009")
        self.assertTrue(any("X-Extra=a b\r\n" in q for q in self.c.queued_for("+4790000002")))
        self.assertIn("option: MMWAPURLOnly=Yes", self.c.debug())
        self.assertNotIn("internal-secret-7", self.c.debug())
        self.assertNotIn("opt-secret-5", self.c.debug())
        self.assertIn("option: UserPassword=****", self.c.debug())
        f = conf_of(self, self.c.post(path, pdu, source_address="127.0.0.2"))
        self.assertEqual(f["Response-Status"], "Error-transient-sending-address-unresolved")

    def test_refusals_with_their_statuses_and_texts(self):
        sized = sized_send_req(102401)
        self.assertEqual(len(sized), 102401)
        amr = mm1.send_req(["+4790000002"], parts=[("audio/amr", b"#!AMR\n", "a.amr")])
        cases = [  # (pdu, user, expected status, expected text)
            (mm1.send_req(["+4790000002"], content_type=False), "Error-permanent-message-format-corrupt", None),
            (mm1.send_req(["+4790000002"], content_type=False, version="1.0"), "Error-message-format-corrupt", None),
            (mm1.send_req(["+4790000002"], extra=enc.field("Sender-Visibility", b"\x80")),
             "Error-permanent-address-hiding-not-supported", None),
            (mm1.send_req(["+4790000002"], extra=enc.field("Reply-Charging", b"\x80")),
             "Error-permanent-reply-charging-not-supported", None),
            (mm1.send_req(["+4790000002"], extra=enc.field("Reply-Charging", b"\x80"), version="1.0"),
             "Error-content-not-accepted", None),
            (mm1.send_req(["123456789012345678901", "a@b@c"]), "Error-permanent-message-format-corrupt",
             "No valid recipients for message"),
            (sized, "Error-service-denied", "Message Size Limit Exceeded:  102401 > 102400"),
            (amr, "Error-service-denied", "Message Content is not allowed"),
            (mm1.send_req(["+4790000666"]), "Error-service-denied", "No money"),
        ]
        answers = []
        for pdu, status, text in cases:
            reply = self.c.post("/mm1/", pdu, user="+4790000001", password="pw")
            answers.append(reply[3])
            f = conf_of(self, reply)
            with self.subTest(status=status, text=text):
                self.assertEqual(f["Response-Status"], status)
                self.assertEqual(f.get("Response-Text"), text)
        # Hide in 1.1 goes on.
        f = conf_of(self, self.c.post("/mm1/", mm1.send_req(["+4790000002"], version="1.1",
                                                             extra=enc.field("Sender-Visibility", b"\x80")),
                                      user="+4790000001", password="pw"))
        self.assertEqual(f["Response-Status"], "Ok")
        # The quota of a user allowed one message a day.
        for expect in ("Ok", "Error-service-denied"):
            f = conf_of(self, self.c.post("/mm1/", mm1.send_req(["+4790000002"]), user="+4790000003", password="pw3"))
            self.assertEqual(f["Response-Status"], expect)
        self.assertEqual(f["Response-Text"], "Message rejected")
        if tshark_ok(self, answers) is None:
            self.skipTest("tshark and text2pcap are not installed")

    def test_a_phone_cannot_choose_a_route(self):
        f = conf_of(self, self.c.post("/mm1/", mm1.send_req(["+4790000002/TYPE=VASP:partner"]), user="+4790000001",
                                      password="pw"))
        self.assertEqual(f["Response-Status"], "Ok")
        rec = self.c.record(f["Message-ID"].split("@")[0])
        self.assertEqual(rec["Recipient Status"]["+4790000002"], "Pending")
        self.assertEqual(glob.glob(self.c.gw.path("VASPQ", "**", "*.*"), recursive=True), [])

    def test_eaif_submission_and_its_answers(self):
        headers = {"X-Nokia-MMSC-To": "+4790000002, +4790000003"}
        pdu = mm1.send_req(["+4790000004"], sender="+4790000099")
        status, reason, hdrs, body = self.c.post("/eaif/acme=secret", pdu, headers=headers)
        h = dict(hdrs)
        self.assertEqual((status, reason, body), (204, "No Content", b""))
        self.assertEqual(h["X-Nokia-MMSC-Version"], "2.0")
        self.assertEqual(h["Content-Length"], "0")
        self.assertRegex(h["X-Nokia-MMSC-Message-Id"], ID_RE)
        rec = self.c.record(h["X-Nokia-MMSC-Message-Id"].split("@")[0])
        self.assertEqual(sorted(rec["Recipient Status"]), ["+4790000002", "+4790000003"])
        self.assertEqual(self.c.queued_for("+4790000004"), [])
        self.assertNotIn("acme=secret", self.c.debug())
        # The right password from outside the account's addresses.
        reply = self.c.post("/eaif/faraway=secret", pdu, headers=headers)
        self.assertEqual(conf_of(self, reply)["Response-Status"], "Error-transient-sending-address-unresolved")
        self.assertIn("VASP faraway not allowed from this IP address", self.c.debug())
        # Size: the EAIF line.
        big = mm1.send_req(["+4790000002"], parts=[("text/plain", b"x" * 102400, "x.txt")])
        status, reason, hdrs, body = self.c.post("/eaif/acme=secret", big)
        self.assertEqual((status, reason), (599, "Message Size Limit Exceeded"))
        self.assertEqual(dict(hdrs)["X-Nokia-MMSC-Version"], "2.0")
        status, reason, _, _ = self.c.post("/eaif/acme=secret", mm1.send_req(["a@b@c"]))
        self.assertEqual((status, reason), (400, "No Valid Message Recipients"))


    def notified_location(self, local, number):
        """The Content-Location of the notification the record keeps."""
        pdu = bytes.fromhex(self.c.record(local)["NotifyPDU"][number])
        return mm1.fields(pdu)["Content-Location"]

    def test_other_pdus_and_their_answers(self):
        answers = []
        for pdu in (mm1.acknowledge_ind(), mm1.notifyresp_ind()):
            status, reason, hdrs, body = self.c.post("/mm1/", pdu, user="+4790000002", password="pw2")
            self.assertEqual((status, dict(hdrs)["Content-Length"], body), (200, "0", b""))
        f = conf_of(self, self.c.post("/mm1/", mm1.mbox_req("m-mbox-view-req"), user="+4790000002", password="pw2"))
        self.assertEqual((f["Message-Type"], f["Response-Status"], f["Response-Text"]),
                         ("m-mbox-view-conf", "Error-permanent-failure", "Mbox transactions not supported"))
        reply = self.c.post("/mm1/", enc.notification_ind(), user="+4790000002", password="pw2")
        answers.append(reply[3])
        f = conf_of(self, reply)
        self.assertEqual((f["Message-Type"], f["Response-Status"]), ("m-send-conf", "Error-unsupported-message"))
        self.assertIn("Got m-notification-ind (illegal PDU)", self.c.debug())
        # A message from +4790000001 to +4790000002, read and forwarded.
        f = conf_of(self, self.c.post("/mm1/", mm1.send_req(["+4790000002"], subject="Fwd me"), user="+4790000001",
                                      password="pw"))
        message_id = f["Message-ID"]
        local = message_id.split("@")[0]
        before = len(self.c.queued_for("+4790000001"))
        status, _, _, body = self.c.post("/mm1/", mm1.read_rec_ind(message_id, "+4790000001", "+4790000002"),
                                         user="+4790000002", password="pw2")
        self.assertEqual((status, body), (200, b""))
        self.c.gw.wait_for(lambda: len(self.c.queued_for("+4790000001")) > before, what="read report push")
        # A report without From: delivered nothing, still the empty answer.
        before = len(self.c.queued_for("+4790000001"))
        status, _, _, body = self.c.post("/mm1/", mm1.read_rec_ind(message_id, "+4790000001", None),
                                         user="+4790000002", password="pw2")
        self.assertEqual((status, body, len(self.c.queued_for("+4790000001"))), (200, b"", before))
        location = self.notified_location(local, "+4790000002")
        stored_before = set(self.c.stored())
        reply = self.c.post("/mm1/", mm1.forward_req(location, ["+4790000005"]), user="+4790000002", password="pw2")
        answers.append(reply[3])
        f = conf_of(self, reply)
        self.assertEqual((f["Message-Type"], f["Response-Status"]), ("m-forward-conf", "Ok"))
        new = sorted(set(self.c.stored()) - stored_before)
        self.assertEqual(new, [f["Message-ID"].split("@")[0]])
        stored = mm1.fields(self.c.stored_pdu(new[0]))
        self.assertEqual(stored["Previously-Sent-By*"], ["1 +4790000001/TYPE=PLMN"])
        self.assertEqual(stored["Subject"], "Fwd me")
        self.assertTrue(self.c.queued_for("+4790000005"))
        # Not a recipient of it, and a URL of another server: nothing fetched.
        seen = []

        class Peer(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass
        peer = http.server.HTTPServer(("127.0.0.1", 0), Peer)
        threading.Thread(target=peer.serve_forever, daemon=True).start()
        try:
            other = "http://127.0.0.1:%d/%s.MMS" % (peer.server_address[1], local)
            for user, password, url in (("+4790000006", "pw6", location), ("+4790000002", "pw2", other),
                                        ("+4790000002", "pw2", "http://%s/garbage" % HOST)):
                reply = self.c.post("/mm1/", mm1.forward_req(url, ["+4790000005"]), user=user, password=password)
                answers.append(reply[3])
                f = conf_of(self, reply)
                self.assertEqual((f["Message-Type"], f["Response-Status"]),
                                 ("m-forward-conf", "Error-permanent-message-not-found"))
        finally:
            peer.shutdown()
            peer.server_close()
        self.assertEqual(seen, [])
        shown = tshark_ok(self, answers + [self.c.stored_pdu(new[0])])
        if shown is None:
            self.skipTest("tshark and text2pcap are not installed")
        self.assertIn("+4790000001/TYPE=PLMN (Forwarded-count=1)", shown)

    def test_eaif_delivery_report_goes_back_to_the_sender(self):
        path = "/localSystem=internal-secret-7?SENDER=%2B4790000001"
        f = conf_of(self, self.c.post(path, mm1.send_req(["+4790000002"], sender="+4790000001")))
        message_id = f["Message-ID"]
        # The provider's id, recorded as a route sender records it.
        month = time.strftime("%Y%m")
        os.makedirs(self.c.gw.path("VASPOUT"), exist_ok=True)
        with sqlite3.connect(self.c.gw.path("VASPOUT", "ID%s.DB" % month)) as db:
            db.execute("CREATE TABLE IF NOT EXISTS IndexRecords (Key TEXT PRIMARY KEY NOT NULL, Value TEXT NOT NULL)")
            db.execute("INSERT OR REPLACE INTO IndexRecords VALUES (?, ?)", ("REMOTE-77", message_id))
        before = len(self.c.queued_for("+4790000001"))
        status, _, _, body = self.c.post("/eaif/acme=secret", mm1.delivery_ind("REMOTE-77", "+4790000002"))
        self.assertEqual((status, body), (200, b""))
        self.c.gw.wait_for(lambda: len(self.c.queued_for("+4790000001")) > before, what="delivery report push")
        # Off the EAIF path: an unsupported PDU.
        f = conf_of(self, self.c.post("/mm1/acme=secret", mm1.delivery_ind("REMOTE-77", "+4790000002")))
        self.assertEqual(f["Response-Status"], "Error-unsupported-message")


class GatewayHandOverTest(unittest.TestCase):
    def test_an_mms_sent_through_the_gateway_reaches_the_centre(self):
        c = Centre()
        self.addCleanup(c.stop)
        c.start()
        c.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nLocalSystemPassword=internal-secret-7\n")
        gateway = c.gw.launch()
        try:
            with open(c.gw.path("pic.jpg"), "wb") as f:
                f.write(enc.JPEG)
            r = subprocess.run(["curl", "-s", "--max-time", "60", "-F", "PhoneNumber=+4790000002", "-F",
                                "MMSText=Hello", "-F", "MMSFile=@" + c.gw.path("pic.jpg"),
                                "http://127.0.0.1:%d/" % c.gw.web_port], capture_output=True, text=True, timeout=90)
            m = re.search(r"MMSMessageID=(\d{8}/\d{2}/[0-9A-F]{8})", r.stdout)
            self.assertTrue(m, r.stdout)
            self.assertIn(m.group(1), c.stored())
        finally:
            rc, err = stop(gateway)
            self.assertEqual(rc, 0, err[-2000:])


if __name__ == "__main__":
    unittest.main()
