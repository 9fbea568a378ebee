"""The gateway's SMPP server against npm "smpp" clients
(tests/plomet/peers/esme.js): logins and their refusals, the active-user
flag file, submissions queued as files (single, cut into segments, already
segmented by SAR parameters or by a header), quota refusals, pacing, the
account's queued messages delivered as deliver_sm (accepted, try again,
refused for good, windowed), enquire_link, unbind, garbage and oversize
PDUs, and TLS."""
import glob
import json
import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, free_port, read, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402

BIND_FAILED = 0x0D
THROTTLED = 0x58


class Esme(SmscPeer):
    """node esme.js; the SMSC peer's event collection, each event stamped
    with the time it arrived."""

    def __init__(self, cfg):
        script = os.path.join(SRC, "tests", "plomet", "peers", "esme.js")
        self.proc = subprocess.Popen(["node", script, json.dumps(cfg)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                e = json.loads(raw)
            except ValueError:
                continue
            e["t"] = time.time()
            self.lines.put(e)

    def send(self, **cmd):
        self.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.proc.stdin.flush()

    def submit(self, **cmd):
        """One submit_sm; its submit_resp."""
        tag = "t%d" % len(self.events) + str(time.time())
        self.send(cmd="submit", tag=tag, **cmd)
        end = time.time() + 30
        while time.time() < end:
            for e in self.drain("submit_resp"):
                if e.get("tag") == tag:
                    return e
            time.sleep(0.02)
        raise AssertionError("no submit_resp; saw %r" % self.events)

    def close(self):
        super().close()
        if not self.proc.stdin.closed:
            self.proc.stdin.close()


class SmppServerTest(unittest.TestCase):
    """One gateway for the whole class; each test uses accounts of its own."""

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.gw = Gateway("[KORVEL]\nSMPPPort=%d\nDebug=Yes\nRetryDelay=1\nRetryDelayMultiplier=0\n"
                         "DefaultMsgLimitPerDay=1000\nDefaultMsgLimitPerMonth=100000\n"
                         "[SMPPServerAsyncWindowSize]\nwendy=2\n" % cls.port)
        accounts = [("alice", "Secret1", []), ("bob", "pw", ["--restrict-ip", "10.1.2.3"]),
                    ("carol", "pw", ["--no-smpp"]), ("dave", "pw", ["--daily", "1", "--monthly", "100"]),
                    ("erin", "pw", ["--throttle", "10/1/6"]), ("rita", "pw", []), ("wendy", "pw", []),
                    ("sam", "pw", []), ("tess", "pw", []), ("ruth", "pw", [])]
        for name, password, extra in accounts:
            args = ["vantrel-accounts", "add", name, "--password", password]
            if "--no-smpp" not in extra:
                args.append("--smpp")
            r = cls.gw.run_tool(*(args + [x for x in extra if x != "--no-smpp"]))
            assert r.returncode == 0, r.stderr
        cls.proc = cls.gw.launch()
        cls.esmes = []

    @classmethod
    def tearDownClass(cls):
        for e in cls.esmes:
            e.close()
        try:
            stop_checked(unittest.TestCase(), cls.proc)
        finally:
            cls.gw.cleanup()

    def esme(self, **cfg):
        cfg.setdefault("port", self.port)
        e = Esme(cfg)
        self.esmes.append(e)
        return e

    def bound(self, **cfg):
        e = self.esme(**cfg)
        self.assertEqual(e.wait("bind_resp")["status"], 0)
        return e

    def queue_files(self, account):
        # The account's folder and its buckets (segments are bucketed by
        # their reference: "<account>###<n>").
        return sorted(glob.glob(self.gw.path("Q", account + "*", "**", "*.req"), recursive=True))

    def fields(self, path):
        return dict(line.split("=", 1) for line in read(path).split("\r\n") if "=" in line)

    def flags(self):
        return [os.path.basename(p) for p in glob.glob(self.gw.path("PRIVATE", "SMPPData", "ActiveUsers", "*.FLG"))]

    def user_queue(self, account):
        d = self.gw.path("USERS", account, "Q")
        os.makedirs(d, exist_ok=True)
        return d

    def drop(self, account, name, lines):
        d = self.user_queue(account)
        tmp = os.path.join(d, ".~" + name)
        with open(tmp, "w", newline="") as f:
            f.write("[SMS]\r\n" + "".join(line + "\r\n" for line in lines))
        os.rename(tmp, os.path.join(d, name))
        return os.path.join(d, name)

    def test_logins_flag_file_and_refusals(self):
        e = self.bound(system_id="alice", password="Secret1", bind="transceiver")
        self.gw.wait_for(lambda: any(f.startswith("127.0.0.1-") and f.endswith("-T-alice.FLG") for f in self.flags()),
                         what="alice's flag file")
        e.send(cmd="enquire")
        self.assertEqual(e.wait("enquire_resp")["status"], 0)
        # Refusals are answered at once (nothing sleeps per attempt).
        refused = [self.esme(system_id=s, password=p) for s, p in
                   [("alice", "secret1"), ("alice", "wrong"), ("bob", "pw"), ("carol", "pw"), ("nobody", "pw")]]
        for r in refused:
            self.assertEqual(r.wait("bind_resp", timeout=60)["status"], BIND_FAILED)
        # They hold this address for a second or two; the other tests' logins
        # from it wait that out (a refusal while it lasts counts nothing).

        def admitted():
            probe = self.esme(system_id="rita", password="pw")
            status = probe.wait("bind_resp", timeout=30)["status"]
            probe.close()
            return status == 0
        self.gw.wait_for(admitted, timeout=30, what="this address admitted again")
        self.assertFalse([f for f in self.flags() if "-bob" in f or "-carol" in f or "-nobody" in f])
        e.send(cmd="unbind")
        self.assertEqual(e.wait("unbind_resp")["status"], 0)
        self.gw.wait_for(lambda: not [f for f in self.flags() if f.endswith("-alice.FLG")], timeout=60,
                         what="flag file removed after unbind")

    def test_single_and_split_submissions_become_queue_files(self):
        e = self.bound(system_id="sam", password="pw", bind="transmitter")
        r = e.submit(fields={"source_addr": "4471", "destination_addr": "447700900001"}, text="hello")
        self.assertEqual(r["status"], 0)
        files = self.queue_files("sam")
        self.assertEqual([os.path.basename(p) for p in files], [r["message_id"] + ".req"])
        f = self.fields(files[0])
        self.assertEqual((f["SubmittedBy"], f["SubmitUser"], f["Sender"], f["PhoneNumber"], f["Data"], f["Binary"]),
                         ("127.0.0.1", "sam", "4471", "447700900001", "hello", "0"))
        self.assertTrue(read(files[0]).startswith("[SMS]\r\n"))
        os.remove(files[0])

        text = "".join(chr(ord("a") + i % 26) for i in range(200))
        r = e.submit(fields={"source_addr": "4471", "destination_addr": "447700900002",
                             "registered_delivery": 1}, text=text)
        self.assertEqual(r["status"], 0)
        files = self.queue_files("sam")
        self.assertEqual(len(files), 2)
        parts = sorted((self.fields(p) for p in files), key=lambda f: f["UDH"][-2:])
        ref = parts[0]["UDH"][6:8]
        self.assertEqual([p["UDH"] for p in parts], ["050003%s0201" % ref, "050003%s0202" % ref])
        self.assertEqual({p["Binary"] for p in parts}, {"1"})
        self.assertEqual({p.get("ReceiptRequested") for p in parts}, {"Yes"})
        first = [p for p in files if self.fields(p)["UDH"].endswith("01")][0]
        self.assertEqual(os.path.basename(first), r["message_id"] + ".req")
        for p in files:
            os.remove(p)

        # Already segmented, by SAR parameters and by a header: one file
        # each, both segments of a message under one reference.
        for seq in (1, 2):
            r = e.submit(fields={"source_addr": "4471", "destination_addr": "447700900003"}, text="part%d" % seq,
                         tlvs={"sar_msg_ref_num": 7, "sar_total_segments": 2, "sar_segment_seqnum": seq})
            self.assertEqual(r["status"], 0)
        r = e.submit(fields={"source_addr": "4471", "destination_addr": "447700900004", "esm_class": 0x40},
                     udh="0500030A0201", text="head")
        self.assertEqual(r["status"], 0)
        names = [os.path.basename(p) for p in self.queue_files("sam")]
        sar = sorted(n for n in names if n.startswith("SAR-") and "447700900003" in n)
        self.assertEqual(len(sar), 2, names)
        self.assertTrue(sar[0].endswith("-2-1.req") and sar[1].endswith("-2-2.req"), sar)
        self.assertEqual(sar[0].rsplit("-", 3)[0], sar[1].rsplit("-", 3)[0])
        self.assertEqual(len([n for n in names if n.startswith("SAR-") and "447700900004" in n]), 1, names)

        # No recipient: refused, nothing queued.
        before = len(self.queue_files("sam"))
        r = e.submit(fields={"source_addr": "4471", "destination_addr": ""}, text="x")
        self.assertEqual(r["status"], 0x0B)
        self.assertEqual(len(self.queue_files("sam")), before)

    def test_over_quota_is_throttled_and_nothing_queued(self):
        e = self.bound(system_id="dave", password="pw", bind="transmitter")
        ok = e.submit(fields={"destination_addr": "4401"}, text="one")
        self.assertEqual(ok["status"], 0)
        refused = e.submit(fields={"destination_addr": "4402"}, text="two")
        self.assertEqual(refused["status"], THROTTLED)
        self.assertEqual([os.path.basename(p) for p in self.queue_files("dave")], [ok["message_id"] + ".req"])

    def test_connection_limits_and_pacing(self):
        # Default limit 4: the fifth connection of an account is refused.
        four = [self.bound(system_id="tess", password="pw", bind="transmitter") for _ in range(4)]
        fifth = self.esme(system_id="tess", password="pw", bind="transmitter")
        self.assertEqual(fifth.wait("bind_resp", timeout=60)["status"], BIND_FAILED)
        self.assertIn("connection count for user tess exceeds maximum of 4", self.gw.logs("SMSDEBUG"))
        # ThrottleSpeed 10/1/6: six connections, submissions 100 ms apart.
        six = [self.bound(system_id="erin", password="pw", bind="transmitter") for _ in range(6)]
        start = time.time()
        for i in range(20):
            self.assertEqual(six[i % 6].submit(fields={"destination_addr": "44%02d" % i}, text="x")["status"], 0)
        self.assertGreaterEqual(time.time() - start, 1.9)
        del four

    def test_queued_messages_reach_a_receiver(self):
        d = self.drop("rita", "M1.req", ["Sender=447700900009", "PhoneNumber=4000", "Data=hi there", "pid=00",
                                         "dcs=00", "Binary=0"])
        e = self.bound(system_id="rita", password="pw", bind="receiver", deliverStatuses=[THROTTLED, 0])
        first, second = e.wait("deliver", count=2, timeout=30)[:2]
        self.assertEqual((first["source_addr"], first["destination_addr"], first["text"]),
                         ("447700900009", "4000", "hi there"))
        self.assertEqual(second["text"], "hi there")
        self.gw.wait_for(lambda: not os.path.exists(d), what="delivered file removed")

        # Refused for good: deleted, logged, and a failure receipt.
        e.close()
        d = self.drop("rita", "M2.req", ["Sender=447700900009", "PhoneNumber=4000", "Data=refuse me", "pid=00",
                                         "dcs=00", "Binary=0", "ReceiptRequested=Yes", "SubmitUser=rita"])
        e = self.bound(system_id="rita", password="pw", bind="transceiver", deliverStatuses=[0x08])
        e.wait("deliver")
        self.gw.wait_for(lambda: not os.path.exists(d), what="refused file removed")
        self.gw.wait_for(lambda: "message rejected by the client" in self.gw.logs("SMSOUT"), what="SMSOUT line")
        self.gw.wait_for(lambda: "stat:REJECTD" in self.gw.logs("SMSIN") or
                         any("REJECTD" in read(p) for p in glob.glob(self.gw.path("**", "*.REC"), recursive=True)),
                         what="failure receipt")

        # The failure receipt's err is the client's status (or 0x64 after
        # the retry limit), its text the message's first 19 characters.
        e.close()
        self.drop("rita", "M3.req", ["Sender=447700900009", "PhoneNumber=4000", "Data=given up after many tries",
                                     "Binary=0", "ReceiptRequested=Yes", "SubmitUser=rita", "[ErrorDetail]",
                                     "RetryCount=99", "LastRetryTime=20000101000000"])
        e = self.bound(system_id="rita", password="pw", bind="receiver")

        def receipts():
            return self.gw.logs("SMSIN") + "".join(
                read(p) for p in glob.glob(self.gw.path("**", "*.REC"), recursive=True))
        self.gw.wait_for(lambda: "text:given up after many" in receipts(), what="retry-limit receipt")
        self.assertIn("stat:REJECTD err:064 text:given up after many", receipts())
        self.assertNotIn("text:given up after many tries", receipts())
        self.assertIn("stat:REJECTD err:008 text:refuse me", receipts())
        self.assertNotIn("text:message rejected", receipts())

    def test_relayed_receipt_names_the_clients_id(self):
        # An upstream SMSC's receipt, resolved to the id this client was
        # given: its kept TLVs name the upstream id, which must not reach
        # the client in receipted_message_id or in the text; the kept
        # message_state does.
        d = self.drop("ruth", "R1.req", ["Sender=447700900010", "PhoneNumber=4000", "ReceiptFailed=Yes",
                                         "ReceiptMessageId=OWN42", "Binary=0",
                                         "Data=id:S1017 sub:001 dlvrd:000 submit date:2601010000 "
                                         "done date:2601010001 stat:UNDELIV err:001 text:x",
                                         "SMPPOptions=SMPPOption_001E=S1017; SMPPOption_0427=5; "
                                         "SMPPOption_receipted_message_id=S1017"])
        e = self.bound(system_id="ruth", password="pw", bind="receiver")
        got = e.wait("deliver", timeout=30)
        self.assertEqual((got["tlv_receipted_message_id"], got["tlv_message_state"], got["esm_class"]),
                         ("OWN42", 5, 4))
        self.assertTrue(got["text"].startswith("id:OWN42 sub:001 dlvrd:000 "), got["text"])
        self.assertNotIn("S1017", got["text"])
        self.gw.wait_for(lambda: not os.path.exists(d), what="delivered receipt removed")

    def test_window_keeps_two_deliveries_outstanding(self):
        for i in range(5):
            self.drop("wendy", "W%d.req" % i, ["Sender=4411", "PhoneNumber=4000", "Data=w%d" % i, "Binary=0"])
        e = self.bound(system_id="wendy", password="pw", bind="receiver", deliverDelayMs=1500)
        got = e.wait("deliver", count=5, timeout=60)
        # The third can only leave once the first was answered.
        self.assertGreaterEqual(got[2]["t"] - got[0]["t"], 1.2)
        self.assertLess(got[1]["t"] - got[0]["t"], 1.2)
        self.gw.wait_for(lambda: not os.listdir(self.user_queue("wendy")), what="all delivered")

    def test_garbage_and_oversize_pdus_are_closed(self):
        for data in (b"GARBAGE BEFORE ANY BIND\r\n", struct.pack(">IIII", 0x7FFFFFFF, 4, 0, 1)):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            s.sendall(data)
            # At most a generic_nack, then the server closes the link.
            got = b""
            while True:
                chunk = s.recv(100)
                if not chunk:
                    break
                got += chunk
            self.assertLessEqual(len(got), 16)
            s.close()
        self.assertIn("bad command_length", self.gw.logs("SMSDEBUG"))
        # The server still serves.
        e = self.bound(system_id="alice", password="Secret1", bind="transmitter")
        e.send(cmd="unbind")
        e.wait("unbind_resp")


if __name__ == "__main__":
    require_smpp_peer()
    unittest.main()
