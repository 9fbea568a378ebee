"""Outbound MM1 routes as a new user sees them: mmsc started for real on a
temporary data folder, a route VASPOUT/<route>/VASP.INI of Protocol MM1
whose Server is a standard-library http.server standing in for another MMS
centre, answering each post with an m-send-conf built by
tests/peers/mms_encoder.py, and queue pairs written into VASPQ as the
gateway writes them (the .ini first, the PDU from tests/peers/mm1_client.py).

- The posted PDU read by tshark -V: m-send-req 1.3, the Applic-ID copied,
  To/Cc/Bcc by the recipients' roles in the message, the insert-address
  From under EmbedSenderAddress; the parts byte for byte after the copied
  Content-Type; the head's Basic login, content type and handset identity.
- Replies: a Message-ID accepts (OK lines, the pair gone); no Message-ID
  with X-Mms-Response-Status 0x80 accepts; 0xE0 refuses, writing a
  "Rejected" report for the sender into MMSCIN.
"""
import glob
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_mmsc_mm1 import Centre  # noqa: E402
from vantrel_harness import free_port  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mms_encoder as enc  # noqa: E402
from vasp_queue_pairs import pair_gone, wait_until, write_queue_pair  # noqa: E402

ENCODER = os.path.join(os.path.dirname(__file__), "..", "peers", "mms_encoder.py")
JPEG = bytes(range(256)) * 8


def send_conf(message_id=None, status=None):
    pdu = enc.message_type("m-send-conf") + enc.field("Transaction-Id", enc.text("T1")) + enc.version(1, 2)
    if status is not None:
        pdu += enc.field("Response-Status", bytes([status]))
    if message_id is not None:
        pdu += enc.field("Message-ID", enc.text(message_id))
    return pdu


class Centre2(http.server.ThreadingHTTPServer):
    """The other MMS centre: answers each post with the next m-send-conf."""

    def __init__(self, port):
        self.script = []
        self.posts = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.shutdown()
        self.server_close()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with self.server.lock:
            self.server.posts.append((self.path, dict(self.headers.items()), body))
            answer = self.server.script.pop(0) if self.server.script else send_conf("late")
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.wap.mms-message")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


class MM1RouteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("RetryDelay=1\nInitRetryDelayMax=1\nInitRetryDelay=1\n")
        # The inbound mail router would take the report mails on at once;
        # with a file where its work folder belongs it leaves them queued.
        os.makedirs(cls.c.gw.path("MMSCIN"), exist_ok=True)
        with open(cls.c.gw.path("MMSCIN", "DECODE"), "w") as f:
            f.write("held for the test\n")
        cls.port = free_port()
        cls.peer = Centre2(cls.port)
        folder = cls.c.gw.path("VASPOUT", "m1")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "VASP.INI"), "w", newline="") as f:
            f.write(("[VASP]\nProtocol=MM1\nServer=127.0.0.1:%d/mms\nUserName=peer\nPassword=secret\n"
                     "MMSVersion=1.3\nEmbedSenderAddress=Yes\n" % cls.port).replace("\n", "\r\n"))
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        cls.c.stop()

    def queue(self, name, pdu, recipients, route, sender="+4790000001"):
        return write_queue_pair(self.c, name, pdu, recipients, route, sender,
                                "20240131/07/0A1B2C3D@mmsc.example")

    def gone(self, base):
        return pair_gone(base)

    def tshark(self, pdu):
        path = self.c.gw.path("posted.bin")
        with open(path, "wb") as f:
            f.write(pdu)
        r = subprocess.run([sys.executable, ENCODER, "tshark", path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_1_posted_pdu(self):
        parts = [("text/plain", b"Hello over MM1", "hello.txt"), ("image/jpeg", JPEG, "photo.jpg")]
        pdu = mm1.send_req(to=["+4790000002/TYPE=PLMN"], cc=["+4790000003/TYPE=PLMN"], subject="Route test",
                           sender="+4790000001/TYPE=PLMN", parts=parts, version="1.3",
                           extra=enc.field("Applic-ID", enc.text("com.example.app")) if "Applic-ID" in enc.FIELD
                           else b"\xb7com.example.app\x00")
        self.peer.script.append(send_conf("peer-1"))
        base = self.queue("A", pdu, ["+4790000002", "+4790000003", "+4790000004"], "m1")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        self.assertEqual(len(self.peer.posts), 1)
        path, head, body = self.peer.posts[0]
        self.assertEqual(path, "/mms")
        self.assertEqual(head["Content-Type"], "application/vnd.wap.mms-message")
        self.assertEqual(head["Authorization"], "Basic cGVlcjpzZWNyZXQ=")
        self.assertTrue(head.get("User-Agent"))
        self.assertTrue(head.get("x-wap-profile"))
        shown = self.tshark(body)
        mmse = shown[shown.index("MMS Message Encapsulation"):]
        for line in ("X-Mms-Message-Type: m-send-req (0x80)", "X-Mms-MMS-Version: 1.3", "From: <insert address>",
                     "To: +4790000002/TYPE=PLMN", "Cc: +4790000003/TYPE=PLMN", "Bcc: +4790000004/TYPE=PLMN",
                     "Subject: Route test", "com.example.app"):
            self.assertIn(line, mmse)
        # The content as queued, after the copied Content-Type field.
        tail = pdu[pdu.index(b"\x84", pdu.index(b"Route test")):]
        self.assertTrue(body.endswith(tail))
        log = wait_until(lambda: self.c.mmsc_log() if self.c.mmsc_log().count("MMSOUT,VASP:m1,") >= 3 else "")
        for number in ("+4790000002", "+4790000003", "+4790000004"):
            self.assertRegex(log, r"MMSOUT,VASP:m1,[^\n]*%s,OK," % re.escape(number))
        # The head went to the debug log without the login.
        self.assertIn("Authorization: ****", self.c.debug())
        self.assertNotIn("cGVlcjpzZWNyZXQ=", self.c.debug())

    def test_2_response_status(self):
        pdu = mm1.send_req(to=["+4790000005/TYPE=PLMN"], subject="Status", sender="+4790000001/TYPE=PLMN")
        self.peer.script.append(send_conf(status=0x80))
        base = self.queue("B", pdu, ["+4790000005"], "m1")
        self.assertTrue(wait_until(lambda: self.gone(base)))
        self.assertTrue(wait_until(lambda: re.search(r"MMSOUT,VASP:m1,[^\n]*\+4790000005,OK,", self.c.mmsc_log())))

        self.peer.script.append(send_conf(status=0xE0))
        base = self.queue("C", pdu, ["+4790000006"], "m1")
        self.assertTrue(wait_until(lambda: self.gone(base)))
        self.assertTrue(wait_until(lambda: re.search(r"MMSOUT,VASP:m1,[^\n]*\+4790000006,FAILED",
                                                     self.c.mmsc_log())), self.c.mmsc_log())

        def rejected():
            out = []
            for name in glob.glob(self.c.gw.path("MMSCIN", "*.RFC")):
                with open(name, errors="replace") as f:
                    text = f.read()
                if "Rejected" in text and "+4790000006" in text:
                    out.append(text)
            return out
        reports = wait_until(rejected)
        self.assertEqual(len(reports), 1)
        self.assertNotRegex(self.c.mmsc_log(), r"\+4790000006,OK")


if __name__ == "__main__":
    if not shutil.which("tshark") or not shutil.which("text2pcap"):
        if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
            print("tshark and text2pcap are required")
            sys.exit(1)
        print("tshark or text2pcap (Debian tshark) is not installed")
        sys.exit(77)
    unittest.main()
