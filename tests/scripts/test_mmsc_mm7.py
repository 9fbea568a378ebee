"""The MM7 server of mmsc as a service provider meets it: mmsc started on a
temporary data folder, a provider account made with vantrel-accounts, and
the standard-library VASP of tests/peers/mm7_peer.py posting to /mm7.

- A REL-5-MM7-1-2 SubmitReq (To, Cc, a display-only Bcc, a UTF-8 subject
  with an entity, SMIL + 30 KB JPEG + text) is answered 1000 with the
  store's id; the stored .MMS (tshark -V) holds To, Cc, the subject and the
  multipart type, the JPEG byte for byte; the SMS notification queued for
  the gateway under MMSQ__ decodes as m-notification-ind.
- Logins: a wrong or case-changed password gets 401 (held clients with
  Retry-After), /mm7/acme=pw works and the debug log masks it, the
  client's own address as an account without password; MM7SSLRequired
  refuses plain HTTP with 403, curl -k over WebPortSSL passes.
- Two SubmitReqs and a 401 on one HTTP/1.1 connection; GET, no recipients,
  the MultiMedia dialect and the PAP form.
- xmllint --noout accepts every answer document."""
import glob
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import BIN, Gateway, free_port, stop  # noqa: E402
import mm7_peer as peer  # noqa: E402
import mms_encoder  # noqa: E402

JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes((i * 37 + 11) & 0xFF for i in range(30 * 1024)) + b"\xff\xd9"
ID_RE = r"^(\d{8}/\d{2}/[0-9A-F]{8})@mmsc\.example$"


class MM7ServerTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.procs = []
        self.port = free_port()
        self.bodies = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                rc, err = stop(p)
                self.assertEqual(rc, 0, err[-2000:])
        self.gw.cleanup()

    def launch(self, extra=""):
        self.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nHostName=mmsc.example\n"
                                      "MMSNotificationNoSubject=Yes\nMMSNotificationNoSender=Yes\n%s"
                          % (self.port, extra))
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        self.procs.append(self.gw.launch("mmsc"))

    def add_account(self, name, password, *flags):
        r = subprocess.run([os.path.join(BIN, "vantrel-accounts"), "vasp-add", name, "--mm7"] + list(flags),
                           input=password + "\n", env=self.gw.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

    def debug(self):
        return self.gw.read("LOGS", "MMSCDEBUG.LOG")

    def submit(self, conn=None, auth=peer.basic("acme", "pw"), path="/mm7", keep=False, **kw):
        env = peer.submit_req(**kw)
        ct, body = peer.soap_with_attachment(env, peer.message_content(JPEG))
        status, headers, data, conn = peer.post(self.port, body, ct, auth=auth, path=path, conn=conn, keep=keep)
        if data.startswith(b"<?xml"):
            self.bodies.append(data)
        return status, headers, data, conn

    def assert_xml_valid(self):
        if not shutil.which("xmllint"):
            return
        for b in self.bodies:
            r = subprocess.run(["xmllint", "--noout", "-"], input=b, capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr.decode() + b.decode(errors="replace"))

    def notification_pushes(self):
        """The WSP pushes of the SMS notifications under Q/MMSQ__, joined
        from their segments, by phone number."""
        segments = {}
        for f in glob.glob(self.gw.path("Q", "MMSQ__", "*.req")) + glob.glob(self.gw.path("Q", "MMSQ__", "*", "*.req")):
            text = open(f, errors="replace").read()
            number = re.search(r"PhoneNumber=(\S+)", text).group(1)
            udh = re.search(r"UDH=([0-9A-F]+)", text).group(1)
            data = re.search(r"Data=([0-9A-F]+)", text).group(1)
            segments.setdefault(number, []).append((udh[-2:], data))
        return {n: bytes.fromhex("".join(d for _, d in sorted(s))) for n, s in segments.items()}

    def test_submission_is_stored_and_notified(self):
        self.add_account("acme", "pw")
        self.launch()
        status, headers, data, _ = self.submit(to=["+4790000002"], cc=["+4790000003"],
                                               bcc=[("hidden@example.org", True)], subject="H\u00e9llo & co")
        self.assertEqual(status, 200, data)
        rsp = peer.parse(data)
        self.assertEqual(rsp["StatusCode"], "1000", data)
        self.assertIn("SubmitRsp", rsp)
        m = re.match(ID_RE, rsp["MessageID"])
        self.assertTrue(m, rsp["MessageID"])
        local = m.group(1)
        mms = self.gw.path("MMSCDATA", local + ".MMS")
        self.assertTrue(os.path.exists(mms))
        self.assertTrue(os.path.exists(self.gw.path("MMSCDATA", local + ".INI")))
        with open(mms, "rb") as f:
            pdu = f.read()
        self.assertIn(JPEG, pdu)
        # The subject as an encoded string: utf-8 (106) and the text.
        self.assertIn(b"\x96\x0d\xeaH\xc3\xa9llo & co\x00", pdu)
        shown = mms_encoder.tshark_view([pdu])
        if shown is not None:
            for line in ("To: +4790000002/TYPE=PLMN", "Cc: +4790000003/TYPE=PLMN", "llo & co",
                         "application/vnd.wap.multipart.related"):
                self.assertIn(line, shown)
            self.assertNotIn("hidden@example.org", shown)
        pushes = self.notification_pushes()
        self.assertEqual(sorted(pushes), ["+4790000002", "+4790000003"])
        shown = mms_encoder.tshark_frames(list(pushes.values()))
        if shown is not None:
            self.assertEqual(shown.count("X-Mms-Message-Type: m-notification-ind"), 2, shown[:3000])
            self.assertIn(local + ".MMS", shown)
        self.assert_xml_valid()

    def test_logins(self):
        self.add_account("acme", "pw")
        self.launch()
        for password in ("wrong", "PW"):
            status, headers, data, _ = self.submit(to=["+4790000002"], auth=peer.basic("acme", password))
            self.assertEqual(status, 401, data)
            self.assertEqual(headers["www-authenticate"], "Basic realm=MM7")
            self.assertEqual(len(data), int(headers["content-length"]))
        # The second guess came while the address was held.
        self.assertIn("retry-after", headers)
        time.sleep(int(headers["retry-after"]) + 0.2)
        status, _, data, _ = self.submit(to=["+4790000002"], auth=None, path="/mm7/acme=pw")
        self.assertEqual(status, 200, data)
        self.assertEqual(peer.parse(data)["StatusCode"], "1000")
        log = self.debug()
        self.assertIn("/mm7/acme=****", log)
        self.assertNotIn("acme=pw", log)
        # Without credentials the client's own address may be an account.
        status, _, data, _ = self.submit(to=["+4790000002"], auth=None)
        self.assertEqual(status, 401)
        self.add_account("127.0.0.1", "")
        status, _, data, _ = self.submit(to=["+4790000002"], auth=None)
        self.assertEqual((status, peer.parse(data)["StatusCode"]), (200, "1000"), data)
        self.assert_xml_valid()

    def test_tls_required(self):
        self.add_account("acme", "pw")
        private = self.gw.path("PRIVATE")
        os.makedirs(private, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", os.path.join(private, "SSLKEY.PEM"),
                        "-out", os.path.join(private, "SSLCERT.PEM")], check=True, capture_output=True)
        tls = free_port()
        self.launch("WebPortSSL=%d\nMM7SSLRequired=Yes\n" % tls)
        self.gw.wait_for(lambda: "started on SSL/TLS port number %d" % tls in self.debug(), what="TLS listener")
        status, _, data, _ = self.submit(to=["+4790000002"])
        self.assertEqual(status, 403)
        self.assertIn(b"SSL/TLS is required for MM7 connections", data)
        env = peer.submit_req(to=["+4790000002"])
        ct, body = peer.soap_with_attachment(env, peer.message_content(JPEG))
        req = os.path.join(self.gw.home, "req.bin")
        with open(req, "wb") as f:
            f.write(body)
        r = subprocess.run(["curl", "-sk", "--max-time", "30", "-u", "acme:pw", "-H", "Content-Type: " + ct,
                            "--data-binary", "@" + req, "https://127.0.0.1:%d/mm7" % tls],
                           capture_output=True, timeout=60)
        self.assertEqual(peer.parse(r.stdout)["StatusCode"], "1000", r.stdout)

    def test_one_connection_dialects_and_errors(self):
        self.add_account("acme", "pw")
        self.launch()
        status1, _, data1, conn = self.submit(to=["+4790000002"], tid="first", keep=True)
        local = conn.sock.getsockname()
        status2, h2, data2, conn = self.submit(conn=conn, to=["+4790000002"], auth=peer.basic("acme", "nope"), keep=True)
        time.sleep(int(h2.get("retry-after", "1")) + 0.2)
        status3, _, data3, conn = self.submit(conn=conn, to=["+4790000002"], tid="third", keep=True)
        self.assertEqual((status1, status2, status3), (200, 401, 200), data3)
        self.assertEqual(peer.parse(data3)["TransactionID"], "third")
        self.assertEqual(conn.sock.getsockname(), local)  # all three on one connection
        conn.close()
        # No recipients: a fault whose detail holds RSErrorRsp 4003.
        status, _, data, _ = self.submit()
        self.assertEqual(status, 500)
        rsp = peer.parse(data)
        self.assertEqual((rsp["faultcode"], rsp["StatusCode"], rsp["Details"]), ("env:Client", "4003", "No valid recipients"))
        self.assertIn("RSErrorRsp", rsp)
        status, _, data, _ = peer.post(self.port, None, None, auth=peer.basic("acme", "pw"), method="GET")
        self.bodies.append(data)
        self.assertEqual(status, 500)
        self.assertEqual(peer.parse(data)["Details"], "HTTP GET not supported on MM7 interface")
        # The MultiMedia dialect.
        status, _, data, _ = self.submit(to=["+4790000002"], element="MultiMediaSubmit")
        rsp = peer.parse(data)
        self.assertEqual((status, rsp["Request-Status"]), (200, "1000"), data)
        self.assertIn("MultiMediaSubmitResponse", rsp)
        self.assertRegex(rsp["Message-ID"], ID_RE)
        self.assert_xml_valid()

    def test_pap_form(self):
        self.add_account("acme", "pw")
        self.launch()
        control = ('<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 2.0//EN" '
                   '"http://www.wapforum.org/DTD/pap_2.0.dtd">\r\n<pap>\r\n'
                   '<push-message push-id="p&amp;1" deliver-before-timestamp="2099-01-01T00:00:00Z">\r\n'
                   '<address address-value="WAPPUSH=+4790000002/TYPE=PLMN@ppg.example"/>\r\n'
                   '</push-message>\r\n</pap>\r\n')
        for mtype, code in (("m-send-req", "1000"), ("m-notification-ind", "2000")):
            body = ("--b1\r\nContent-Type: application/xml\r\n\r\n" + control + "\r\n--b1\r\n"
                    "Content-Type: text/plain\r\nX-Mms-Message-Type: " + mtype + "\r\nFrom: +4790000001\r\n"
                    "Subject: pap\r\n\r\nhello\r\n--b1--\r\n").encode()
            status, headers, data, _ = peer.post(self.port, body, 'multipart/related; boundary="b1"',
                                                 auth=peer.basic("acme", "pw"))
            self.bodies.append(data)
            self.assertEqual(status, 202, data)
            self.assertEqual(headers["content-type"], "application/xml")
            rsp = peer.parse(data)
            self.assertEqual(rsp["attrs:response-result"]["code"], code, data)
            self.assertEqual(rsp["attrs:push-response"]["push-id"], "p&1")
        self.assert_xml_valid()


if __name__ == "__main__":
    unittest.main()
