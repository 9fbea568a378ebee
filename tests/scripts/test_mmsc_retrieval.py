"""Phones fetching their messages from mmsc, started for real on a
temporary data folder whose store holds messages written the way delivery
writes them; tests/peers/mm1_client.py (the phone's fetch), curl, Python's
http.client, headless chromium, xmllint and tshark are the clients and
checkers, tests/peers/accounting_app.py the
operator's accounting application.

- A fetch with the recipient's id: 200 application/vnd.wap.mms-message in
  the recipient's MMS version (1.0: version 0x90, no field above 0x98,
  Content-Length lowered by their octets, the parts byte-equal), the
  record says Delivrd, MMSRETRIEVED counts one, the accounting application
  hears MMSRetrieve, and one delivery report mail reaches MMSCIN; a second
  fetch, or several at once, make no second mail.
- Access: another id, or no id from 127.0.0.2, gets 404 after the wait;
  no id from IPAddress is served; a compact URL is converted; a short link
  opens its view; records, the adaptation folder, climbing names and a
  link out of the store are missing; a target holding a control
  character is missing and leaves nothing of it in a log. With
  MSISDNHeaderRequiredForReceive the trusted gateway's MSISDN header must
  name the recipient too.
- HTTP: ranges (206, 416), If-Modified-Since (304), HEAD changes nothing,
  a browser asking for .WML gets the .HTM, the reply page is well-formed
  XML with the id escaped, a reply from a recipient is queued and one from
  anyone else is not; a DRM message's type names the boundary of its
  first line."""
import email
import email.policy
import glob
import os
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import time
import unittest
import http.client

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import Gateway, end_processes, free_port, stop  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mms_encoder as enc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = os.path.join(HERE, "..", "peers", "mm1_client.py")
MESSAGE = "20261216/12/ABCDEF01"
OTHER = "20261216/12/ABCDEF02"
REPLY = "20261216/12/ABCDEF03"
TEN = "20261216/12/0000000A.MMS"  # ten octets, no record
SENDER = "+4790000001/TYPE=PLMN"
RECIPIENT = "+4790000002"


def stored_pdu():
    """An m-retrieve-conf stored as 1.3 (it carries X-Mms-Applic-ID), with an
    X-Mms-Retrieve-Status: both lie above what a 1.0 phone knows."""
    pdu, _ = enc.retrieve_conf(subject_field=enc.field("Subject", enc.text("Hi")))
    pdu = pdu.replace(enc.version(1, 2), enc.version(1, 3), 1)
    ct = pdu.index(bytes([enc.FIELD["Content-Type"]]), 20)
    extra = bytes([0x99, 0x80]) + bytes([0xB7]) + enc.text("com.example.app")
    return pdu[:ct] + extra + pdu[ct:], len(extra)


def record(sender, recipients, report=True, versions=None):
    text = "[Message]\r\nSender=%s\r\nSubject=Hi\r\nDeliveryNotification=%s\r\n[Recipient Status]\r\n" % (
        sender, "Yes" if report else "No")
    text += "".join("%s=Pending\r\n" % r for r in recipients)
    if versions:
        text += "[Recipient MMS Version]\r\n" + "".join("%s=%s\r\n" % kv for kv in versions.items())
    return text


class RetrievalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.port = free_port()
        cls.acct_out = cls.gw.path("accounting.txt")
        with open(cls.acct_out, "w") as out:
            cls.acct = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "peers", "accounting_app.py"), "0"],
                                        stdout=out, stderr=subprocess.DEVNULL)
        cls.gw.wait_for(lambda: "PORT" in cls.gw.read("accounting.txt"), what="accounting application")
        acct_port = int(re.search(r"PORT (\d+)", cls.gw.read("accounting.txt")).group(1))
        store = cls.gw.path("MMSCDATA")
        cls.pdu, cls.extra = stored_pdu()
        files = {
            MESSAGE + ".MMS": cls.pdu,
            MESSAGE + ".INI": record(SENDER, [RECIPIENT], versions={RECIPIENT: "1.0"}).encode(),
            OTHER + ".MMS": cls.pdu,
            OTHER + ".INI": record(SENDER, ["+47900000%02d" % i for i in range(10, 14)]).encode(),
            REPLY + ".MMS": cls.pdu,
            REPLY + ".INI": record(SENDER, [RECIPIENT, "a<b"], report=False).encode(),
            REPLY + ".WML": b"<?xml version=\"1.0\"?><wml><card><p>to @@msisdn@@</p></card></wml>",
            REPLY + ".HTM": b"<html><body><p id=\"v\">the HTML view</p></body></html>",
            REPLY + "/pic.jpg": enc.JPEG,
            REPLY + "/song.dm": b"--drm-b0und\r\nContent-Type: audio/amr\r\n\r\n#!AMR\n\r\n--drm-b0und--\r\n",
            REPLY + "/flat.dm": b"Content-Type: audio/amr\r\n\r\n#!AMR\n",
            REPLY + "/long.dm": b"--" + b"b" * 1100 + b"\r\n",
            TEN: b"0123456789",
            "TEMP/00000001.MMS": cls.pdu,
        }
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(store, name)), exist_ok=True)
            with open(os.path.join(store, name), "wb") as f:
                f.write(data)
        # A stored part that links to a file outside the store.
        os.symlink(cls.gw.path("MMSC.INI"), os.path.join(store, REPLY, "link.txt"))
        os.makedirs(cls.gw.path("PRIVATE"), exist_ok=True)
        db = sqlite3.connect(cls.gw.path("PRIVATE", "SHORTURL.DB"))
        db.execute("CREATE TABLE shorturl(code TEXT PRIMARY KEY, path TEXT NOT NULL, created INTEGER NOT NULL)")
        db.execute("INSERT INTO shorturl VALUES('Ab3-.xyz', ?, ?)", ("/%s.WML?id=%s" % (REPLY, RECIPIENT),
                                                                     int(time.time())))
        db.commit()
        db.close()
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nDomainName=mms.example\n"
                         "MMSAccountingURL=http://127.0.0.1:%d/ok\n" % (cls.port, acct_port))
        # The inbound mail router would turn the report mails into MMS at
        # once; with a file where its work folder belongs it keeps every
        # mail queued, so this test reads them as the fetch wrote them.
        os.makedirs(cls.gw.path("MMSCIN"), exist_ok=True)
        with open(cls.gw.path("MMSCIN", "DECODE"), "w") as f:
            f.write("held for the test\n")
        cls.proc = cls.gw.launch("mmsc")

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        end_processes([cls.acct])
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    def get(self, path, headers=None, method="GET", source="127.0.0.1"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        conn.request(method, path, headers=headers or {})
        r = conn.getresponse()
        body = r.read()
        conn.close()
        return r, body

    def mails(self, folder="MMSCIN"):
        out = []
        for p in sorted(glob.glob(self.gw.path(folder, "*.RFC"))):
            with open(p, "rb") as f:
                out.append(email.message_from_bytes(f.read(), policy=email.policy.compat32))
        return out

    def debug(self):
        return self.gw.read("LOGS", "MMSCDEBUG.LOG")

    def retrieved(self):
        """Today's MMSRETRIEVED count (366 little-endian 32-bit day slots)."""
        counters = glob.glob(self.gw.path("PRIVATE", "STATS", "MMSRETRIEVED-*.CTR"))
        if not counters:
            return 0
        with open(counters[0], "rb") as f:
            return sum(struct.unpack("<366I", f.read()))

    def settled_retrieved(self):
        """The count once an earlier test's fetch, recorded after its answer
        went out, has been counted too."""
        counted = self.retrieved()
        while True:
            time.sleep(1)
            now = self.retrieved()
            if now == counted:
                return counted
            counted = now

    def test_fetch_in_the_recipients_version_marks_accounts_and_reports_once(self):
        counted = self.settled_retrieved()
        url = "http://127.0.0.1:%d/%s.MMS?id=%%2B4790000002" % (self.port, MESSAGE)
        fetched = subprocess.run([sys.executable, CLIENT, "fetch", url], capture_output=True, text=True, timeout=60)
        self.assertEqual(fetched.returncode, 0, fetched.stdout + fetched.stderr)
        lines = [l.split(": ", 1) for l in fetched.stdout.splitlines()]
        shown = {name: value for name, value in lines if name not in ("part", "malformed")}
        self.assertEqual(shown["Message-Type"], "m-retrieve-conf")
        self.assertEqual(shown["MMS-Version"], "1.0")
        codes = [mm1.FIELD.get(n, int(n, 16) if n.startswith("0x") else 0) for n in shown]
        self.assertFalse([c for c in codes if c > 0x98], shown)
        self.assertEqual(len([n for n, _ in lines if n == "part"]), len(enc.split_pdu(self.pdu)[1]), lines)
        # The fetch is recorded once the answer has gone out; the report
        # mail is the last thing it writes.
        self.gw.wait_for(lambda: self.mails(), what="the delivery report")
        self.assertIn("%s=Delivrd" % RECIPIENT, self.gw.read("MMSCDATA", MESSAGE + ".INI"))
        self.assertIn('["Type", "MMSRetrieve"], ["From", "%s"], ["To", "%s"], ["MessageID", "%s"]' % (
            SENDER, "+4790000002", MESSAGE), self.gw.read("accounting.txt"))
        self.assertEqual(self.retrieved(), counted + 1)
        mails = self.mails()
        self.assertEqual(len(mails), 1)
        m = mails[0]
        self.assertEqual(m["X-Mms-Message-Type"], "MM4_delivery_report.REQ")
        self.assertEqual(m["X-MMSC-RCPT-TO"], SENDER)
        self.assertEqual(m["To"], SENDER + "@mms.example")
        self.assertEqual(m["Subject"], "Delivered: Hi")
        # The same again through curl: the octets, and no second report.
        out = subprocess.run(["curl", "-si", url], capture_output=True, timeout=60).stdout
        head, body = out.split(b"\r\n\r\n", 1)
        self.assertIn(b"\r\nContent-Type: application/vnd.wap.mms-message\r\n", head + b"\r\n")
        self.assertIn(b"\r\nContent-Length: %d\r\n" % (len(self.pdu) - self.extra), head + b"\r\n")
        self.assertEqual(len(body), len(self.pdu) - self.extra)
        fields, _ = enc.split_pdu(body)
        self.assertIn((0x8D, b"\x90"), [(c, v) for c, v in fields])
        ct = bytes([enc.FIELD["Content-Type"]])
        self.assertEqual(body[body.index(ct, 20):], self.pdu[self.pdu.index(ct, 20):])
        shown = enc.tshark_view([body])
        if shown is not None:
            self.assertIn("m-retrieve-conf", shown)
            self.assertRegex(shown, r"MMS-Version: 1\.0")
        # Four recipients, each fetching three times at once: four mails.
        threads = [threading.Thread(target=self.get, args=("/%s.MMS?id=%%2B47900000%02d" % (OTHER, 10 + i % 4),))
                   for i in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.gw.wait_for(lambda: len(self.mails()) >= 5, what="four more reports")
        time.sleep(1)
        self.assertEqual(len(self.mails()), 5, self.gw.read("MMSCDATA", OTHER + ".INI") +
                         self.gw.read("accounting.txt") +
                         "".join(l for l in self.debug().splitlines(True) if "RecordMMSRetrieval" in l or
                                 "RetrieveURL" in l or "WriteMM4" in l))

    def test_access(self):
        refused = {}

        def fetch(key, path, source):
            started = time.time()
            r, _ = self.get(path, source=source)
            refused[key] = (r.status, time.time() - started)

        cases = {"other id": ("/%s.MMS?id=%%2B4799999999" % OTHER, "127.0.0.1"),
                 "no id from elsewhere": ("/%s.MMS" % OTHER, "127.0.0.2"),
                 "empty id": ("/%s.MMS?id=" % OTHER, "127.0.0.1")}
        threads = [threading.Thread(target=fetch, args=(k, p, s)) for k, (p, s) in cases.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for key, (status, took) in refused.items():
            self.assertEqual(status, 404, key)
            self.assertGreaterEqual(took, 4.9, key)
        self.assertIn("MSISDN does not match message recipient", self.debug())
        r, body = self.get("/%s.MMS" % OTHER)
        self.assertEqual((r.status, body), (200, self.pdu))
        # The compact form of REPLY for its recipient: 2026-12-16 12h.
        r, _ = self.get("/1ACGCABCDEF03?I4790000002")
        self.assertEqual(r.status, 200)
        self.assertIn("Converted request 1ACGCABCDEF03 to %s.mms?id=+4790000002" % REPLY, self.debug())
        r, body = self.get("/MZ/Ab3-.xyz", headers={"Accept": "text/vnd.wap.wml"})
        self.assertEqual(r.status, 200)
        self.assertIn(b"to +4790000002", body)
        for path in ["/%s.INI" % MESSAGE, "/TEMP/00000001.MMS", "/../MMSC.INI", "/%2e%2e%2fMMSC.INI",
                     "/%s/link.txt" % REPLY, "/MMSC.INI", "/PRIVATE/SHORTURL.DB", "/MZ/unknown"]:
            r, _ = self.get(path)
            self.assertEqual(r.status, 404, path)
        r, body = self.get("/%s/pic.jpg" % REPLY)
        self.assertEqual((r.status, body), (200, enc.JPEG))

    def test_a_drm_message_names_its_boundary_from_its_first_line(self):
        cases = {"song.dm": '; boundary="drm-b0und"', "flat.dm": "", "long.dm": ""}
        for name, params in cases.items():
            r, body = self.get("/%s/%s" % (REPLY, name))
            self.assertEqual(r.status, 200, name)
            self.assertEqual(r.getheader("Content-Type"), "application/vnd.oma.drm.message" + params, name)
            with open(self.gw.path("MMSCDATA", REPLY, name), "rb") as f:
                self.assertEqual(body, f.read(), name)

    def mmsc_log(self):
        out = b""
        for name in glob.glob(self.gw.path("LOGS", "MMSC-*.LOG")):
            with open(name, "rb") as f:
                out += f.read()
        return out

    def test_control_characters_in_the_target_are_missing_and_never_logged(self):
        # Raw bytes on a socket: http.client refuses to send a DEL.
        targets = [b"/%s.MMS?id=%%2B4790000002\x7f" % OTHER.encode(), b"/=\xaf%\xfd\x7f", b"/index%7f.htm",
                   b"/%s.MMS?id=a%%0D%%0AX-Evil:%%20yes" % OTHER.encode()]
        nameless = rb"(?m),MMSRETRIEVE,127\.0\.0\.1,,,,FAILED\r?$"
        before = len(re.findall(nameless, self.mmsc_log()))
        for target in targets:
            with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
                s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                answer = b""
                while chunk := s.recv(4096):
                    answer += chunk
            self.assertTrue(answer.startswith(b"HTTP/1.1 404 Not Found\r\n"), (target, answer[:200]))
        # Each is logged as a failed fetch of no name and no id.
        log = self.mmsc_log()
        self.assertEqual(len(re.findall(nameless, log)), before + len(targets), log[-2000:])
        self.assertNotIn(b"\x7f", log)
        self.assertNotRegex(log, rb"(?m)^X-Evil")

    def test_http(self):
        out = subprocess.run(["curl", "-si", "-r", "0-0", "http://127.0.0.1:%d/%s" % (self.port, TEN)],
                             capture_output=True, timeout=60).stdout
        self.assertIn(b" 206 Partial Content\r\n", out)
        self.assertIn(b"\r\nContent-Range: bytes 0-0/10\r\n", out)
        self.assertTrue(out.endswith(b"\r\n\r\n0"), out)
        out = subprocess.run(["curl", "-si", "-r", "20-", "http://127.0.0.1:%d/%s" % (self.port, TEN)],
                             capture_output=True, timeout=60).stdout
        self.assertIn(b" 416 Requested Range Exceeds File Size\r\n", out)
        self.assertIn(b"\r\nContent-Range: bytes 0-10/10\r\n", out)
        r, _ = self.get("/" + TEN)
        r2, _ = self.get("/" + TEN, headers={"If-Modified-Since": r.getheader("Last-Modified")})
        self.assertEqual(r2.status, 304)
        out = subprocess.run(["curl", "-si", "-z", r.getheader("Last-Modified"),
                              "http://127.0.0.1:%d/%s" % (self.port, TEN)], capture_output=True, timeout=60).stdout
        self.assertIn(b" 304 Not Modified\r\n", out)
        r, _ = self.get("/" + TEN, headers={"If-Modified-Since": "yesterday-ish"})
        self.assertEqual(r.status, 200)
        before = self.gw.read("MMSCDATA", REPLY + ".INI")
        r, body = self.get("/%s.MMS?id=%%2B4790000002" % REPLY, method="HEAD")
        self.assertEqual((r.status, body), (200, b""))
        self.assertEqual(int(r.getheader("Content-Length")), len(self.pdu) - self.extra)
        self.assertEqual(self.gw.read("MMSCDATA", REPLY + ".INI"), before)
        if shutil.which("chromium"):
            shown = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom",
                                    "http://127.0.0.1:%d/%s.WML?id=%%2B4790000002" % (self.port, REPLY)],
                                   capture_output=True, text=True, timeout=120).stdout
            self.assertIn("the HTML view", shown)
        # The id goes into the view escaped.
        r, view = self.get("/%s.WML?id=a%%3Cb" % REPLY, headers={"Accept": "text/vnd.wap.wml"})
        self.assertIn(b"to a&lt;b</p>", view)
        r, page = self.get("/%s.WML?id=a%%3Cx&replytext=hello" % REPLY)
        self.assertEqual(r.getheader("Content-Type"), "text/vnd.wap.wml")
        checked = subprocess.run(["xmllint", "--noout", "-"], input=page, capture_output=True, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn(b'value="a&lt;x"', page)
        self.assertIn(b"Reply Not Sent", page)
        before = len(self.mails())
        r, page = self.get("/%s.WML?id=%%2B4790000002&replytext=thanks%%20a%%20lot" % REPLY)
        self.assertIn(b"Reply Sent", page)
        time.sleep(1)
        replies = [m for m in self.mails() if m["Subject"] == "RE: Hi"]
        self.assertEqual(len(self.mails()), before + 1)
        self.assertEqual(len(replies), 1)
        self.assertEqual(replies[0]["From"], "+4790000002/TYPE=PLMN")
        self.assertEqual(replies[0].get_payload(), "thanks a lot")


class MSISDNHeaderRetrievalTest(unittest.TestCase):
    """MSISDNHeaderRequiredForReceive: the id must also match the number the
    trusted WAP gateway (127.0.0.1 only) puts in X-MSISDN."""

    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.port = free_port()
        pdu, _ = stored_pdu()
        for name, data in {MESSAGE + ".MMS": pdu, MESSAGE + ".INI": record(SENDER, [RECIPIENT], versions={RECIPIENT: "1.3"}).encode()}.items():
            path = cls.gw.path("MMSCDATA", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        cls.pdu = pdu
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nMSISDNHeaderRequiredForReceive=Yes\n"
                         "MSISDNHeader=X-MSISDN\nMSISDNHeaderGateways=127.0.0.1\n" % cls.port)
        cls.proc = cls.gw.launch("mmsc")

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    def get(self, headers, source="127.0.0.1"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        conn.request("GET", "/%s.MMS?id=%%2B4790000002" % MESSAGE, headers=headers)
        r = conn.getresponse()
        body = r.read()
        conn.close()
        return r.status, body

    def test_the_header_must_name_the_recipient(self):
        refused = {}
        cases = {"no header": ({}, "127.0.0.1"),
                 "another number": ({"X-MSISDN": "+4790000003"}, "127.0.0.1"),
                 "not a number": ({"X-MSISDN": "unknown"}, "127.0.0.1"),
                 "untrusted peer": ({"X-MSISDN": "+4790000002"}, "127.0.0.2")}
        threads = [threading.Thread(target=lambda k=k, h=h, src=src: refused.__setitem__(k, self.get(h, src)))
                   for k, (h, src) in cases.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for key, (status, _) in refused.items():
            self.assertEqual(status, 404, key)
        self.assertIn("MSISDN Header required for authentication to allow message delivery", self.gw.read(
            "LOGS", "MMSCDEBUG.LOG"))
        self.assertIn("%s=Pending" % RECIPIENT, self.gw.read("MMSCDATA", MESSAGE + ".INI"))
        status, body = self.get({"X-MSISDN": "+4790000002"})
        self.assertEqual((status, body), (200, self.pdu))


if __name__ == "__main__":
    unittest.main()
