"""The PAP push interface as a push initiator uses it: a multipart/related
POST to /PAP with a PAP control document and an SI document is answered
202 with push-response code 1001 and queues the compiled push as binary
SMS; a 200-byte push goes as two segments; malformed requests get the
badmessage-response code 2000 with their reason and queue nothing."""
import glob
import http.client
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, read, stop_checked  # noqa: E402
from test_wap_push import record_fields, wbxml_to_xml  # noqa: E402

CONTROL = ('<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 1.0//EN" '
           '"http://www.wapforum.org/DTD/pap_1.0.dtd">\r\n<pap>\r\n<push-message push-id="%s">\r\n'
           '<address address-value="WAPPUSH=+447700900123/TYPE=PLMN@ppg.example"/>\r\n</push-message>\r\n</pap>')
SI = ('<?xml version="1.0"?>\r\n<!DOCTYPE si PUBLIC "-//WAPFORUM//DTD SI 1.0//EN" '
      '"http://www.wapforum.org/DTD/si.dtd">\r\n<si><indication href="http://www.example.com/news">Hi</indication></si>')


def multipart(control, content_headers, content):
    return ("--xyz\r\nContent-Type: application/xml\r\n\r\n" + control + "\r\n--xyz\r\n" + content_headers +
            "\r\n").encode() + content + b"\r\n--xyz--\r\n"


class PapPushTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n")
        self.proc = self.gw.launch()

    def tearDown(self):
        stop_checked(self, self.proc)
        self.gw.cleanup()

    def post(self, body, ctype="multipart/related; boundary=xyz; type=\"application/xml\""):
        c = http.client.HTTPConnection("127.0.0.1", self.gw.web_port, timeout=30)
        c.request("POST", "/PAP", body=body, headers={"Content-Type": ctype})
        r = c.getresponse()
        text = r.read().decode("utf-8", "replace")
        c.close()
        return r.status, text

    def queued(self):
        return sorted(glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True))

    def test_si_push_is_accepted_and_queued(self):
        status, text = self.post(multipart(CONTROL % "push-<1>", "Content-Type: text/vnd.wap.si\r\n", SI.encode()))
        self.assertEqual(status, 202, text)
        self.assertIn('<push-response push-id="push-&lt;1&gt;">', text)
        self.assertIn('<response-result code="1001"/>', text)
        self.assertIn('<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 1.0//EN"', text)
        files = self.queued()
        self.assertEqual(len(files), 1)
        rec = record_fields(read(files[0]))
        self.assertEqual((rec["PhoneNumber"], rec["UDH"], rec["Binary"]), ("+447700900123", "0605040B8423F0", "1"))
        pdu = bytes.fromhex(rec["Data"])
        self.assertEqual(pdu[1:4], bytes([0x06, 0x01, 0xAE]))  # application/vnd.wap.sic, 0x2E
        self.assertIn('<indication href="http://www.example.com/news">Hi</indication>', wbxml_to_xml(pdu[4:]))

        # A 200-byte push: 128 and 72 bytes behind the concatenation header.
        body = bytes(range(256))[:196]
        status, text = self.post(multipart(CONTROL % "p2", "Content-Type: application/vnd.wap.sic\r\n"
                                           "Content-length: 196\r\n", body))
        self.assertEqual(status, 202, text)
        segs = sorted(f for f in self.queued() if "SAR-" in f)
        self.assertEqual(len(segs), 2)
        recs = [record_fields(read(f)) for f in segs]
        self.assertEqual([len(r["Data"]) // 2 for r in recs], [128, 72])
        self.assertTrue(all(re.fullmatch(r"0B05040B8423F00003[0-9A-F]{2}020%d" % (k + 1), r["UDH"])
                            for k, r in enumerate(recs)), recs)
        self.assertEqual(bytes.fromhex(recs[0]["Data"] + recs[1]["Data"])[4:], body)

    def test_bad_requests_get_badmessage_responses(self):
        good = multipart(CONTROL % "x", "Content-Type: text/vnd.wap.si\r\n", SI.encode())
        cases = [
            (good, "application/xml",
             "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"),
            (good, "multipart/related", "Multipart MIME boundary invalid or missing"),
            (good[:good.rfind(b"--xyz--")], None, "Closing MIME boundary for push content part not found"),
            (multipart("<pap><push-message/></pap>", "Content-Type: text/plain\r\n", b"x"), None,
             "No valid push recipients"),
            (multipart(CONTROL % "x", "Content-Type: text/vnd.wap.si\r\n", b"<nothing/>"), None,
             "XML Content Not Recognised"),
        ]
        for body, ctype, reason in cases:
            status, text = self.post(body, ctype) if ctype else self.post(body)
            self.assertEqual(status, 200, text)
            self.assertIn('<badmessage-response code="2000" desc="%s"/>' % reason, text)
        self.assertEqual(self.queued(), [])


if __name__ == "__main__":
    unittest.main()
