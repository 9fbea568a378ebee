"""The outbound route threads of a running mmsc, as an operator sees them:
mmsc started for real on a temporary data folder, its route threads'
lock files probed from outside with Python's fcntl (a lock that cannot be
taken is held by a live thread).

- ThreadCount 3 gives three sender threads, each holding its lock; lowering
  it to 1 ends the second and third at their next settings reload, and the
  first keeps its lock.
- A route folder without VASP.INI still gets one thread.
- An SMS route serves its retrieval pages on ServerPort (any HTTP answer); a new ServerPort
  moves the server at the route thread's next look (31 s), and the old
  port is closed.
- A queued message for an MM7 route without a Server stays in the queue:
  the route is invalid, its error file names it and the record keeps its
  recipient.
"""
import errno
import fcntl
import os
import socket
import sys
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_mmsc_mm1 import Centre  # noqa: E402
from vantrel_harness import free_port  # noqa: E402


def held(path):
    """True when a live holder keeps the lock of path (fcntl probe)."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return True
        raise
    else:
        fcntl.flock(fd, fcntl.LOCK_UN)
        return False
    finally:
        os.close(fd)


class RouteThreadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre()
        cls.route_ini = cls.c.gw.path("VASPOUT", "r1", "VASP.INI")
        os.makedirs(os.path.dirname(cls.route_ini))
        with open(cls.route_ini, "w") as f:
            f.write("[VASP]\nProtocol=MM7\nServer=127.0.0.1:9/mm7\nThreadCount=3\n")
        os.makedirs(cls.c.gw.path("VASPOUT", "bare"))
        # A route without a Server, and a message for it.
        os.makedirs(cls.c.gw.path("VASPOUT", "bad"))
        with open(cls.c.gw.path("VASPOUT", "bad", "VASP.INI"), "w") as f:
            f.write("[VASP]\nProtocol=MM7\n")
        cls.sms_ports = (free_port(), free_port())
        cls.sms_ini = cls.c.gw.path("VASPOUT", "sms", "VASP.INI")
        os.makedirs(os.path.dirname(cls.sms_ini))
        with open(cls.sms_ini, "w") as f:
            f.write("[VASP]\nProtocol=SMS\n[MMSSMS]\nServerPort=%d\n" % cls.sms_ports[0])
        # A message queued for the route without a Server (as the gateway
        # writes it).
        os.makedirs(cls.c.gw.path("VASPQ"))
        with open(cls.c.gw.path("VASPQ", "A.ini"), "w") as f:
            f.write("[Recipients]\r\n1=+4790000002/TYPE=VASP:bad\r\n[Routing]\r\nMessageID=m1\r\n"
                    "SenderAddress=+4790000001/TYPE=PLMN\r\n")
        with open(cls.c.gw.path("VASPQ", "A.mms"), "wb") as f:
            f.write(bytes([0x8C, 0x80, 0x98]) + b"T1\0" + bytes([0x8D, 0x90, 0x84, 0xA3]) + b"hello")
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()

    def lock(self, name):
        return self.c.gw.path("VASPLOCK", name)

    def test_thread_count_decides_how_many_threads_hold_their_locks(self):
        names = ["r1.LCK", "r1#1.LCK", "r1#2.LCK"]
        self.c.gw.wait_for(lambda: all(held(self.lock(n)) for n in names), 20, "three r1 threads")
        self.c.gw.wait_for(lambda: held(self.lock("bare.LCK")), 20, "the thread of a folder without VASP.INI")
        self.assertFalse(held(self.lock("r1#3.LCK")))
        with open(self.route_ini, "w") as f:
            f.write("[VASP]\nProtocol=MM7\nServer=127.0.0.1:9/mm7\nThreadCount=1\n")
        # The senders reload at their next pass (within a few seconds).
        self.c.gw.wait_for(lambda: not held(self.lock("r1#1.LCK")) and not held(self.lock("r1#2.LCK")), 30,
                           "threads 1 and 2 of r1 ending")
        self.assertTrue(held(self.lock("r1.LCK")))
        self.assertFalse(os.path.exists(self.lock("r1#1.LCK")))

    def test_an_sms_route_serves_on_its_port_and_follows_a_new_one(self):
        def status(port):
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=10) as r:
                    return r.status
            except urllib.error.HTTPError as e:
                return e.code
            except OSError:
                return None

        first, second = self.sms_ports
        self.c.gw.wait_for(lambda: status(first) is not None, 20, "the retrieval server on ServerPort")
        self.assertIn("Web interface for MMS message retrieval started on port %d" % first, self.c.debug())
        with open(self.sms_ini, "w") as f:
            f.write("[VASP]\nProtocol=SMS\n[MMSSMS]\nServerPort=%d\n" % second)
        self.c.gw.wait_for(lambda: status(second) is not None, 60, "the retrieval server on the new port")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", first), timeout=5).close()

    def test_a_route_without_server_keeps_its_message(self):
        err = self.c.gw.path("PRIVATE", "MMSCROUTE--bad.ERR")
        self.c.gw.wait_for(lambda: os.path.exists(err), 30, "the route's error file")
        with open(err) as f:
            self.assertEqual(f.read(), "Invalid MMSC route for VASP bad")
        self.assertTrue(os.path.exists(self.c.gw.path("VASPQ", "A.mms")))
        with open(self.c.gw.path("VASPQ", "A.ini")) as f:
            self.assertIn("1=+4790000002/TYPE=VASP:bad", f.read())
        self.assertIn("Invalid MMSC route for VASP bad", self.c.debug())


if __name__ == "__main__":
    unittest.main()
