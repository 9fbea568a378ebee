"""UCP/EMI and CIMD2 connections end to end: the running gateway against
the tests' fake SMSCs (tests/peers/fake_ucp_smsc.py, fake_cimd_smsc.py) and
Kannel's fake CIMD2 centre (test_cimd2). Texts submitted with curl go out
as OT 51 / CIMD 03 (GSM text with escapes, UCS-2, a 3-part text behind
concatenation headers, an alphanumeric sender), with receipt requests; the
SMSC's receipts and messages come back as SMS-IN files and SMSIN lines,
over the sending link and over the receive port; a wrong password is
logged and retried; a receive-port connection from an address that is not
allowed is closed."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, stop_checked  # noqa: E402
from test_send_api import curl, free_port, read  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402

TEST_CIMD2 = "/usr/lib/kannel/test/test_cimd2"


class PyPeer(SmscPeer):
    """A fake SMSC of tests/peers on a port of its own."""

    def __init__(self, script, config):
        super().__init__(command=[sys.executable, os.path.join(SRC, "tests", "peers", script), json.dumps(config)])

    def send(self, **cmd):
        self.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.proc.stdin.flush()


def submit(port, phone, text, **extra):
    params = dict(PhoneNumber=phone, Text=text, **extra)
    reply = curl("http://127.0.0.1:%d/?%s" % (port, urllib.parse.urlencode(params)))
    ids = re.findall(r"MessageID=([^,]+), Recipient=", reply)
    assert ids, reply
    return [i.rsplit(".", 1)[0] for i in ids]


def inbound(gw, ext):
    return sorted(glob.glob(gw.path("SMS-IN", "**", "*." + ext), recursive=True))


def queue_empty(gw):
    return not glob.glob(gw.path("Q", "**", "*.req"), recursive=True)


def tshark_fields(port, raw, proto):
    """tshark -V of one frame sent to port, or None without tshark."""
    if not shutil.which("tshark") or not shutil.which("text2pcap"):
        return None
    home = os.environ.get("TMPDIR", "/tmp")
    data = b"\x02" + raw.encode("latin-1") + b"\x03"
    txt = os.path.join(home, "vantrel-%s-%d.txt" % (proto, os.getpid()))
    pcap = txt[:-4] + ".pcap"
    with open(txt, "w") as f:
        f.write("0000 " + " ".join("%02x" % b for b in data) + "\n")
    subprocess.run(["text2pcap", "-q", "-T", "40000,%d" % port, txt, pcap], check=True, capture_output=True)
    out = subprocess.run(["tshark", "-r", pcap, "-V", "-d", "tcp.port==%d,%s" % (port, proto)],
                         capture_output=True, text=True).stdout
    os.remove(txt)
    os.remove(pcap)
    return out


class UcpLinkTest(unittest.TestCase):
    def setUp(self):
        self.smsc = PyPeer("fake_ucp_smsc.py", {"user": "gwuser", "password": "secret"})
        self.conn = "UCP - 127.0.0.1:%d" % self.smsc.port
        self.bad = "UCP - 127.0.0.1#2:%d" % self.smsc.port
        self.recv_port = free_port()
        self.port = free_port()
        self.gw = Gateway("[KORVEL]\nWebPort=%d\nModem1=%s\nModem2=%s\nInitRetryDelayMax=1\nDebug=Yes\n"
                          "[%s]\nUserName=gwuser\nPassword=secret\nSenderAddress=ALPHA\nSenderAddressOverride=Yes\n"
                          "KeepAlive=2\nReceive=Yes\nReceivePort=%d\n"
                          "[%s]\nUserName=gwuser\nPassword=wrong\n"
                          % (self.port, self.conn, self.bad, self.conn, self.recv_port, self.bad))
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.smsc.close()
        self.gw.cleanup()

    def test_send_receive_and_receipts(self):
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        logins = self.smsc.wait("login", count=2)
        self.assertEqual(sorted(e["ok"] for e in logins), [False, True])
        self.gw.wait_for(lambda: "UCP Failure -- Unable to login to UCP server with specified parameters:  "
                         "Authentication failure" in self.gw.logs("SMSOUT-"), what="the login failure line")

        (grusse,) = submit(self.port, "+31612345678", "Grüße € [x]", ReceiptRequested="Yes")
        s = self.smsc.wait("submit")
        self.assertEqual((s["text"], s["sender"], s["AdC"], s["NRq"], s["NT"]),
                         ("Grüße € [x]", "ALPHA", "0031612345678", "1", "3"))
        self.gw.wait_for(lambda: queue_empty(self.gw), what="the queue to empty")
        self.assertIn("OK -- %s" % self.conn, self.gw.logs("SMSOUT-"))
        if shutil.which("decode_emimsg"):
            # Kannel's decoder reads the text as GSM and prints it in Latin-1.
            decoded = subprocess.run(["decode_emimsg", s["raw"]], capture_output=True).stdout.decode("latin-1")
            self.assertIn("51 (Submit Short Message operation)", decoded)
            self.assertIn("E50_ADC  \t0031612345678", decoded)
            self.assertIn("Grüße", decoded)
        shown = tshark_fields(self.smsc.port, s["raw"], "ucp")
        if shown is not None:
            for line in ("AdC: 0031612345678", "OTOA: 5039", "NRq: NAdC used", "MT: Alphanumeric message"):
                self.assertIn(line, shown)

        (ucs2,) = submit(self.port, "4477", "Привет", ReceiptRequested="Yes")
        s2 = self.smsc.wait("submit", count=2)[1]
        self.assertEqual((s2["text"], s2["MT"], s2["xser"].get("02")), ("Привет", "4", "08"))
        long_text = "".join(chr(ord("a") + i % 26) for i in range(320))
        submit(self.port, "4478", long_text)
        parts = self.smsc.wait("submit", count=5)[2:]
        udhs = [p["xser"]["01"] for p in parts]
        self.assertTrue(all(u.startswith("050003") and u[8:10] == "03" for u in udhs), udhs)
        parts.sort(key=lambda p: p["xser"]["01"][10:12])
        self.assertEqual("".join(p["text"] for p in parts), long_text)
        self.gw.wait_for(lambda: queue_empty(self.gw), what="the queue to empty")

        # Receipts: delivered for the first, failed for the second.
        self.smsc.send(cmd="notify", ref=s["ref"], dst=0, to="4477")
        self.smsc.send(cmd="notify", ref=s2["ref"], dst=2, rsn=108)
        results = self.smsc.wait("result", count=2)
        self.assertEqual([r["fields"][0] for r in results], ["A", "A"])
        self.gw.wait_for(lambda: "stat:REJECTD" in self.gw.logs("SMSIN-"), what="the receipts' SMSIN lines")
        log = self.gw.logs("SMSIN-")
        self.assertIn("id:%s sub:001 dlvrd:001" % grusse, log)
        self.assertIn("id:%s sub:001 dlvrd:000" % ucs2, log)
        recs = "".join(read(p) for p in inbound(self.gw, "rec"))
        if recs:
            self.assertIn("ReceiptDelivered=Yes", recs)
            self.assertIn("ReceiptFailed=Yes", recs)

        # A message over the sending link, then one over the receive port.
        self.smsc.send(cmd="deliver", oadc="4477", adc="1234", text="Hello [1]")
        self.gw.wait_for(lambda: "Hello [1]" in "".join(read(p) for p in inbound(self.gw, "in")),
                         what="the first message")
        self.smsc.send(cmd="connect", port=self.recv_port)
        self.smsc.wait("connected")
        self.smsc.send(cmd="login", user="gwuser", password="secret")
        self.smsc.send(cmd="deliver", oadc="4479", adc="1234", text="via port")
        self.gw.wait_for(lambda: "via port" in "".join(read(p) for p in inbound(self.gw, "in")),
                         what="the message over the receive port")
        texts = {read(p) for p in inbound(self.gw, "in")}
        self.assertIn("[SMS-IN]\r\nModemName=%s\r\nSender=4479\r\nPhoneNumber=1234\r\nData=via port\r\n" % self.conn,
                      texts)

        # From an address that is not the SMSC's: closed, with a log line.
        import socket
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", self.recv_port))
        s.settimeout(60)
        self.assertEqual(s.recv(100), b"")
        s.close()
        self.gw.wait_for(lambda: "UCP receive connection from 127.0.0.2 refused: address not allowed"
                         in self.gw.read("LOGS", "SMSDEBUG.LOG"), what="the refusal line")
        # The idle link was kept alive.
        self.smsc.wait("alert")


class CimdLinkTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.proc = None
        self.peers = []

    def tearDown(self):
        stop_checked(self, self.proc)
        for p in self.peers:
            if isinstance(p, PyPeer):
                p.close()
            elif p.poll() is None:
                p.terminate()
                p.wait(timeout=10)
        self.gw.cleanup()

    def gateway(self, conn, extra=""):
        self.gw = Gateway("[KORVEL]\nWebPort=%d\nModem1=%s\nInitRetryDelayMax=1\nDebug=Yes\n"
                          "[%s]\nUserName=U\nPassword=P\nSenderAddress=4477\nKeepAlive=2\n%s"
                          % (self.port, conn, conn, extra))
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")

    def test_kannel_test_cimd2_centre(self):
        if not os.access(TEST_CIMD2, os.X_OK):
            self.gw = Gateway()
            self.skipTest("Kannel's test_cimd2 is not installed (Debian kannel-extras)")
        centre_port = free_port()
        log = open(os.path.join(os.environ.get("TMPDIR", "/tmp"), "test_cimd2-%d.log" % os.getpid()), "w+")
        centre = subprocess.Popen([TEST_CIMD2, "--port", str(centre_port), "--activity", "1", "--user", "U",
                                   "--password", "P", "--logging", "1"], stdout=log, stderr=log)
        self.peers.append(centre)
        time.sleep(0.5)
        conn = "CIMD - 127.0.0.1:%d" % centre_port
        self.gateway(conn)
        submit(self.port, "12345", "Hello _ @")
        self.gw.wait_for(lambda: "OK -- %s" % conn in self.gw.logs("SMSOUT-"), what="the SMSOUT OK line")
        # KeepAlive=2: alive operations on the idle link.
        self.gw.wait_for(lambda: (log.seek(0), log.read().count("<STX>40:"))[1] >= 2, timeout=30,
                         what="two alive operations")
        log.seek(0)
        text = log.read()
        self.assertIn("<STX>01:001<TAB>010:U<TAB>011:P<TAB>", text)
        self.assertIn("033:Hello _-- _Oa<TAB>", text)
        log.close()

    def test_fake_centre_deliveries_and_status_reports(self):
        centre = PyPeer("fake_cimd_smsc.py", {"user": "U", "password": "P"})
        self.peers.append(centre)
        conn = "CIMD - 127.0.0.1:%d" % centre.port
        self.gateway(conn)
        self.assertTrue(centre.wait("login")["ok"])
        (first,) = submit(self.port, "4477001", "Grüße € [x]", ReceiptRequested="Yes", Sender="Shop")
        (second,) = submit(self.port, "4477002", "second", ReceiptRequested="Yes")
        # Two queue files may reach the link in either order: the
        # submits are told apart by their text.
        subs = centre.wait("submit", count=2)
        self.assertEqual(sorted(s["text"] for s in subs), sorted(["Grüße € [x]", "second"]))
        subs.sort(key=lambda s: s["text"] != "Grüße € [x]")
        self.assertEqual(subs[0]["params"]["027"], "Shop")
        self.assertEqual(subs[0]["params"]["056"], "14")
        shown = tshark_fields(centre.port, subs[0]["raw"], "cimd")
        if shown is not None:
            self.assertIn("4477001", shown)
            self.assertIn("Status Report Request", shown)
        self.gw.wait_for(lambda: queue_empty(self.gw), what="the queue to empty")
        centre.send(cmd="report", dest="4477001", scts=subs[0]["scts"], status=4)
        centre.send(cmd="report", dest="4477002", scts=subs[1]["scts"], status=3, error=7)
        centre.send(cmd="deliver", orig="4478", dest="1234", text="Hi @ home")
        responses = centre.wait("response", count=3)
        self.assertEqual([r["op"] for r in responses], [73, 73, 70])
        self.assertTrue(all("900" not in r["params"] for r in responses), responses)
        self.gw.wait_for(lambda: "Hi @ home" in "".join(read(p) for p in inbound(self.gw, "in")),
                         what="the delivered message")
        self.gw.wait_for(lambda: "stat:REJECTD" in self.gw.logs("SMSIN-"), what="the reports' SMSIN lines")
        log = self.gw.logs("SMSIN-")
        self.assertIn("id:%s sub:001 dlvrd:001" % first, log)
        self.assertIn("id:%s sub:001 dlvrd:000" % second, log)


if __name__ == "__main__":
    unittest.main()
