"""Messages dropped into the outbound queue of a running gateway go out over
an HTTP SMSC connection to a Python http.server standing in for the SMSC:
the GET, the SMSOUT log, retries with their "[ErrorDetail]" section, the
failure for good (error copy, event, failure receipt) and long messages
sent in one piece."""
import glob
import http.server
import os
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, read, stop_checked  # noqa: E402


class StubSMSC:
    """Records every GET; the answer depends on the recipient: numbers
    beginning 4450 get a 500, 4466 a 200 whose body the connection's
    ParseFailure matches, every other one "OK MessageID=<n>"."""

    def __init__(self):
        self.requests = []
        self.lock = threading.Lock()
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                to = query.get("to", [""])[0]
                with stub.lock:
                    stub.requests.append(self.path)
                    n = len(stub.requests)
                if to.startswith("4450"):
                    code, body = 500, "busy"
                elif to.startswith("4466"):
                    code, body = 200, "REJECTED: bad number"
                else:
                    code, body = 200, "OK MessageID=M%d" % n
                data = body.encode()
                self.send_response(code)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def got(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def pack_gsm7(text, udh_octets):
    """GSM 7-bit packing of plain ASCII letters, digits and punctuation
    (their codes are their ASCII values), aligned behind a UDH, as hex."""
    offset = (udh_octets * 8 + 6) // 7  # septets the header takes
    bits = {}
    for i, ch in enumerate(text):
        code = ord(ch)
        for b in range(7):
            bits[(offset + i) * 7 + b] = (code >> b) & 1
    total_octets = ((offset + len(text)) * 7 + 7) // 8
    octets = []
    for o in range(udh_octets, total_octets):
        octets.append(sum(bits.get(o * 8 + b, 0) << b for b in range(8)))
    return "".join("%02X" % v for v in octets)


class HttpSmscDeliveryTest(unittest.TestCase):
    def setUp(self):
        self.stub = StubSMSC()
        self.conn = "HTTP - 127.0.0.1:%d" % self.stub.port
        self.gw = Gateway(
            "[KORVEL]\nDebug=Yes\nModem1=%s\nRetryDelay=1\n"
            "[%s]\nSendLongMessage=Yes\nParseFailure=REJECTED\nTrackHTTPReceipts=Yes\n"
            "TemplateText=/send?to=@@PhoneNumber@@&from=@@Sender@@&text=@@Text@@&id=@@MessageID@@"
            "&rr=@@ReceiptRequested@@\n" % (self.conn, self.conn))
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.stub.close()
        self.gw.cleanup()

    def start(self):
        self.proc = self.gw.launch()

    def smsout(self):
        return self.gw.logs("SMSOUT-")

    def wait_gone(self, *paths, timeout=30):
        self.gw.wait_for(lambda: not any(os.path.exists(p) for p in paths), timeout=timeout,
                         what="queue files to leave: %s" % ", ".join(paths))

    def test_queued_files_are_sent_logged_and_deleted(self):
        a = self.gw.queue("", "A0000001.req", ["PhoneNumber=+4412345", "Sender=Shop", "SubmittedBy=10.1.1.1",
                                            "Data=Tom & Jerry @ home"])
        b = self.gw.queue("alice", "A0000002.req", ["PhoneNumber=4498765", "Sender=+4411", "SubmitUser=alice",
                                                 "ReceiptRequested=Yes", "Data=second"])
        self.start()
        self.wait_gone(a, b)
        got = sorted(self.stub.got())
        self.assertEqual(got, sorted([
            "/send?to=%2B4412345&from=Shop&text=Tom%20%26%20Jerry%20@%20home&id=A0000001&rr=No",
            "/send?to=4498765&from=%2B4411&text=second&id=A0000002&rr=Yes",
        ]))
        log = self.smsout()
        self.assertIn(",A0000001.req,10.1.1.1,+4412345,OK -- %s," % self.conn, log)
        self.assertIn(",A0000002.req,,4498765,OK -- %s," % self.conn, log)
        self.assertIn("SMSCMsgId=A0000002", log)

    def test_server_error_is_retried_and_the_21st_failure_is_final(self):
        retried = self.gw.queue("", "B0000001.req", ["PhoneNumber=4450111", "Data=try again"])
        # Twenty failed attempts already: the next one is the 21st.
        last = self.gw.queue("bob", "B0000002.req", [
            "PhoneNumber=4450222", "Sender=4477", "SubmitUser=bob", "ReceiptRequested=Yes", "Data=last try",
            "[ErrorDetail]", "RetryCount=20", "LastRetryTime=20000101000000",
            "LastErrorInfo=HTTPSMSC:  Connection failed, HTTP status code = 500. -- " + self.conn])
        self.start()

        def retry_count():
            text = read(retried) if os.path.exists(retried) else ""
            return text.count("[ErrorDetail]"), text

        self.gw.wait_for(lambda: "RetryCount=2\r\n" in retry_count()[1], timeout=40, what="a second retry")
        sections, text = retry_count()
        self.assertEqual(sections, 1, text)
        self.assertIn("LastErrorInfo=HTTPSMSC:  Connection failed, HTTP status code = 500. -- %s\r\n" % self.conn,
                      text)

        self.wait_gone(last)
        err_copy = self.gw.path("Q", "bob", "B0000002.ERR")
        self.assertTrue(os.path.exists(err_copy))
        self.assertNotIn("[ErrorDetail]", read(err_copy))
        self.assertIn("SMS message could not be sent to 4450222 (%s), HTTPSMSC:  Connection failed, "
                      "HTTP status code = 500." % self.conn, self.gw.read("LOGS", "EVENTLOG.TXT"))
        receipts = glob.glob(self.gw.path("SMS-IN", "*.REC"))
        self.assertEqual(len(receipts), 1, receipts)
        receipt = read(receipts[0])
        for line in ("RouteToLocalUser=bob\r\n", "ReceiptFailed=Yes\r\n", "ReceiptMessageId=B0000002\r\n",
                     "Sender=4450222\r\n", "PhoneNumber=4477\r\n"):
            self.assertIn(line, receipt)
        self.assertIn("stat:REJECTD err:045 text:last try", receipt)
        log = self.smsout()
        self.assertIn(",B0000001.req,,4450111,Retry Pending - HTTPSMSC:  Connection failed, HTTP status code = 500."
                      " -- %s\r\n" % self.conn, log)
        self.assertIn(",B0000002.req,,4450222,HTTPSMSC:  Connection failed, HTTP status code = 500. -- %s,"
                      % self.conn, log)

    def test_parse_failure_is_final_at_once(self):
        path = self.gw.queue("", "C0000001.req", ["PhoneNumber=4466000", "Data=x"])
        self.start()
        self.wait_gone(path)
        self.assertEqual(len(self.stub.got()), 1)
        self.assertTrue(os.path.exists(self.gw.path("Q", "C0000001.ERR")))
        self.assertIn(",C0000001.req,,4466000,HTTPSMSC:  Failure Response from SMSC -- %s," % self.conn,
                      self.smsout())
        self.assertEqual(glob.glob(self.gw.path("SMS-IN", "*.rec")), [], "no receipt was asked for")

    def segment(self, ref, count, number, text):
        udh = "050003%02X%02X%02X" % (ref, count, number)
        return self.gw.queue("carol", "SAR-T-%x-%d-%d.req" % (ref, count, number), [
            "PhoneNumber=4412000", "SubmitUser=carol", "UDH=" + udh, "dcs=0", "Binary=1",
            "Data=" + pack_gsm7(text, 6)])

    def test_long_message_goes_out_in_one_request(self):
        parts = ["Part one of a long text, ", "part two follows, ", "and part three ends it."]
        paths = [self.segment(0xA7, 3, k + 1, t) for k, t in enumerate(parts)]
        self.start()
        self.wait_gone(*paths)
        got = self.stub.got()
        self.assertEqual(len(got), 1, got)
        self.assertIn("&text=" + urllib.parse.quote("".join(parts), safe="@") + "&", got[0])
        log = self.smsout()
        for k in (1, 2, 3):
            self.assertIn(",SAR-T-a7-3-%d.req,,4412000,OK -- %s," % (k, self.conn), log)

    def test_long_message_with_a_missing_segment_waits_for_it(self):
        first = self.segment(0xB1, 3, 1, "one, ")
        third = self.segment(0xB1, 3, 3, "three.")
        self.start()
        # Several passes see the gap and send nothing.
        self.gw.wait_for(lambda: self.gw.read("LOGS", "SMSDEBUG.LOG").count("is not available") >= 2,
                         timeout=30, what="passes over the incomplete message")
        self.assertEqual(self.stub.got(), [])
        self.assertTrue(os.path.exists(first) and os.path.exists(third))
        self.assertNotIn("SAR-T-b1", self.smsout())
        second = self.segment(0xB1, 3, 2, "two, ")
        self.wait_gone(first, second, third)
        got = self.stub.got()
        self.assertEqual(len(got), 1, got)
        self.assertIn("&text=one%2C%20two%2C%20three.&", got[0])


if __name__ == "__main__":
    unittest.main()
