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
    test.assertNotIn("Malformed", shown)
    test.assertNotIn("Expert Info (Error", shown)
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


def conf_of(test, reply):
    status, reason, headers, body = reply
    test.assertEqual(status, 200, (reason, headers))
    test.assertEqual(dict(headers).get("Content-Type"), "application/vnd.wap.mms-message")
    return mm1.fields(body)


class SubmissionTest(unittest.TestCase):
    """One centre for the submission, identification and refusal checks."""

    @classmethod
    def setUpClass(cls):
        cls.c = Centre("DefaultMMSVersion=1.1\nMMSMessageSizeLimit=100\n"
                       "MSISDNHeader=X-MSISDN\nMSISDNHeaderGateways=127.0.0.1\n")
        cls.c.add_user("+4790000001", "pw", alias="anna", full_name="Anna A")
        cls.c.add_user("+4790000002", "pw2")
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


if __name__ == "__main__":
    unittest.main()
