"""The send API end to end over SMPP: texts submitted with curl to the
running gateway reach an npm "smpp" SMSC (tests/plomet/peers/smsc.js) as
submit_sm with the right octets and data_coding: plain GSM text, GSM
extension characters as escapes, UCS-2 big-endian for Cyrillic, and a
161-character text as two parts behind concatenation headers. The SMSOUT
log has an OK line per part and the queue ends empty. A WAP push leaves as
binary submit_sm to the push port whose body tshark decodes as a WSP Push
and wbxml2xml reads back; a longer push as segments that join to it."""
import glob
import json
import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api import curl, free_port, read  # noqa: E402
from test_wap_push import tshark_wsp, wbxml_to_xml  # noqa: E402

# GSM 03.38 extension table characters (escape 0x1B, then this code).
GSM_EXTENSION = {"\f": 0x0A, "^": 0x14, "{": 0x28, "}": 0x29, "\\": 0x2F, "[": 0x3C, "~": 0x3D,
                 "]": 0x3E, "|": 0x40, "\u20ac": 0x65}


def gsm_octets(text):
    """One octet per septet, as SMPP carries GSM text; only characters whose
    default-alphabet code is their ASCII code, plus the extension table."""
    out = bytearray()
    for ch in text:
        if ch in GSM_EXTENSION:
            out += bytes([0x1B, GSM_EXTENSION[ch]])
        else:
            assert ch.isascii() and ch not in "@$_`", ch
            out.append(ord(ch))
    return bytes(out)


class SmscPeer:
    """node smsc.js on a port of its own; its JSON event lines are
    collected by a reader thread so the pipe never fills."""

    def __init__(self, config="{}", command=None):
        # command: another peer that speaks the same JSON lines.
        script = os.path.join(SRC, "tests", "plomet", "peers", "smsc.js")
        self.proc = subprocess.Popen(command or ["node", script, config], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        self.events = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        try:
            self.port = self.wait("listening", timeout=60)["port"]
        except AssertionError:
            self.close()
            raise

    def _read(self):
        for raw in self.proc.stdout:
            try:
                self.lines.put(json.loads(raw))
            except ValueError:
                pass

    def wait(self, ev, count=1, timeout=30.0):
        """Waits until count events of this kind have arrived; returns the
        first one (count 1) or all of them."""
        end = time.time() + timeout
        while True:
            got = [e for e in self.events if e.get("ev") == ev]
            if len(got) >= count:
                return got[0] if count == 1 else got
            left = end - time.time()
            if left <= 0:
                raise AssertionError("SMSC peer: %d of %d %r events; saw %r" % (len(got), count, ev, self.events))
            try:
                self.events.append(self.lines.get(timeout=left))
            except queue.Empty:
                pass

    def drain(self, ev):
        """Every event of this kind so far, late arrivals included."""
        while True:
            try:
                self.events.append(self.lines.get_nowait())
            except queue.Empty:
                return [e for e in self.events if e.get("ev") == ev]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()  # the peer ends when its input closes
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class SendApiSmppTest(unittest.TestCase):
    def setUp(self):
        self.smsc = SmscPeer('{"password":"secret"}')
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.port = free_port()
        self.gw = Gateway("[KORVEL]\nWebPort=%d\nModem1=%s\nInitRetryDelayMax=1\n"
                          "[%s]\nUserName=vantrel\nPassword=secret\nSenderAddress=1234\n"
                          "ReceiveSingleConnection=Yes\nKeepAlive=0\n" % (self.port, self.conn, self.conn))
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.smsc.close()
        self.gw.cleanup()

    def submit(self, phone, text, post=False):
        url = "http://127.0.0.1:%d/" % self.port
        if post:
            reply = curl("--data-urlencode", "PhoneNumber=" + phone, "--data-urlencode", "Text=" + text, url)
        else:
            reply = curl(url + "?PhoneNumber=%s&Text=%s" % (urllib.parse.quote(phone), urllib.parse.quote(text)))
        ids = re.findall(r"MessageID=([^,]+), Recipient=([^<]+)<", reply)
        self.assertTrue(ids, reply)
        return [name for name, _ in ids]

    def test_texts_reach_the_smsc_as_submit_sm(self):
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        bind = self.smsc.wait("bind")
        self.assertEqual((bind["kind"], bind["system_id"], bind["password"]),
                         ("bind_transceiver", "vantrel", "secret"))

        escaped = "Cost: \u20ac5 [ok] {x} ~|^\\"
        cyrillic = "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!"
        long_text = "".join(chr(ord("a") + i % 26) for i in range(160)) + "Z"
        files = {}
        files["4401"] = self.submit("4401", "Hello world")
        files["4402"] = self.submit("4402", escaped)
        files["4403"] = self.submit("4403", cyrillic)
        files["4404"] = self.submit("4404", long_text, post=True)
        self.assertEqual(len(files["4404"]), 2)

        submits = self.smsc.wait("submit", count=5)
        by_dest = {}
        for s in submits:
            by_dest.setdefault(s["destination_addr"], []).append(s)
        self.assertEqual(sorted(by_dest), ["4401", "4402", "4403", "4404"], submits)
        for s in submits:
            self.assertEqual(s["source_addr"], "1234", s)

        # Plain GSM text: default alphabet, no header.
        (hello,) = by_dest["4401"]
        self.assertEqual((hello["data_coding"], hello["esm_class"]), (0, 0), hello)
        self.assertEqual(bytes.fromhex(hello["hex"]), b"Hello world")
        self.assertEqual(hello["text"], "Hello world")

        # Extension characters go as escape + code, one octet per septet.
        (esc,) = by_dest["4402"]
        self.assertEqual((esc["data_coding"], esc["esm_class"]), (0, 0), esc)
        self.assertEqual(bytes.fromhex(esc["hex"]), gsm_octets(escaped))
        self.assertEqual(esc["text"], escaped)

        # Text outside the GSM alphabet is UCS-2, big-endian.
        (ucs,) = by_dest["4403"]
        self.assertEqual((ucs["data_coding"], ucs["esm_class"]), (8, 0), ucs)
        self.assertEqual(bytes.fromhex(ucs["hex"]), cyrillic.encode("utf-16-be"))

        # 161 characters: two submit_sm behind one concatenation reference,
        # 153 + 8 septets that join back to the text.
        parts = by_dest["4404"]
        self.assertEqual(len(parts), 2, parts)
        headers = []
        for p in parts:
            self.assertEqual((p["data_coding"], p["esm_class"]), (0, 0x40), p)
            # The peer lists the header's elements (its length octet taken off).
            m = re.fullmatch(r"0003([0-9A-F]{2})02(0[12])", p.get("udh", ""))
            self.assertIsNotNone(m, p)
            headers.append((int(m.group(2)), m.group(1), p["text"]))
        headers.sort()
        self.assertEqual([h[0] for h in headers], [1, 2])
        self.assertEqual(headers[0][1], headers[1][1], "one reference for both parts")
        self.assertEqual([len(h[2]) for h in headers], [153, 8])
        self.assertEqual(headers[0][2] + headers[1][2], long_text)

        # Every part is logged as sent over this connection; nothing is left.
        def logged():
            return "".join(read(p) for p in glob.glob(self.gw.path("LOGS", "SMSOUT-*.LOG")))
        self.gw.wait_for(lambda: logged().count("OK -- " + self.conn) == 5, timeout=60, what="5 SMSOUT OK lines")
        log = logged()
        for phone, names in files.items():
            for name in names:
                self.assertRegex(log, r",%s,127\.0\.0\.1,%s,OK -- %s," % (re.escape(name), phone, re.escape(self.conn)))
        self.gw.wait_for(lambda: not glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True),
                         timeout=60, what="the queue to empty")
        # Each part was submitted once and accepted (the peer reports an
        # answer just after sending it, so it may come after the log line).
        answered = self.smsc.wait("answered", count=5)
        self.assertEqual([a["status"] for a in answered], [0] * 5)
        self.assertEqual(len(self.smsc.drain("submit")), 5)

    def test_wap_push_reaches_the_smsc_as_binary_submit_sm(self):
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        self.smsc.wait("bind")
        url = "http://127.0.0.1:%d/?" % self.port
        self.assertIn("MessageID=", curl(url + "PhoneNumber=4411&WAPURL=www.example.com/news&Text=Hi"))
        # 136 content octets + 4 header octets: two segments.
        self.assertIn("MessageID=", curl(url + "PhoneNumber=4412&WAPPUSHADV_CONTENT_TYPE=application/vnd.wap.sic"
                                         "&WAPPUSHADV_CONTENT_ENCODING=hex&WAPPUSHADV_CONTENT=" + "AB" * 136))
        submits = self.smsc.wait("submit", count=3)
        by_dest = {}
        for s in submits:
            by_dest.setdefault(s["destination_addr"], []).append(s)

        # Binary (8-bit data, class 1), a user data header with the 16-bit
        # port element to 2948 from 9200 (the peer lists the header without
        # its length octet).
        (si,) = by_dest["4411"]
        self.assertEqual((si["esm_class"], si["data_coding"], si["protocol_id"]), (0x40, 0xF5, 0), si)
        self.assertEqual(si["udh"], "05040B8423F0")
        pdu = bytes.fromhex(si["hex"])
        shown = tshark_wsp(pdu)
        self.assertIn("PDU Type: Push (0x06)", shown)
        self.assertIn("Content-Type: application/vnd.wap.sic", shown)
        self.assertIn('<indication href="http://www.example.com/news">Hi</indication>', wbxml_to_xml(pdu[7:]))

        parts = sorted(by_dest["4412"], key=lambda p: p["udh"])
        self.assertEqual(len(parts), 2, parts)
        ref = parts[0]["udh"][16:18]
        self.assertEqual([p["udh"] for p in parts], ["05040B8423F00003%s02%02d" % (ref, k) for k in (1, 2)])
        self.assertTrue(all(p["esm_class"] == 0x40 and p["data_coding"] == 0xF5 for p in parts), parts)
        joined = bytes.fromhex(parts[0]["hex"] + parts[1]["hex"])
        self.assertEqual(joined[1:4], bytes([0x06, 0x01, 0xAE]))
        self.assertEqual(joined[4:], bytes([0xAB]) * 136)


if __name__ == "__main__":
    require_smpp_peer()
    unittest.main()
