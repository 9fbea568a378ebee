"""WAP pushes through the send API, as a user sends them with curl: a
Service Indication queued as binary SMS to the WAP push port whose body
wbxml2xml reads back and tshark decodes as a WSP Push; the same push to a
phone known by IP address arriving as one UDP datagram; an advanced push
split into two segments, a bookmark to port C34F, the push proxy gateway
queue file, and a NUL in a URL refused."""
import glob
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, read, stop_checked  # noqa: E402
from test_send_api import curl  # noqa: E402


def record_fields(text):
    return dict(line.split("=", 1) for line in text.split("\r\n") if "=" in line)


def tshark_wsp(pdu):
    """tshark -V of the PDU as a UDP datagram from port 9200 to 2948."""
    with tempfile.TemporaryDirectory() as d:
        dump = "".join("%06x %s\n" % (i, " ".join("%02x" % b for b in pdu[i:i + 16])) for i in range(0, len(pdu), 16))
        with open(os.path.join(d, "d.txt"), "w") as f:
            f.write(dump)
        subprocess.run(["text2pcap", "-q", "-u", "9200,2948", os.path.join(d, "d.txt"), os.path.join(d, "d.pcap")],
                       check=True, capture_output=True, timeout=60)
        return subprocess.run(["tshark", "-r", os.path.join(d, "d.pcap"), "-V"], capture_output=True, text=True,
                              timeout=120).stdout


def receive_push(test, send):
    """Runs send() while a UDP receiver listens on 127.0.0.1:2948; returns
    send's result, the datagram and its source address (the test is
    skipped when the port is taken)."""
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        rx.bind(("127.0.0.1", 2948))
    except OSError:
        rx.close()
        test.skipTest("UDP port 2948 is in use on this host")
    rx.settimeout(30)
    try:
        result = send()
        got, source = rx.recvfrom(65536)
    finally:
        rx.close()
    return result, got, source


def wbxml_to_xml(body):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "b.wbxml")
        with open(path, "wb") as f:
            f.write(body)
        return subprocess.run(["wbxml2xml", "-o", "-", path], capture_output=True, text=True, timeout=60).stdout


class WapPushTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.gw.cleanup()

    def start(self, ini="", mmsc_ini=None):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n" + ini)
        if mmsc_ini is not None:
            self.gw.write_ini("MMSC.INI", mmsc_ini)
        self.proc = self.gw.launch()

    def submit(self, query):
        reply = curl("http://127.0.0.1:%d/?%s" % (self.gw.web_port, query))
        return re.findall(r"MessageID=([^,]+), Recipient=([^<]+)<", reply), reply

    def queued(self, folder="Q"):
        return sorted(glob.glob(self.gw.path(folder, "**", "*.req"), recursive=True))

    def test_si_queued_as_binary_sms_and_by_datagram(self):
        self.start()
        ids, reply = self.submit("PhoneNumber=%2B447700900123&WAPURL=www.example.com/news&Text=Hi&pid=41&dcs=04")
        self.assertEqual(len(ids), 1, reply)
        rec = record_fields(read(self.gw.path("Q", ids[0][0])))
        self.assertEqual((rec["UDH"], rec["pid"], rec["dcs"], rec["Binary"]), ("0605040B8423F0", "00", "F5", "1"))
        data = rec["Data"]
        self.assertEqual(data[2:4], "06")
        self.assertEqual(data[4:14], "0403AE81EA")
        pdu = bytes.fromhex(data)
        xml = wbxml_to_xml(pdu[7:])
        self.assertIn('<indication href="http://www.example.com/news">Hi</indication>', xml)
        shown = tshark_wsp(pdu)
        self.assertIn("PDU Type: Push (0x06)", shown)
        self.assertIn("Content-Type: application/vnd.wap.sic", shown)

        # The same push to a phone known by its address: one datagram, no file.
        before = self.queued()
        (ids, reply), got, _ = receive_push(
            self, lambda: self.submit("PhoneNumber=127.0.0.1&WAPURL=www.example.com/news&Text=Hi"))
        self.assertEqual(ids, [], reply)
        self.assertEqual(self.queued(), before)
        self.assertEqual(got[1:], pdu[1:])  # the transaction id moves on
        self.assertIn("WAPPush", self.gw.logs("SMSWEB-"))

    def test_segments_bookmark_ppg_and_refusals(self):
        self.start()
        # 136 content octets + 4 of header: 280 hexadecimal characters, 256 + 24.
        ids, reply = self.submit("PhoneNumber=4401&WAPPUSHADV_CONTENT_TYPE=application/vnd.wap.sic"
                                 "&WAPPUSHADV_CONTENT_ENCODING=hex&WAPPUSHADV_CONTENT=" + "AB" * 136)
        self.assertEqual(len(ids), 2, reply)
        recs = [record_fields(read(self.gw.path("Q", n))) for n, _ in ids]
        self.assertEqual([len(r["Data"]) for r in recs], [256, 24])
        ref = recs[0]["UDH"][18:20]
        self.assertEqual([r["UDH"] for r in recs], ["0B05040B8423F00003%s02%02d" % (ref, k) for k in (1, 2)])
        self.assertTrue(all(r["dcs"] == "F5" and r["pid"] == "00" for r in recs))

        ids, reply = self.submit("PhoneNumber=4402&WAPBookmark=example.com&Text=Ex")
        self.assertEqual(len(ids), 1, reply)
        rec = record_fields(read(self.gw.path("Q", ids[0][0])))
        self.assertEqual(rec["UDH"], "060504C34FC002")
        self.assertIn("687474703A2F2F6578616D706C652E636F6D", rec["Data"])  # http://example.com

        before = self.queued()
        for q in ("PhoneNumber=4403&WAPURL=www.ex%00ample.com",
                  "PhoneNumber=4403&WAPBookmark=a.com&Text=a%00b"):
            ids, reply = self.submit(q)
            self.assertIn("Invalid Parameter", reply)
        ids, reply = self.submit("PhoneNumber=4404&WAPPUSHADV_CONTENT_TYPE=text/x-nothing"
                                 "&WAPPUSHADV_CONTENT_ENCODING=XML&WAPPUSHADV_CONTENT=%3Cnothing%2F%3E")
        self.assertIn("Request Failed", reply)
        self.assertEqual(self.queued(), before)

        # With a push proxy gateway, pushes go to its queue, bookmarks still as SMS.
        stop_checked(self, self.proc)
        self.start(mmsc_ini="[WAPPPG]\nURL=http://ppg.example/\n")
        before = self.queued()
        ids, reply = self.submit("PhoneNumber=4405&WAPURL=www.example.com/a&WAPSL=1")
        self.assertEqual(ids, [], reply)
        self.assertEqual(self.queued(), before)
        files = glob.glob(self.gw.path("OUTPPGQ", "*.req"))
        self.assertEqual(len(files), 1)
        text = read(files[0])
        self.assertRegex(text, r"^\[WAPPUSH\]\r\nPhoneNumber=4405\r\nContentType=application/vnd.wap.slc\r\n"
                               r"Data=02066A00850A036578616D706C652E636F6D2F610001\r\n$")
        ids, reply = self.submit("PhoneNumber=4406&WAPBookmark=example.com&Text=Ex")
        self.assertEqual(len(ids), 1, reply)


if __name__ == "__main__":
    unittest.main()
