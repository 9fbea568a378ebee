"""Outbound EAIF routes as a new user sees them: mmsc started for real on a
temporary data folder with [MMSC] RouteEAIFDeliveryReport=Yes, a route
VASPOUT/<route>/VASP.INI of Protocol EAIF whose Server is a scripted peer
made of Python's http.server, and queue pairs written into VASPQ as the
gateway writes them (the PDU from tests/peers/mms_encoder.py). The posted
PDUs are read by tshark -V (an independent MMS dissector).

- 40 recipients with MaxRecips 40 and mm7DeliverReq=Yes: one post with
  Basic authorization and the x-nokia-mmsc fields, whose x-nokia-mmsc-to
  lines stop before the head reaches 8192 bytes, while tshark shows all 40
  To fields of an MMS 1.0 m-send-req; the peer's 204 with
  X-Nokia-MMSC-Version is accepted (an OK line per recipient).
- A 200 text/plain without X-Nokia-MMSC-Message-Id, and a 403: "Rejected"
  reports, FAILED log lines with the error texts.
- A peer that stays silent past HttpTimeout: the message waits with
  RetryCount 1 and the time-out text as its LastErrorInfo.
- A queued m-delivery-ind without X-Mms-Status is posted as a delivery
  report with status Retrieved (tshark) and logged as "MMSOUT"; a refused
  one is dropped with a FAILED line and no "Rejected" report about it.
"""
import configparser
import glob
import http.server
import os
import shutil
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_mmsc_mm1 import Centre  # noqa: E402
from vantrel_harness import free_port  # noqa: E402
from vasp_queue_pairs import pair_gone, wait_until, write_queue_pair  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mms_encoder as enc  # noqa: E402

OUR_ID = "20240131/07/0A1B2C3D@mmsc.example"


class EAIFPeer:
    """http.server answering each POST with the next scripted raw reply
    (the last one again when the script runs out); keeps head and body."""

    def __init__(self, replies):
        self.replies = list(replies)
        self.got = []
        self.lock = threading.Lock()
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                head = self.requestline + "\r\n" + "".join("%s: %s\r\n" % kv for kv in self.headers.items())
                with peer.lock:
                    peer.got.append((head, self.headers, body))
                    reply = peer.replies.pop(0) if len(peer.replies) > 1 else peer.replies[0]
                if reply is None:  # silence, then the connection closes
                    time.sleep(3)
                    self.close_connection = True
                    return
                self.wfile.write(reply.encode())
                self.wfile.flush()

            def log_message(self, *args):
                pass

        self.port = free_port()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def requests(self):
        with self.lock:
            return list(self.got)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class EAIFRouteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("RouteEAIFDeliveryReport=Yes\nRetryDelay=1\nInitRetryDelayMax=1\nInitRetryDelay=1\n")
        cls.peers = []
        # Report mails stay queued where the test can read them.
        os.makedirs(cls.c.gw.path("MMSCIN"), exist_ok=True)
        with open(cls.c.gw.path("MMSCIN", "DECODE"), "w") as f:
            f.write("held for the test\n")
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers:
            p.close()
        cls.c.stop()

    def route(self, name, replies, extra=""):
        peer = EAIFPeer(replies)
        self.peers.append(peer)
        folder = self.c.gw.path("VASPOUT", name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "VASP.INI"), "w", newline="") as f:
            f.write(("[VASP]\nProtocol=EAIF\nServer=http://127.0.0.1:%d/eaif\nUserName=eaif\nPassword=secret\n%s" %
                     (peer.port, extra)).replace("\n", "\r\n"))
        return peer

    def queue(self, name, pdu, recipients, route, sender="+4790000001"):
        return write_queue_pair(self.c, name, pdu, recipients, route, sender, OUR_ID)

    def gone(self, base):
        return pair_gone(base)

    @staticmethod
    def message(to):
        parts = [("text/plain", b"Hello over EAIF", "hello.txt")]
        return mm1.send_req(to=list(to), subject="EAIF test", sender="+4790000001/TYPE=PLMN", parts=parts)

    def tshark(self, pdu):
        view = enc.tshark_view([pdu])
        self.assertIsNotNone(view, "tshark")
        return view

    def log_lines(self, route):
        return wait_until(lambda: self.c.mmsc_log() if ("VASP:%s," % route) in self.c.mmsc_log() else "")

    def test_forty_recipients_with_nokia_fields(self):
        peer = self.route("e1", ["HTTP/1.1 204 No Content\r\nX-Nokia-MMSC-Version: 1.1\r\nContent-Length: 0\r\n\r\n"],
                          "mm7DeliverReq=Yes\nMaxRecips=40\n")
        # Long addresses, so the head's limit is reached before the last.
        recipients = ["user%02d.%s@peer.example" % (i, "x" * 180) for i in range(40)]
        base = self.queue("A", self.message(recipients[:1]), recipients, "e1")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        got = peer.requests()
        self.assertEqual(len(got), 1)
        head, headers, body = got[0]
        self.assertEqual(headers["Authorization"], "Basic ZWFpZjpzZWNyZXQ=")
        self.assertEqual(headers["Content-Type"], "application/vnd.wap.mms-message")
        self.assertEqual(headers["x-nokia-mmsc-message-type"], "MultiMediaMessage")
        self.assertEqual(headers["x-nokia-mmsc-from"], "+4790000001/TYPE=PLMN")
        self.assertEqual(headers["x-nokia-mmsc-message-id"], OUR_ID)
        to_lines = headers.get_all("x-nokia-mmsc-to")
        self.assertGreater(len(to_lines), 20)
        self.assertLess(len(to_lines), 40)
        self.assertEqual(to_lines, recipients[:len(to_lines)])
        # The head with a closing NUL stays within 8192 bytes, and one more
        # To line would not have fitted.
        self.assertLessEqual(len(head) + 1, 8192)
        self.assertGreater(len(head) + len("x-nokia-mmsc-to: %s\r\n" % recipients[len(to_lines)]) + 1, 8192)

        view = self.tshark(body)
        self.assertIn("X-Mms-Message-Type: m-send-req", view)
        self.assertIn("X-Mms-MMS-Version: 1.0", view)
        self.assertEqual(view.count("    To: "), 40, view[:3000])
        for r in recipients:
            self.assertIn("To: " + r, view)
        self.assertIn("Subject: EAIF test", view)

        log = wait_until(lambda: self.c.mmsc_log() if self.c.mmsc_log().count("VASP:e1,") >= 40 else "")
        self.assertEqual(log.count("MMSOUT,VASP:e1,"), 40, log[-2000:])
        self.assertNotIn("FAILED", "".join(l for l in log.splitlines() if "VASP:e1," in l))
        self.assertIn("EAIF - no message id in response (warning only)", self.c.debug())

    def rejected_reports(self, number):
        out = []
        for name in glob.glob(self.c.gw.path("MMSCIN", "*.RFC")):
            with open(name, errors="replace") as f:
                text = f.read()
            if "Rejected" in text and number in text:
                out.append(text)
        return out

    def test_refusals(self):
        self.route("e2", ["HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok",
                          "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"])
        b1 = self.queue("B1", self.message(["+4790000021"]), ["+4790000021"], "e2")
        self.assertTrue(wait_until(lambda: self.gone(b1)), self.c.debug()[-3000:])
        b2 = self.queue("B2", self.message(["+4790000022"]), ["+4790000022"], "e2")
        self.assertTrue(wait_until(lambda: self.gone(b2)), self.c.debug()[-3000:])
        log = wait_until(lambda: self.c.mmsc_log() if "+4790000022,FAILED" in self.c.mmsc_log() else "")
        self.assertIn("+4790000021,FAILED -- EAIF - invalid content type in response or no message-id,", log)
        self.assertIn("+4790000022,FAILED -- EAIF - Message rejected by MMSC, Error=HTTP/1.1 403 Forbidden,", log)
        for number in ("+4790000021", "+4790000022"):
            self.assertTrue(wait_until(lambda: self.rejected_reports(number)), number)

    def test_silence_past_http_timeout(self):
        self.route("e4", [None], "HttpTimeout=1\n")
        base = self.queue("D1", self.message(["+4790000041"]), ["+4790000041"], "e4")
        record = base + ".ini"

        def retry_count():
            c = configparser.ConfigParser(strict=False, interpolation=None)
            c.optionxform = str
            c.read(record)
            return c.get("Routing", "RetryCount", fallback="") == "1" and c

        c = wait_until(retry_count)
        self.assertTrue(c, self.c.debug()[-2000:])
        self.assertEqual(c["Routing"]["LastErrorInfo"], "EAIF - timeout waiting for response from server")
        self.assertTrue(os.path.exists(base + ".mms"))

    def test_delivery_report_without_status(self):
        peer = self.route("e3", ["HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"])
        report = (mm1.head("m-delivery-ind", None, "1.2") + enc.field("Message-ID", enc.text("remote-77")) +
                  enc.field("To", enc.text("+4790000001/TYPE=PLMN")) + enc.field("Date", enc.long_int(1700000100)))
        base = self.queue("C1", report, ["+4790000031"], "e3")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        _, headers, body = peer.requests()[0]
        self.assertEqual(headers["x-nokia-mmsc-message-type"], "DeliveryReport")
        self.assertEqual(headers["x-nokia-mmsc-to"], "+4790000031/TYPE=PLMN")
        view = self.tshark(body)
        self.assertIn("X-Mms-Message-Type: m-delivery-ind", view)
        self.assertIn("Status: Retrieved (0x81)", view)
        self.assertIn("Message-Id: " + OUR_ID, view)
        log = self.log_lines("e3")
        self.assertRegex(log, r"MMSOUT,VASP:e3,\+4790000001[^,\n]*,\+4790000031,OK,")

        self.route("e5", ["HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"])
        base = self.queue("C2", report, ["+4790000051"], "e5")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        log = self.log_lines("e5")
        self.assertRegex(log, r"MMSOUT,VASP:e5,\+4790000001[^,\n]*,\+4790000051,FAILED,")
        time.sleep(1)
        self.assertEqual(self.rejected_reports("+4790000051"), [])


if __name__ == "__main__":
    if not shutil.which("tshark") or not shutil.which("text2pcap"):
        print("tshark (Debian tshark) is not installed")
        sys.exit(77)
    unittest.main()
