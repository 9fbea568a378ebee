"""Password guessing and idle connections against the running gateway:
a guesser's SMPP binds over fresh connections (from one address, from 200
rotating 127.0.x.y addresses, and from 300 addresses one guess each) never
find the password and hold no thread, while the owner binds at once from
its own address; web guesses are answered 401 with Retry-After at once
while the owner's right password from another address passes, and 300
guesses from 300 addresses get no free check each; 1,000 idle connections to the SMPP port shut
no client out (an npm "smpp" client binds) and are closed after the
unbound limit."""
import http.client
import os
import resource
import select
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, free_port, require_smpp_peer, stop_checked  # noqa: E402
from test_smpp_server import Esme  # noqa: E402

BIND_TRANSCEIVER = 0x00000009
BIND_FAILED = 0x0D


def bind_pdu(system_id, password, seq=1):
    body = (system_id.encode() + b"\0" + password.encode() + b"\0" + b"\0" + bytes([0x34, 0, 0]) + b"\0")
    return struct.pack(">IIII", 16 + len(body), BIND_TRANSCEIVER, 0, seq) + body


def read_pdu(sock):
    """The command status of the answer, None when the connection ended first."""
    data = b""
    while len(data) < 16 or len(data) < struct.unpack(">I", data[:4])[0]:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    return struct.unpack(">IIII", data[:16])[2]


def bind_once(port, system_id, password, source="127.0.0.1", timeout=20.0):
    """One bind on a fresh connection from source: (status, seconds taken)."""
    start = time.time()
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(bind_pdu(system_id, password))
        status = read_pdu(s)
    except OSError:
        status = None
    finally:
        s.close()
    return status, time.time() - start


class ThreadPeak:
    """The most threads the process had, sampled every 20 ms."""

    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, 0, True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _count(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        return 0

    def _run(self):
        while self.running:
            self.peak = max(self.peak, self._count())
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def guess_run(port, account, right_password, right_at, sources, guesses=300, rate=50.0, attempt=None):
    """guesses binds (or attempt(password, source) calls) at rate per
    second, each on a fresh connection from sources[i % len(sources)], none
    waiting for another's answer; the right password is guess number
    right_at. Returns [(status, seconds)]."""
    attempt = attempt or (lambda password, source: bind_once(port, account, password, source))
    results = [None] * guesses
    start = time.time()

    def one(i):
        delay = start + i / rate - time.time()
        if delay > 0:
            time.sleep(delay)
        password = right_password if i == right_at else "guess%03d" % i
        results[i] = attempt(password, sources[i % len(sources)])

    threads = [threading.Thread(target=one, args=(i,)) for i in range(guesses)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class SmppGuessingTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.gw = Gateway("[KORVEL]\nSMPPPort=%d\nDebug=Yes\n" % cls.port)
        for name in ("alice", "bob", "carol"):
            r = cls.gw.run_tool("vantrel-accounts", "add", name, "--password", "Opal%s7" % name[:3], "--smpp")
            assert r.returncode == 0, r.stderr
        cls.proc = cls.gw.launch()

    @classmethod
    def tearDownClass(cls):
        try:
            stop_checked(unittest.TestCase(), cls.proc)
        finally:
            cls.gw.cleanup()

    def attack(self, account, sources, right_at=225, owner_known=False, owner_at=3.0):
        """A 300-guess run with the right password at guess right_at while
        the owner binds from 127.0.0.1 owner_at seconds in, then an npm
        client of the owner. owner_known: the owner has bound from
        127.0.0.1 before."""
        right = "Opal%s7" % account[:3]
        if owner_known:
            self.assertEqual(bind_once(self.port, account, right)[0], 0)
        peak = ThreadPeak(self.proc.pid)
        owner = []
        timer = threading.Timer(owner_at, lambda: owner.append(bind_once(self.port, account, right)))
        timer.start()
        results = guess_run(self.port, account, right, right_at, sources)
        timer.join()
        threads = peak.stop()
        statuses = [r[0] for r in results]
        self.assertNotIn(0, statuses, "a guess found the password")
        self.assertEqual(set(statuses), {BIND_FAILED}, "every guess is answered, refused")
        # Answered at once: nothing sleeps per attempt (bounds generous for
        # a loaded machine; the old delay was 6 s and more).
        self.assertLess(max(r[1] for r in results), 3.0)
        self.assertLess(threads, 50, "gateway threads during the attack")
        self.assertEqual(len(owner), 1)
        self.assertEqual(owner[0][0], 0, "the owner binds during the attack")
        self.assertLess(owner[0][1], 2.0)
        e = Esme({"port": self.port, "system_id": account, "password": right})
        try:
            self.assertEqual(e.wait("bind_resp", timeout=30)["status"], 0)
        finally:
            e.close()
        return results

    def test_guesses_from_one_address(self):
        self.attack("alice", ["127.0.0.2"])
        # Most guesses were refused without a check.
        self.assertIn("SMPP login refused for alice from 127.0.0.2: failed logins, no check",
                      self.gw.read("LOGS", "SMSDEBUG.LOG"))

    def test_guesses_from_rotating_addresses(self):
        # The right password comes from an address that has not guessed
        # before (guess 100 of 200 addresses, 2 s in): a fresh address is
        # no free check while the name is being guessed; the owner's own
        # address is. Fresh addresses are checked one per name hold (at
        # about 0, 1 and 3 s here): guess 100 lies a second from either.
        sources = ["127.0.%d.%d" % (1 + i // 100, 1 + i % 100) for i in range(200)]
        self.attack("bob", sources, right_at=100, owner_known=True)
        log = self.gw.read("LOGS", "SMSDEBUG.LOG")
        no_check = [line for line in log.splitlines()
                    if "SMPP login refused for bob from 127.0." in line and "failed logins, no check" in line]
        self.assertGreater(len(no_check), 250, "most fresh addresses were refused without a check")

    def test_guesses_from_300_fresh_addresses(self):
        # Every guess from an address of its own: one check per name hold
        # (1, 2, 3, 4, then 5 s apart), the rest refused unchecked; the
        # right password at guess 225 is never checked. The owner binds
        # after it, as its success starts the name's count afresh.
        sources = ["127.0.%d.%d" % (10 + i // 100, 1 + i % 100) for i in range(300)]
        self.attack("carol", sources, right_at=225, owner_known=True, owner_at=5.0)
        log = self.gw.read("LOGS", "SMSDEBUG.LOG")
        no_check = [line for line in log.splitlines()
                    if "SMPP login refused for carol from 127.0." in line and "failed logins, no check" in line]
        self.assertGreater(len(no_check), 280, "fresh addresses refused without a check")


class IdleConnectionsTest(unittest.TestCase):

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2500 <= hard or (soft < 2500 and hard == resource.RLIM_INFINITY):
            resource.setrlimit(resource.RLIMIT_NOFILE, (2500, hard))
        self.port = free_port()
        self.gw = Gateway("[KORVEL]\nSMPPPort=%d\nDebug=Yes\nSMPPServerBindTimeout=4\n"
                          "SMPPServerMaxUnboundConnections=1200\n" % self.port)
        r = self.gw.run_tool("vantrel-accounts", "add", "carol", "--password", "Jade-9", "--smpp")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.proc = self.gw.launch()
        self.idle = []

    def tearDown(self):
        for s in self.idle:
            s.close()
        try:
            stop_checked(self, self.proc)
        finally:
            self.gw.cleanup()

    def open_idle(self, n):
        for _ in range(n):
            s = socket.create_connection(("127.0.0.1", self.port))
            self.idle.append(s)

    def closed_by_gateway(self, sockets, timeout):
        """Waits until the gateway closed every socket; the number still open."""
        open_ = list(sockets)
        end = time.time() + timeout
        while open_ and time.time() < end:
            ready, _, _ = select.select(open_[:1000], [], [], 0.5)
            for s in ready:
                try:
                    gone = s.recv(1) == b""
                except OSError:
                    gone = True
                if gone:
                    open_.remove(s)
        return len(open_)

    def test_idle_connections_shut_no_client_out(self):
        self.open_idle(1000)
        opened = time.time()
        peak = ThreadPeak(self.proc.pid)
        status, took = bind_once(self.port, "carol", "Jade-9")
        self.assertEqual(status, 0)
        self.assertLess(took, 2.0)
        e = Esme({"port": self.port, "system_id": "carol", "password": "Jade-9"})
        try:
            self.assertEqual(e.wait("bind_resp", timeout=30)["status"], 0)
        finally:
            e.close()
        self.assertLess(peak.stop(), 50, "idle connections take no thread")
        # All closed after the unbound limit (4 s), none long before it.
        self.assertEqual(self.closed_by_gateway(self.idle, 60), 0)
        self.assertGreaterEqual(time.time() - opened, 3.0)
        self.assertIn("no bind in time", self.gw.read("LOGS", "SMSDEBUG.LOG"))

    def test_bind_in_pieces_binds_and_half_a_bind_is_closed(self):
        pdu = bind_pdu("carol", "Jade-9")
        whole = socket.create_connection(("127.0.0.1", self.port))
        half = socket.create_connection(("127.0.0.1", self.port))
        self.idle += [whole, half]
        for part in (pdu[:3], pdu[3:10], pdu[10:]):
            whole.sendall(part)
            time.sleep(0.2)
        half.sendall(pdu[:-1])
        whole.settimeout(10)
        self.assertEqual(read_pdu(whole), 0)
        start = time.time()
        self.assertEqual(self.closed_by_gateway([half], 30), 0)
        self.assertGreaterEqual(time.time() - start, 2.0)

    def test_oldest_waiting_connection_makes_way_past_the_cap(self):
        self.gw.write_ini("KORVEL.INI", self.gw.read("KORVEL.INI").replace("\r\n", "\n").replace(
            "SMPPServerMaxUnboundConnections=1200", "SMPPServerMaxUnboundConnections=20"))
        time.sleep(1.5)  # the key is read at each accept; the INI module sees the change
        self.open_idle(30)
        self.assertEqual(bind_once(self.port, "carol", "Jade-9")[0], 0)
        # The ten oldest went at once, well before the unbound limit.
        self.assertEqual(self.closed_by_gateway(self.idle[:11], 3.0), 0)
        self.assertIn("too many connections without a bind", self.gw.read("LOGS", "SMSDEBUG.LOG"))


class WebGuessingTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway("[KORVEL]\nWebAuth=Yes\nDebug=Yes\n")
        for name, password in (("alice", "Topaz-31"), ("bob", "Beryl-52")):
            r = cls.gw.run_tool("vantrel-accounts", "add", name, "--password", password)
            assert r.returncode == 0, r.stderr
        cls.proc = cls.gw.launch()

    @classmethod
    def tearDownClass(cls):
        try:
            stop_checked(unittest.TestCase(), cls.proc)
        finally:
            cls.gw.cleanup()

    def get(self, password, source, user="alice"):
        c = http.client.HTTPConnection("127.0.0.1", self.gw.web_port, timeout=30, source_address=(source, 0))
        start = time.time()
        try:
            c.request("GET", "/?User=%s&Password=%s" % (user, password))
            r = c.getresponse()
            r.read()
            return r.status, r.getheader("Retry-After"), time.time() - start
        finally:
            c.close()

    def test_guesses_answered_at_once_and_the_owner_passes_from_elsewhere(self):
        peak = ThreadPeak(self.proc.pid)
        answers = [self.get("guess%d" % i, "127.0.0.2") for i in range(100)]
        threads = peak.stop()
        self.assertEqual({a[0] for a in answers}, {401})
        self.assertTrue(all(a[1] and int(a[1]) >= 1 for a in answers), answers[:3])
        self.assertLess(max(a[2] for a in answers), 2.0, "a guess was held")
        self.assertLess(threads, 50)
        # Held: even the right password from the guessing address is refused
        # (sent while more than a second of the hold is left; a hold that
        # has just run out gives that address one more real check).
        for i in range(20):
            status, retry, _ = self.get("again%d" % i, "127.0.0.2")
            if int(retry) >= 2:
                break
        status, retry, _ = self.get("Topaz-31", "127.0.0.2")
        self.assertEqual((status, retry is not None), (401, True))
        status, retry, took = self.get("Topaz-31", "127.0.0.3")
        self.assertNotEqual(status, 401)
        self.assertLess(status, 500)
        self.assertLess(took, 1.0)

    def test_rotating_addresses_get_no_free_guess(self):
        # 300 guesses for bob at 50 a second, each from an address of its
        # own, the right password at guess 225: one fresh address is
        # checked per name hold, the rest answered 401 with Retry-After at
        # once; bob's own address (it logged in before) passes meanwhile
        # (after guess 225, as its success starts the name's count afresh).
        right = "Beryl-52"
        self.assertNotEqual(self.get(right, "127.0.0.4", "bob")[0], 401)
        owner = []
        timer = threading.Timer(5.0, lambda: owner.append(self.get(right, "127.0.0.4", "bob")))
        timer.start()
        sources = ["127.1.%d.%d" % (i // 100, 1 + i % 100) for i in range(300)]
        answers = guess_run(self.gw.web_port, "bob", right, 225, sources,
                            attempt=lambda password, source: self.get(password, source, "bob"))
        timer.join()
        self.assertEqual({a[0] for a in answers}, {401}, "a guess found the password")
        self.assertTrue(all(a[1] and int(a[1]) >= 1 for a in answers))
        self.assertLess(max(a[2] for a in answers), 3.0, "a guess was held")
        self.assertEqual(len(owner), 1)
        self.assertNotEqual(owner[0][0], 401, "the owner logs in during the attack")
        self.assertLess(owner[0][2], 1.0)


if __name__ == "__main__":
    require_smpp_peer()
    unittest.main()
