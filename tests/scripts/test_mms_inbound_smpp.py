"""An MMS to one of the gateway's numbers, as an operator's network brings
it: the npm "smpp" SMSC (tests/plomet/peers/smsc.js) delivers a WAP push of
an m-notification-ind (tests/peers/mms_encoder.py) over the gateway's SMPP
bind; the gateway queues it in MMSINQ, fetches the MMS from a Python
http.server, stores it in MMS-IN and answers the operator's MMSC (a second
http.server) with an m-notifyresp-ind that tshark decodes. The same
notification again is a duplicate."""
import glob
import http.server
import json
import os
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import Gateway, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402
import mms_encoder  # noqa: E402
from test_mms_submission import have_tshark  # noqa: E402

CONF, PART_DATA = mms_encoder.retrieve_conf()
# Message type m-notifyresp-ind, the notification's Transaction-ID, version
# 1.2, Status Retrieved, Report-allowed Yes.
NOTIFYRESP_RETRIEVED = bytes([0x8C, 0x83, 0x98]) + b"T-0042\x00" + bytes([0x8D, 0x92, 0x95, 0x81, 0x91, 0x80])


class Web:
    """One http.server: GET answers the MMS (after release() when hold is
    set), POST bodies are kept."""

    def __init__(self, hold=False):
        self.gets, self.posts = [], []
        self.released = threading.Event()
        if not hold:
            self.released.set()
        web = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                web.gets.append(self.path)
                web.released.wait(60)
                self.send_response(200)
                self.send_header("Content-Type", "application/vnd.wap.mms-message")
                self.send_header("Content-Length", str(len(CONF)))
                self.end_headers()
                self.wfile.write(CONF)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                web.posts.append((self.path, self.headers.get("Content-Type"), body))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


class InboundMMSOverSmppTest(unittest.TestCase):
    def setUp(self):
        require_smpp_peer()
        self.content = Web(hold=True)  # p1: where the notification points
        self.mmsc = Web()               # p2: the operator's MMSC (MMSURL)
        self.smsc = SmscPeer()
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.gw = Gateway("[KORVEL]\nModem1=%s\nInitRetryDelayMax=1\nDebug=Yes\nReceiveSMS=Yes\n"
                          "[%s]\nSenderAddress=1234\nReceiveSingleConnection=Yes\nKeepAlive=0\n"
                          "ReceiveMMS=Yes\nMMSURL=127.0.0.1:%d/mmsc\n" % (self.conn, self.conn, self.mmsc.port))
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.smsc.close()
        self.content.close()
        self.mmsc.close()
        self.gw.cleanup()

    def deliver_notification(self, url):
        push = mms_encoder.wsp_push(mms_encoder.notification_for(url))
        cmd = {"cmd": "deliver", "udh": "0605040B8423F0", "hex": push.hex(),
               "fields": {"source_addr": "4790000002", "destination_addr": "4790000001",
                          "esm_class": 0x40, "data_coding": 4}}
        self.smsc.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.smsc.proc.stdin.flush()

    def queued(self, ext="Q"):
        folder = self.conn.replace(":", "-")
        return glob.glob(self.gw.path("PRIVATE", "MMSINQ", folder, "*." + ext))

    def mmsin_count(self):
        total = 0
        for path in glob.glob(self.gw.path("PRIVATE", "STATS", "MMSIN-MODEM-*.CTR")):
            with open(path, "rb") as f:
                data = f.read()
            total += sum(struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4]))
        return total

    def test_notification_over_smpp_is_fetched_answered_and_stored(self):
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        self.smsc.wait("bind")
        url = "http://127.0.0.1:%d/m.mms" % self.content.port

        self.deliver_notification(url)
        self.assertEqual(self.smsc.wait("deliver_resp")["status"], 0)
        # The fetch is held until the queue file has been seen.
        self.gw.wait_for(lambda: len(self.queued()) == 1, what="the MMSINQ file")
        with open(self.queued()[0], newline="") as f:
            q = f.read()
        self.assertTrue(q.startswith("[MMSINQ]\r\nTo=4790000001/TYPE=PLMN\r\nModemName=%s\r\nNotification=8C82"
                                     % self.conn), q)
        self.assertIn("\r\nContentLocation=%s\r\n" % url, q)
        self.content.released.set()

        self.gw.wait_for(lambda: self.mmsc.posts, what="the m-notifyresp-ind")
        self.gw.wait_for(lambda: not self.queued(), what="the MMSINQ file to go")
        self.assertEqual(self.content.gets, ["/m.mms"])
        path, ctype, body = self.mmsc.posts[0]
        self.assertEqual(path, "/mmsc")
        self.assertEqual(ctype, "application/vnd.wap.mms-message")
        self.assertEqual(body.hex(), NOTIFYRESP_RETRIEVED.hex())

        (hdr,) = glob.glob(self.gw.path("MMS-IN", "*.hdr"))
        with open(hdr, newline="") as f:
            text = f.read()
        self.assertTrue(text.startswith("X-OrvoMMS-RCPT-TO: 4790000001/TYPE=PLMN\r\nMessage-type: m-retrieve-conf\r\n"),
                        text)
        stored = sorted(os.path.basename(p) for p in glob.glob(os.path.join(hdr[:-4], "*")))
        self.assertEqual(len(stored), 3, stored)
        with open(os.path.join(hdr[:-4], "pic.jpg"), "rb") as f:
            self.assertEqual(f.read(), PART_DATA[2])
        self.gw.wait_for(lambda: self.mmsin_count() == 1, what="MMSIN-MODEM to count 1")

        # The same notification again: discarded, nothing fetched or queued.
        self.deliver_notification(url)
        self.assertEqual(self.smsc.wait("deliver_resp", count=2)[1]["status"], 0)
        self.gw.wait_for(lambda: "MMS Notification is a duplicate" in self.debug_log(), what="the duplicate")
        time.sleep(1)
        self.assertEqual(self.queued(), [])
        self.assertEqual(self.content.gets, ["/m.mms"])
        self.assertEqual(len(self.mmsc.posts), 1)
        self.assertEqual(len(glob.glob(self.gw.path("MMS-IN", "*.hdr"))), 1)

        if not have_tshark():
            self.skipTest("tshark and text2pcap are needed for the dissector check")
        shown = mms_encoder.tshark_view([body])
        self.assertNotIn("Malformed", shown)
        self.assertIn("X-Mms-Message-Type: m-notifyresp-ind", shown)
        self.assertIn("X-Mms-Transaction-ID: T-0042", shown)
        self.assertIn("X-Mms-MMS-Version: 1.2", shown)
        self.assertIn("Status: Retrieved (0x81)", shown)
        self.assertIn("X-Mms-Report-Allowed: Yes (0x80)", shown)

    def debug_log(self):
        text = ""
        for path in glob.glob(self.gw.path("LOGS", "*")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text


if __name__ == "__main__":
    unittest.main()
