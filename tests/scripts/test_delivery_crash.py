"""The gateway killed with SIGKILL while it sends through an SMPP window
(npm "smpp" SMSC, tests/plomet/peers/smsc.js) and started again: no message
is lost, and only the submits really in flight at the kill go out twice. A
message whose submit_sm_resp has come back leaves the queue folder at once,
not when the window fills or its SMSOUT line is written; the test prints
the time from the answer to the file's removal."""
import ctypes
import glob
import os
import signal
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, stop_checked  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402

FILES = 3000
WINDOW = 200
IN_DELETE = 0x200


class DeleteWatcher:
    """Times every file removal in one folder (inotify through libc)."""

    def __init__(self, folder):
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), IN_DELETE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.removed = {}
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            now = time.monotonic()
            at = 0
            while at + 16 <= len(data):
                _, _, _, size = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + size].split(b"\0", 1)[0].decode(errors="replace")
                self.removed.setdefault(name.upper(), now)
                at += 16 + size

    def close(self):
        os.close(self.fd)


class TimedSmsc(SmscPeer):
    """The SMSC peer, each event stamped with the time it was read."""

    def _read(self):
        import json
        for raw in self.proc.stdout:
            try:
                event = json.loads(raw)
            except ValueError:
                continue
            event["t"] = time.monotonic()
            self.lines.put(event)


class DeliveryCrashTest(unittest.TestCase):
    def setUp(self):
        self.smsc = TimedSmsc("{}")
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.gw = None
        self.proc = None
        self.watcher = None

    def make_gateway(self, binds):
        self.gw = Gateway("[KORVEL]\nModem1=%s\nInitRetryDelayMax=1\n"
                          "[%s]\nSenderAddress=1234\nReceiveSingleConnection=Yes\nKeepAlive=0\n"
                          "WindowSize=%d\nTransmitterCount=%d\n" % (self.conn, self.conn, WINDOW, binds))

    def tearDown(self):
        stop_checked(self, self.proc)
        if self.watcher:
            self.watcher.close()
        self.smsc.close()
        if self.gw:
            self.gw.cleanup()

    def queued(self):
        return glob.glob(self.gw.path("Q", "*.req"))

    def test_a_killed_gateway_resends_only_what_was_in_flight(self):
        self.kill_and_restart(binds=1)

    def test_two_binds_share_the_queue_and_a_kill_resends_only_their_windows(self):
        # Two sender threads walk one queue folder: no file goes out on both,
        # and a kill resends only what the two windows held.
        self.kill_and_restart(binds=2)

    def kill_and_restart(self, binds):
        self.make_gateway(binds)
        for i in range(FILES):
            self.gw.queue("", "K%07d.req" % i, ["PhoneNumber=44%07d" % i, "Data=m%d" % i])
        self.watcher = DeleteWatcher(self.gw.path("Q"))
        first = self.gw.start()
        self.smsc.wait("answered", count=FILES // 3, timeout=120)
        killed_at = time.monotonic()
        first.send_signal(signal.SIGKILL)
        first.wait(timeout=30)
        time.sleep(0.5)  # the last events of the peer arrive
        before_kill = list(self.smsc.drain("submit"))

        self.proc = self.gw.start()
        self.gw.wait_for(lambda: not self.queued(), timeout=180, what="the queue to empty")
        self.gw.wait_for(lambda: len(self.smsc.drain("answered")) >= len(self.smsc.drain("submit")),
                         timeout=30, what="every submit answered")
        stop_checked(self, self.proc)
        self.proc = None

        submits = self.smsc.drain("submit")
        answers = {a["n"]: a for a in self.smsc.drain("answered")}
        times = {}
        for s in submits:
            times.setdefault(s["text"], []).append(s["n"])
        lost = [i for i in range(FILES) if "m%d" % i not in times]
        self.assertEqual(lost, [], "messages never submitted")
        resent = {text: ns for text, ns in times.items() if len(ns) > 1}
        # Sent again at most once, and only what the kill caught in the
        # window (answered or not).
        self.assertTrue(all(len(ns) == 2 for ns in resent.values()), resent)
        self.assertLessEqual(len(resent), WINDOW * binds, resent)
        # A message the SMSC had accepted well before the kill is gone from
        # the queue folder: it is never sent again.
        accepted_early = [text for text, ns in resent.items()
                          if ns[0] in answers and answers[ns[0]]["status"] == 0
                          and answers[ns[0]]["t"] < killed_at - 0.25]
        self.assertEqual(accepted_early, [])

        # From the answer to the file's removal, for the answers before the
        # kill (printed; the speed itself is not a test).
        gaps = []
        by_n = {s["n"]: s for s in before_kill}
        for n, a in answers.items():
            s = by_n.get(n)
            if s is None or a["status"] != 0 or a["t"] >= killed_at:
                continue
            name = "K%07d.REQ" % int(s["text"][1:])
            if name in self.watcher.removed:
                gaps.append(self.watcher.removed[name] - a["t"])
        gaps.sort()
        if gaps:
            print("answer to removal: median %.2f ms, p90 %.2f ms over %d; %d resent, %d answered before the kill"
                  % (gaps[len(gaps) // 2] * 1000, gaps[len(gaps) * 9 // 10] * 1000, len(gaps), len(resent),
                     sum(1 for text, ns in resent.items() if ns[0] in answers and answers[ns[0]]["status"] == 0
                         and answers[ns[0]]["t"] < killed_at)))


if __name__ == "__main__":
    unittest.main()
