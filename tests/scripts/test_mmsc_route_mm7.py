"""Outbound MM7 routes as a new user sees them: mmsc started for real on a
temporary data folder, a route VASPOUT/<route>/VASP.INI of Protocol MM7
whose Server is the standard-library VASP of tests/peers/mm7_peer.py
(http.server, the SOAP part read with xml.etree, the multipart/related
body with email under policy.strict, digest logins checked with hashlib),
and queue pairs written into VASPQ as the gateway writes them (the .ini
first, the PDU from tests/peers/mms_encoder.py).

- First send: one SubmitReq with To, Cc displayOnly and Bcc, its content
  decoding to the original parts byte for byte, xmllint accepting the SOAP
  part; after 1000 and MessageID "p1" the pair is gone, the MMSC log has
  an OK line per recipient, the route counter counts 2 and Tobrin maps
  "p1" to our id.
- Login: a digest challenge answered once with a digest the peer checks;
  the next message goes with the next nonce count unchallenged; a refused
  resend removes DIGEST.INI and counts a connection failure.
- Codes: 4006 "busy" waits with RetryCount 1 and the error text; 3003
  writes MaxRecips=1 and the next pass sends one recipient a request; 2007
  writes a "Rejected" report into MMSCIN; 4004 beside a MessageID refuses;
  two messages share one connection until an HTTP/1.0 answer closes it.
- TLS: an https Server is reached with TLS; a certificate that does not
  name the host is refused (no request reaches the peer, a connection
  failure is logged) unless the route says VerifyServerCertificate=No.
- Reports: a queued m-delivery-ind goes out as a DeliveryReportReq
  (text/xml) with MMStatus Retrieved; with the REL-5-MM7-1-1 schema the id
  is escaped and the numbers lose their '+'.
"""
import configparser
import datetime
import glob
import os
import re
import shutil
import sqlite3
import ssl
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_mmsc_mm1 import Centre  # noqa: E402
from vantrel_harness import free_port  # noqa: E402
from vasp_queue_pairs import pair_gone, wait_until, write_queue_pair  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mm7_peer  # noqa: E402

SCHEMA_BASE = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/"
OUR_ID = "20240131/07/0A1B2C3D"
JPEG = bytes(range(256)) * 8  # any bytes: the route carries them as they are


class MM7RouteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Failed messages and resting routes are tried again after a second.
        cls.c = Centre("RetryDelay=1\nInitRetryDelayMax=1\nInitRetryDelay=1\n")
        cls.peers = {}
        # The inbound mail router would take the report mails on at once;
        # with a file where its work folder belongs it leaves them queued.
        os.makedirs(cls.c.gw.path("MMSCIN"), exist_ok=True)
        with open(cls.c.gw.path("MMSCIN", "DECODE"), "w") as f:
            f.write("held for the test\n")
        # Two certificates, both trusted through PRIVATE/CACERTS.PEM: one
        # naming 127.0.0.1, one naming another host.
        cls.certs = {}
        for name, san in (("good", "IP:127.0.0.1"), ("other", "DNS:other.example")):
            key, cert = cls.c.gw.path(name + ".key"), cls.c.gw.path(name + ".pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=" + name, "-addext", "subjectAltName=" + san, "-keyout", key, "-out", cert],
                           check=True, capture_output=True)
            cls.certs[name] = (cert, key)
        with open(cls.c.gw.path("PRIVATE", "CACERTS.PEM"), "w") as out:
            for cert, _ in cls.certs.values():
                with open(cert) as f:
                    out.write(f.read())
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            p.close()
        cls.c.stop()

    # ---- helpers

    def route(self, name, extra="", script=(), cert=None):
        """A route of its own with a peer of its own (over TLS with cert)."""
        port = free_port()
        tls = None
        if cert:
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(*self.certs[cert])
        peer = mm7_peer.VASPServer(port, script, tls=tls)
        self.peers[name] = peer
        folder = self.c.gw.path("VASPOUT", name)
        os.makedirs(folder, exist_ok=True)
        scheme = "https://" if cert else ""
        with open(os.path.join(folder, "VASP.INI"), "w", newline="") as f:
            f.write(("[VASP]\nProtocol=MM7\nServer=%s127.0.0.1:%d/mm7\nUserName=vasp\nPassword=secret\n%s" %
                     (scheme, port, extra)).replace("\n", "\r\n"))
        return peer

    def queue(self, name, pdu, recipients, route, sender="+4790000001", message_id=OUR_ID + "@mmsc.example"):
        return write_queue_pair(self.c, name, pdu, recipients, route, sender, message_id)

    def gone(self, base):
        return pair_gone(base)

    def record(self, base):
        c = configparser.ConfigParser(strict=False, interpolation=None)
        c.optionxform = str
        c.read(base + ".ini")
        return c

    def requests_of(self, peer, n):
        self.assertTrue(wait_until(lambda: len(peer.requests()) >= n), "the peer got %d requests" % len(peer.requests()))
        return peer.requests()

    @staticmethod
    def count(path):
        """The sum of a counter file's 366 little-endian day counts."""
        if not os.path.exists(path):
            return 0
        with open(path, "rb") as f:
            data = f.read()
        return sum(struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4]))

    def lint(self, xml):
        path = self.c.gw.path("soap.xml")
        with open(path, "wb") as f:
            f.write(xml)
        r = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        return r.returncode, r.stderr

    def message(self, to=("+4790000002",), cc=("+4790000009",)):
        parts = [("text/plain", "Hello from the centre".encode(), "hello.txt"), ("image/jpeg", JPEG, "photo.jpg")]
        return mm1.send_req(to=list(to), cc=list(cc), subject="Route test", sender="+4790000001/TYPE=PLMN",
                            parts=parts), parts

    # ---- route and first send

    def test_first_send(self):
        peer = self.route("r1", script=[{"status": "1000", "message_id": "p1"}])
        pdu, parts = self.message()
        base = self.queue("A", pdu, ["+4790000002", "+4790000003"], "r1")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        got = peer.requests()
        self.assertEqual(len(got), 1)
        req = got[0]
        self.assertEqual(req.kind(), "SubmitReq")
        self.assertEqual(req.recipients(), [("To", "Number", "+4790000002", False), ("Cc", "Number", "+4790000009", True),
                                            ("Bcc", "Number", "+4790000003", False)])
        self.assertEqual(self.lint(req.soap), (0, ""))
        self.assertEqual(req.content_parts(), [p[1] for p in parts])
        self.assertEqual(req.head["authorization"], mm7_peer.basic("vasp", "secret"))
        self.assertEqual(req.element("Subject"), "Route test")
        # The debug log shows the request head, never its credentials.
        debug = self.c.debug()
        self.assertIn("Authorization: ****", debug)
        self.assertNotIn(mm7_peer.basic("vasp", "secret").split()[1], debug)

        log = wait_until(lambda: self.c.mmsc_log() if self.c.mmsc_log().count("MMSOUT,VASP:r1,") >= 2 else "")
        for number in ("+4790000002", "+4790000003"):
            self.assertRegex(log, r"MMSOUT,VASP:r1,\+4790000001[^,\n]*,%s,OK," % re.escape(number))
        year = datetime.datetime.now().year
        counter = self.c.gw.path("PRIVATE", "MMSCROUTE--r1-%d.CTR" % year)
        self.assertEqual(wait_until(lambda: self.count(counter) == 2 and 2), 2, counter)
        db = sqlite3.connect(self.c.gw.path("PRIVATE", "MMSIDS.DB"))
        row = db.execute("SELECT local FROM mmsremote WHERE remote = 'p1'").fetchone()
        db.close()
        self.assertEqual(row, (OUR_ID + "@mmsc.example",))

    # ---- login

    def test_digest_login(self):
        peer = self.route("r2", script=[{"challenge": True}, {"message_id": "q1"}, {"message_id": "q2"},
                                        {"challenge": True}, {"challenge": True}])
        pdu, _ = self.message(cc=())
        b1 = self.queue("B1", pdu, ["+4790000002"], "r2")
        self.assertTrue(wait_until(lambda: self.gone(b1)))
        got = peer.requests()
        self.assertEqual(len(got), 2)
        self.assertTrue(got[0].head["authorization"].startswith("Basic "))
        self.assertTrue(got[1].digest_ok, got[1].head.get("authorization"))
        self.assertEqual(got[0].body, got[1].body)
        digest_ini = self.c.gw.path("VASPOUT", "r2", "DIGEST.INI")
        self.assertTrue(os.path.exists(digest_ini))

        b2 = self.queue("B2", pdu, ["+4790000002"], "r2")
        self.assertTrue(wait_until(lambda: self.gone(b2)))
        third = peer.requests()[2]
        self.assertTrue(third.digest_ok)
        self.assertEqual(mm7_peer.digest_params(third.head["authorization"])["nc"], "00000002")

        # Challenged again and refused after the resend: the stored challenge goes.
        b3 = self.queue("B3", pdu, ["+4790000002"], "r2")
        self.assertTrue(wait_until(lambda: not os.path.exists(digest_ini)))
        self.assertTrue(wait_until(lambda: "Retry Pending - MM7 - got authorization failure" in self.c.mmsc_log()))
        self.assertTrue(os.path.exists(b3 + ".mms"))

    # ---- codes

    def test_status_codes(self):
        peer = self.route("r3", script=[{"status": "4006", "status_text": "busy"}])
        pdu, _ = self.message(cc=())
        c1 = self.queue("C1", pdu, ["+4790000002"], "r3")
        self.assertTrue(wait_until(lambda: self.record(c1).get("Routing", "RetryCount", fallback="") == "1"))
        self.assertEqual(self.record(c1)["Routing"]["LastErrorInfo"],
                         'MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText="busy"')
        peer.add({"status": "1000"})
        self.assertTrue(wait_until(lambda: self.gone(c1)))

        # 3003: one recipient a request from then on.
        seen = len(peer.requests())
        peer.add({"status": "3003"}, {"status": "1000"}, {"status": "1000"})
        c2 = self.queue("C2", pdu, ["+4790000002", "+4790000003"], "r3")
        self.assertTrue(wait_until(lambda: self.gone(c2)))
        with open(self.c.gw.path("VASPOUT", "r3", "VASP.INI")) as f:
            self.assertIn("MaxRecips=1", f.read())
        got = peer.requests()[seen:]
        sent = [[r for r in g.recipients() if not r[3]] for g in got]
        self.assertEqual([len(r) for r in sent], [2, 1, 1])

        # 2007: refused, a "Rejected" report to the sender.
        peer.add({"status": "2007"})
        c3 = self.queue("C3", pdu, ["+4790000002"], "r3")
        self.assertTrue(wait_until(lambda: self.gone(c3)))
        def rejected():
            out = []
            for name in glob.glob(self.c.gw.path("MMSCIN", "*.RFC")):
                with open(name, errors="replace") as f:
                    text = f.read()
                if "Rejected" in text:
                    out.append(text)
            return out
        reports = wait_until(rejected)
        self.assertEqual(len(reports), 1)
        self.assertIn("+4790000002", reports[0])

        # 4004 beside a MessageID: refused, not delivered.
        peer.add({"status": "4004", "message_id": "nope"})
        c4 = self.queue("C4", pdu, ["+4790000004"], "r3")
        self.assertTrue(wait_until(lambda: self.gone(c4)))
        log = wait_until(lambda: self.c.mmsc_log() if "+4790000004,FAILED - MM7 returned StatusCode=4004"
                         in self.c.mmsc_log() else "")
        self.assertTrue(log)
        self.assertNotRegex(log, r"MMSOUT,VASP:r3,[^\n]*\+4790000004,OK")

    def test_kept_connection(self):
        peer = self.route("r5", script=[{"status": "1000"}, {"status": "1000", "http10": True}, {"status": "1000"}])
        pdu, _ = self.message(cc=())
        for name in ("D1", "D2", "D3"):
            base = self.queue(name, pdu, ["+4790000002"], "r5")
            self.assertTrue(wait_until(lambda: self.gone(base)))
        got = peer.requests()
        self.assertEqual([g.connection for g in got], [1, 1, 2])

    # ---- TLS

    def test_tls_checks_the_host_name(self):
        good = self.route("t1", cert="good")
        pdu, _ = self.message(cc=())
        base = self.queue("T1", pdu, ["+4790000002"], "t1")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-2000:])
        self.assertEqual(len(good.requests()), 1)

        other = self.route("t2", cert="other")
        base = self.queue("T2", pdu, ["+4790000005"], "t2")
        self.assertTrue(wait_until(lambda: "+4790000005,Retry Pending - MM7 - unable to negotiate SSL/TLS connection "
                                   "with server 127.0.0.1:%d" % other.port in self.c.mmsc_log()))
        self.assertEqual(other.requests(), [])
        self.assertTrue(os.path.exists(base + ".mms"))

        unchecked = self.route("t3", "VerifyServerCertificate=No\n", cert="other")
        base = self.queue("T3", pdu, ["+4790000002"], "t3")
        self.assertTrue(wait_until(lambda: self.gone(base)))
        self.assertEqual(len(unchecked.requests()), 1)

    # ---- reports and schemas

    def test_delivery_report_with_escaped_ids(self):
        peer = self.route("r4", "MM7Schema=%sREL-5-MM7-1-1\n" % SCHEMA_BASE)
        report = mm1.delivery_ind(OUR_ID + "@mmsc.example", "+4790000001/TYPE=PLMN", status=0x81)
        base = self.queue("E1", report, ["+4790000002"], "r4", message_id=OUR_ID)
        self.assertTrue(wait_until(lambda: self.gone(base)))
        req = self.requests_of(peer, 1)[0]
        self.assertEqual(req.kind(), "DeliveryReportReq")
        self.assertTrue(req.head["content-type"].startswith("text/xml"))
        self.assertEqual(req.element("MMStatus"), "Retrieved")
        self.assertEqual(req.element("MessageID"), "20240131-x2Fx-07-x2Fx-0A1B2C3D")
        self.assertEqual(req.element("Number"), "4790000001")
        self.assertEqual(self.lint(req.soap), (0, ""))
        self.assertTrue(wait_until(lambda: "MMSOUT-DeliveryReport,VASP:r4," in self.c.mmsc_log()))


if __name__ == "__main__":
    if not shutil.which("xmllint"):
        print("xmllint (Debian libxml2-utils) is not installed")
        sys.exit(77)
    unittest.main()
