"""The PAP push interface as a push initiator uses it: a multipart/related
POST to /PAP with a PAP control document and an SI document is answered
202 with push-response code 1001 and queues the compiled push as binary
SMS; a 200-byte push goes as two segments; malformed requests get the
badmessage-response code 2000 with their reason and queue nothing; the
initiator's SEC, MAC and push headers reach the PDU; an address that is an
IP address gets one datagram; a user over quota gets code 2000 and nothing
is queued; an address that is neither a phone number nor an IP address gets
code 2002 and nothing is queued; a document too large is refused unread."""
import base64
import glob
import http.client
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, read, stop_checked  # noqa: E402
from test_wap_push import receive_push, record_fields, tshark_wsp, wbxml_to_xml  # noqa: E402

CONTROL = ('<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 1.0//EN" '
           '"http://www.wapforum.org/DTD/pap_1.0.dtd">\r\n<pap>\r\n<push-message push-id="%s">\r\n'
           '%s</push-message>\r\n</pap>')
ADDRESS = '<address address-value="WAPPUSH=%s@ppg.example"/>\r\n'
PHONE = ADDRESS % "+447700900123/TYPE=PLMN"


def control(push_id, *addresses):
    return CONTROL % (push_id, "".join(addresses or (PHONE,)))
SI = ('<?xml version="1.0"?>\r\n<!DOCTYPE si PUBLIC "-//WAPFORUM//DTD SI 1.0//EN" '
      '"http://www.wapforum.org/DTD/si.dtd">\r\n<si><indication href="http://www.example.com/news">Hi</indication></si>')


def multipart(control, content_headers, content):
    return ("--xyz\r\nContent-Type: application/xml\r\n\r\n" + control + "\r\n--xyz\r\n" + content_headers +
            "\r\n").encode() + content + b"\r\n--xyz--\r\n"


class PapPushTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.proc = None

    def start(self, ini=""):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n" + ini)
        self.proc = self.gw.launch()

    def tearDown(self):
        stop_checked(self, self.proc)
        self.gw.cleanup()

    def post(self, body, ctype="multipart/related; boundary=xyz; type=\"application/xml\"", path="/PAP", auth=None):
        c = http.client.HTTPConnection("127.0.0.1", self.gw.web_port, timeout=30)
        headers = {"Content-Type": ctype}
        if auth:
            headers["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
        c.request("POST", path, body=body, headers=headers)
        r = c.getresponse()
        text = r.read().decode("utf-8", "replace")
        c.close()
        return r.status, text

    def queued(self):
        return sorted(glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True))

    def test_si_push_is_accepted_and_queued(self):
        self.start()
        status, text = self.post(multipart(control("push-<1>"), "Content-Type: text/vnd.wap.si\r\n", SI.encode()))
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
        status, text = self.post(multipart(control("p2"), "Content-Type: application/vnd.wap.sic\r\n"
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
        self.start()
        good = multipart(control("x"), "Content-Type: text/vnd.wap.si\r\n", SI.encode())
        cases = [
            (good, "application/xml",
             "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"),
            (good, "multipart/related", "Multipart MIME boundary invalid or missing"),
            (good[:good.rfind(b"--xyz--")], None, "Closing MIME boundary for push content part not found"),
            (multipart("<pap><push-message/></pap>", "Content-Type: text/plain\r\n", b"x"), None,
             "No valid push recipients"),
            (multipart(control("x"), "Content-Type: text/vnd.wap.si\r\n", b"<nothing/>"), None,
             "XML Content Not Recognised"),
        ]
        for body, ctype, reason in cases:
            status, text = self.post(body, ctype) if ctype else self.post(body)
            self.assertEqual(status, 200, text)
            self.assertIn('<badmessage-response code="2000" desc="%s"/>' % reason, text)
        self.assertEqual(self.queued(), [])

    def test_security_headers_route_and_address_recipient(self):
        self.start()
        # SEC and MAC as the initiator computed them, the application id by
        # name, the initiator URI and the push flag; a route no connection
        # carries is used all the same, with a debug line.
        body = bytes.fromhex("030B6A00450101")
        headers = ("Content-Type: application/vnd.wap.connectivity-wbxml; SEC=USERPIN; MAC=\"ABCD\"\r\n"
                   "X-Wap-Application-ID: x-wap-application:mms.ua\r\n"
                   "X-Wap-Initiator-URI: http://init.example/\r\nPush-flag: 1\r\nContent-length: 7\r\n")
        status, text = self.post(multipart(control("s1"), headers, body), path="/PAP?SMSCRoute=nowhere")
        self.assertEqual(status, 202, text)
        (f,) = self.queued()
        rec = record_fields(read(f))
        self.assertEqual(rec.get("SMSCRoute"), "nowhere")
        pdu = bytes.fromhex(rec["Data"])
        type_field = bytes.fromhex("09B6 9181 92") + b"ABCD\0"
        push_headers = bytes.fromhex("AF84 B1") + b"http://init.example/\0" + bytes.fromhex("B481")
        self.assertEqual(pdu[1:], bytes([0x06, len(type_field) + len(push_headers)]) + type_field + push_headers + body)
        shown = tshark_wsp(pdu)
        self.assertIn("application/vnd.wap.connectivity-wbxml", shown)
        self.assertIn("http://init.example/", shown)
        self.assertIn("Unknown smscRoute=nowhere", self.gw.read("LOGS", "SMSDEBUG.LOG"))

        # An address that is an IP address: one datagram from port 9200 to
        # 2948, no queue file; the phone number beside it is queued.
        (status, text), got, (host, port) = receive_push(
            self, lambda: self.post(multipart(control("ip", ADDRESS % "127.0.0.1/TYPE=IPv4", PHONE),
                                              "Content-Type: text/vnd.wap.si\r\n", SI.encode())))
        self.assertEqual(status, 202, text)
        self.assertEqual((host, port), ("127.0.0.1", 9200))
        files = [x for x in self.queued() if x != f]
        self.assertEqual(len(files), 1)
        self.assertEqual(record_fields(read(files[0]))["PhoneNumber"], "+447700900123")
        self.assertEqual(got[1:], bytes.fromhex(record_fields(read(files[0]))["Data"])[1:])

    def test_user_over_quota_queues_nothing(self):
        self.gw.run_tool("vantrel-accounts", "add", "dora", "--password", "Pw-1", check=True)
        self.start("WebAuth=Yes\nDefaultMsgLimitPerDay=1\nDefaultMsgLimitPerMonth=100\n")
        two = control("q", PHONE, ADDRESS % "+447700900124")
        status, text = self.post(multipart(two, "Content-Type: text/vnd.wap.si\r\n", SI.encode()), auth="dora:Pw-1")
        self.assertEqual(status, 200, text)
        self.assertRegex(text, r'<badmessage-response code="2000" desc="[^"]*quota[^"]*"/>')
        self.assertEqual(self.queued(), [])
        # One recipient is within the quota.
        status, text = self.post(multipart(control("q1"), "Content-Type: text/vnd.wap.si\r\n", SI.encode()),
                                 auth="dora:Pw-1")
        self.assertEqual(status, 202, text)
        self.assertEqual(len(self.queued()), 1)

    def test_bad_addresses_and_large_documents_are_refused_unqueued(self):
        self.start()
        # An address that is no phone number or IP address refuses the push
        # with the address error code, also beside a good one.
        for bad in ("../../x", "9" * 9000, "+4790/../../Q"):
            status, text = self.post(multipart(control("a1", PHONE, ADDRESS % bad),
                                               "Content-Type: text/vnd.wap.si\r\n", SI.encode()))
            self.assertEqual(status, 200, text)
            self.assertIn('<push-response push-id="a1">', text)
            self.assertRegex(text, r'<response-result code="2002" desc="Address Error: [^"]{1,70}"/>')
        self.assertEqual(self.queued(), [])
        # A document announced at 30 MB is refused before its body is read:
        # the reply comes while the client has sent only its first bytes.
        s = socket.create_connection(("127.0.0.1", self.gw.web_port), timeout=30)
        s.sendall(b"POST /PAP HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/related; boundary=xyz\r\n"
                  b"Content-Length: 31457280\r\n\r\n--xyz\r\n")
        reply = b""
        while b"\r\n\r\n" not in reply:
            got = s.recv(4096)
            if not got:
                break
            reply += got
        s.close()
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply)
        self.assertEqual(self.queued(), [])


if __name__ == "__main__":
    unittest.main()
