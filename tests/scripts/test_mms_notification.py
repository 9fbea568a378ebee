"""MMS notifications through the send API: the gateway fetches the MMS at
MMSURL from a Python web server, copies its transaction id, version,
sender, subject and class into the m-notification-ind that tshark decodes
from the queued push; without the fetch the notification is the fixed
form; a wrong content type or a header that is not an m-retrieve-conf
(also a truncated one) answers its error page and queues nothing;
MMSNotificationHeaders are composed by jaspel with the built fields the text
does not hold, and add no part."""
import glob
import http.server
import os
import re
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
import mms_encoder  # noqa: E402
from vantrel_harness import Gateway, read, stop_checked  # noqa: E402
from test_send_api import curl  # noqa: E402
from test_wap_push import record_fields, tshark_wsp  # noqa: E402

RETRIEVE_CONF = (bytes([0x8C, 0x84, 0x98]) + b"TID-42\x00" + bytes([0x8D, 0x92, 0x89, 0x0B, 0x80]) +
                 b"+44770090\x00" + bytes([0x96]) + b"Holiday\x00" + bytes([0x8A, 0x81, 0x84, 0xA3, 0x01]) +
                 b"\x01\x00\x00" + b"x" * 200)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Handler(http.server.BaseHTTPRequestHandler):
    routes = {
        "/mms": ("application/vnd.wap.mms-message", RETRIEVE_CONF),
        "/page": ("text/html", b"<html></html>"),
        "/short": ("application/vnd.wap.mms-message", bytes([0x8C, 0x84, 0x98, 0x41, 0x42])),
        "/send": ("application/vnd.wap.mms-message", bytes([0x8C, 0x80, 0x8D, 0x90])),
    }

    def do_GET(self):
        ctype, body = self.routes.get(self.path, ("text/plain", b""))
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class MMSNotificationTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "127.0.0.1:%d" % self.server.server_address[1]
        self.gw = Gateway()
        # The MMS server runs on loopback, which outside URLs may reach only
        # when listed.
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nFetchAllowedAddresses=127.0.0.1\n")
        self.proc = self.gw.launch()

    def tearDown(self):
        stop_checked(self, self.proc)
        self.server.shutdown()
        self.server.server_close()
        self.gw.cleanup()

    def submit(self, query):
        reply = curl("http://127.0.0.1:%d/?%s" % (self.gw.web_port, query))
        return re.findall(r"MessageID=([^,]+), Recipient=([^<]+)<", reply), reply

    def queued(self):
        return sorted(glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True))

    def push_of(self, name):
        rec = record_fields(read(self.gw.path("Q", name)))
        return bytes.fromhex(rec["Data"]), rec

    def test_fetched_mms_is_announced_with_its_fields(self):
        url = "http://%s/mms" % self.base
        ids, reply = self.submit("PhoneNumber=4401&MMSURL=" + url.replace(":", "%3A"))
        self.assertEqual(len(ids), 1, reply)
        push, rec = self.push_of(ids[0][0])
        self.assertEqual(rec["UDH"], "0605040B8423F0")
        ctype = b"application/vnd.wap.mms-message\x00"
        self.assertEqual(push[1:3], bytes([0x06, 0x22]))
        self.assertEqual(push[3:3 + len(ctype)], ctype)
        self.assertEqual(push[3 + len(ctype):5 + len(ctype)], bytes([0xAF, 0x84]))
        pdu = push[5 + len(ctype):]
        size = len(RETRIEVE_CONF)
        expected = (bytes([0x8C, 0x82, 0x98]) + b"TID-42\x00" + bytes([0x8D, 0x92, 0x89, 0x0B, 0x80]) +
                    b"+44770090\x00" + bytes([0x96]) + b"Holiday\x00" + bytes([0x8A, 0x81, 0x8E, 0x01, size]) + bytes([0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80, 0x83]) +
                    url.encode() + b"\x00")
        self.assertEqual(pdu.hex(), expected.hex())
        shown = tshark_wsp(push)
        self.assertIn("m-notification-ind", shown)
        self.assertIn(url, shown)

        # A URL without a scheme is fetched as http and announced completed.
        ids, reply = self.submit("PhoneNumber=4402&MMSURL=%s/mms" % self.base)
        self.assertEqual(len(ids), 1, reply)
        self.assertIn(("http://%s/mms" % self.base).encode().hex().upper(), record_fields(
            read(self.gw.path("Q", ids[0][0])))["Data"])

    def test_unfetched_form_and_error_pages(self):
        url = "http://mms.example/m1"
        ids, reply = self.submit("PhoneNumber=4403&MMSURLValidate=No&MMSURL=" + url)
        self.assertEqual(len(ids), 1, reply)
        push, _ = self.push_of(ids[0][0])
        pdu = push[5 + 32:]
        self.assertEqual(pdu[:3], bytes([0x8C, 0x82, 0x98]))
        self.assertRegex(pdu[3:12].decode("latin-1"), r"^[0-9A-F]{8}\x00$")
        self.assertEqual(pdu[12:], bytes([0x8D, 0x90, 0x96]) + b"(no subject)\x00" +
                         bytes([0x8A, 0x80, 0x8E, 0x02, 0x75, 0x30, 0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80, 0x83]) +
                         url.encode() + b"\x00")

        before = self.queued()
        cases = [("page", "Invalid Content Type"), ("short", "Invalid MMS Content"),
                 ("send", "should be m-retrieve-conf"), ("missing", "Unable to fetch URL")]
        for path, text in cases:
            ids, reply = self.submit("PhoneNumber=4404&MMSURL=http%%3A//%s/%s" % (self.base, path))
            self.assertEqual(ids, [], reply)
            self.assertIn(text, reply, path)
        ids, reply = self.submit("PhoneNumber=4404&MMSURL=file%3A///etc/passwd")
        self.assertIn("Unable to fetch URL", reply)
        self.assertEqual(self.queued(), before)

    def test_notification_headers_are_composed_by_jaspel(self):
        url = "http://mms.example/m2"
        headers = ("X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Message-Class: Informational\r\n"
                   "X-Vendor-Tag: 7\r\nX-OrvoMMS-Content-Location: ../../KORVEL.INI\r\n")
        query = urllib.parse.urlencode({"PhoneNumber": "4405", "MMSURLValidate": "No", "MMSURL": url,
                                        "MMSSUBJECT": "Hi\r\nBcc: +1", "MMSNotificationHeaders": headers})
        ids, reply = self.submit(query)
        self.assertEqual(len(ids), 1, reply)
        push, _ = self.push_of(ids[0][0])
        pdu = push[5 + 32:]
        fields, parts = mms_encoder.split_pdu(pdu)
        codes = [c for c, _ in fields]
        self.assertEqual(codes[:3], [0x8C, 0x98, 0x8D])
        self.assertEqual(fields[0], (0x8C, b"\x82"))
        self.assertEqual(dict((c, v) for c, v in fields if isinstance(c, int))[0x8A], b"\x82")  # the client's class
        self.assertEqual(codes.count(0x8A), 1)
        self.assertIn(("X-Vendor-Tag", b"7"), fields)
        self.assertNotIn(0x81, codes)  # the subject's line end added no Bcc
        self.assertEqual([v for c, v in fields if c == 0x96], [b"HiBcc: +1\x00"])
        self.assertIn((0x83, url.encode() + b"\x00"), fields)
        self.assertIn(0x8E, codes)
        self.assertEqual(parts, [])
        self.assertNotIn(b"KORVEL", pdu)
        self.assertEqual([p for p in glob.glob(self.gw.path("PRIVATE", "TEMP", "**"), recursive=True)
                          if os.path.isfile(p)], [])
        shown = tshark_wsp(push)
        self.assertIn("m-notification-ind", shown)
        self.assertIn("X-Mms-Message-Class: Informational", shown)
        self.assertNotIn("Malformed", shown)


if __name__ == "__main__":
    unittest.main()
