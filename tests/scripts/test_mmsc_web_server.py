"""The MMS service centre's web server, mmsc started for real on a temporary
data folder, with curl, openssl and Python's http.client as its clients.

- Replies and keep-alive: a POST of an unknown content type gets the 500
  "Unknown Request" page with RFC 1123 dates; an HTTP/1.1 client gets two
  answers on one connection; HTTP/1.0 or EnableKeepAlive=No closes after
  the first.
- A busy web port: one event, a dynamic port published in MMSC.INI and
  served, status bytes 1 and 2 following the port; a changed WebPort is
  followed; the next start removes a stale WebPortDynamic; an MMSC.INI
  that cannot be written leaves it unpublished, with a debug line.
- TLS: s_client and curl complete; a client sending garbage or nothing is
  closed within the hand-shake limit and leaves no thread.
- MaxWebThreads holds the connection threads at the cap, the waiting
  client is served once others close; MMSCIPRestrict answers 403."""
import os
import re
import select
import socket
import subprocess
import sys
import time
import unittest
import http.client

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, Gateway, free_port, stop  # noqa: E402

BANNER = "Vantrel MMSC 1.0"
RFC1123 = r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT"


def curl(*args):
    r = subprocess.run(["curl", "-si", "--max-time", "30"] + list(args), capture_output=True, timeout=60)
    return r.stdout.decode(errors="replace")


def unknown_post(url, *extra):
    return curl(*extra, "-X", "POST", "-H", "Content-Type: text/plain", "-d", "x", url)


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))


def closed_within(sock, seconds):
    """True when the peer closes the socket within seconds."""
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([sock], [], [], 0.5)
        if r:
            try:
                if not sock.recv(4096):
                    return True
            except OSError:
                return True
    return False


class MMSCWebServerTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.procs = []
        self.socks = []
        self.port = free_port()

    def tearDown(self):
        for s in self.socks:
            s.close()
        for p in self.procs:
            if p.poll() is None:
                rc, err = stop(p)
                self.assertEqual(rc, 0, err[-2000:])
        self.gw.cleanup()

    def launch(self, extra=""):
        self.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\n%s" % (self.port, extra))
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        p = self.gw.launch("mmsc")
        self.procs.append(p)
        return p

    def debug(self):
        return self.gw.read("LOGS", "MMSCDEBUG.LOG")

    def status(self):
        r = self.gw.run_tool("vantrelctl", "status", "--mmsc")
        return r.stdout.split()

    def connect(self, port):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.socks.append(s)
        return s

    def assert_unknown_request_page(self, reply):
        self.assertTrue(reply.startswith("HTTP/1.0 500 Internal Error\r\n"), reply)
        self.assertIn("\r\nConnection: close\r\n", reply)
        self.assertRegex(reply, "\r\nDate: %s\r\nExpires: %s\r\n" % (RFC1123, RFC1123))
        self.assertIn("Unknown request:  content type is unknown", reply)

    def test_replies_and_keep_alive(self):
        self.launch()
        self.assert_unknown_request_page(unknown_post("http://127.0.0.1:%d/q" % self.port))
        # HTTP/1.1: two answers on one connection.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("GET", "/MZ/none")
        first = conn.getresponse()
        first.read()
        local = conn.sock.getsockname()
        conn.request("GET", "/MZ/none")
        second = conn.getresponse()
        second.read()
        self.assertEqual((first.status, second.status), (404, 404))
        self.assertEqual(conn.sock.getsockname(), local)
        self.assertEqual(second.getheader("Connection"), "Keep-Alive")
        conn.close()
        # HTTP/1.0: closed after the first answer.
        s = self.connect(self.port)
        s.sendall(b"GET /MZ/none HTTP/1.0\r\n\r\nGET /MZ/none HTTP/1.0\r\n\r\n")
        self.assertTrue(closed_within(s, 30))

    def test_keep_alive_off_closes_after_one_answer(self):
        self.launch("EnableKeepAlive=No\n")
        s = self.connect(self.port)
        s.sendall(b"GET /MZ/none HTTP/1.1\r\nHost: x\r\n\r\n")
        reply = b""
        end = time.time() + 30
        while time.time() < end:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
        self.assertEqual(reply, b"HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")

    def test_busy_port_dynamic_port_and_port_change(self):
        hold = socket.socket()
        hold.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        hold.bind(("", self.port))
        hold.listen(1)
        self.socks.append(hold)
        p = self.launch()
        text = "%s service unable to allocate web port %d." % (BANNER, self.port)
        self.gw.wait_for(lambda: "WebPortDynamic=" in self.gw.read("MMSC.INI"), what="WebPortDynamic")
        dynamic = int(re.search(r"WebPortDynamic=(\d+)", self.gw.read("MMSC.INI")).group(1))
        self.assert_unknown_request_page(unknown_post("http://127.0.0.1:%d/q" % dynamic))
        self.assertEqual(self.status()[1:3], ["0", "1"])
        time.sleep(6)  # another try at the port, no second event
        self.assertEqual(self.gw.read("LOGS", "EVENTLOG.TXT").count(text), 1)
        # The dynamic port goes on serving after its first connection.
        self.assert_unknown_request_page(unknown_post("http://127.0.0.1:%d/q" % dynamic))
        self.assertIn(text, self.debug())
        hold.close()
        self.gw.wait_for(lambda: self.status()[1:3] == ["1", "0"], timeout=15, what="web port bound")
        self.assert_unknown_request_page(unknown_post("http://127.0.0.1:%d/q" % self.port))
        # A new WebPort is followed within one wait.
        moved = free_port()
        ini = self.gw.read("MMSC.INI").replace("WebPort=%d" % self.port, "WebPort=%d" % moved)
        with open(self.gw.path("MMSC.INI"), "w", newline="") as f:
            f.write(ini)
        change = "Closing web port %d, opening web port %d" % (self.port, moved)
        self.gw.wait_for(lambda: change in self.debug(), timeout=30, what="port change")
        self.gw.wait_for(lambda: "Unknown request" in unknown_post("http://127.0.0.1:%d/q" % moved),
                         timeout=15, what="new port served")
        stop(p)
        # A key left behind (a crash) is removed by the next start; that
        # run finds its port taken and reports it once more (once per run).
        with open(self.gw.path("MMSC.INI"), "a", newline="") as f:
            f.write("WebPortDynamic=%d\r\n" % dynamic)
        hold = socket.socket()
        hold.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        hold.bind(("", moved))
        hold.listen(1)
        self.socks.append(hold)
        self.procs.append(self.gw.launch("mmsc"))
        self.assertNotIn("WebPortDynamic=%d" % dynamic, self.gw.read("MMSC.INI"))
        self.gw.wait_for(lambda: "%s service unable to allocate web port %d." % (BANNER, moved)
                         in self.gw.read("LOGS", "EVENTLOG.TXT"), what="the second run's event")

    def test_unwritable_settings_leave_the_dynamic_port_unpublished(self):
        # MMSC.INI is bound onto itself in a mount namespace of its own:
        # it reads as always, but no new file can be renamed over it.
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespaces here")
        hold = socket.socket()
        hold.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        hold.bind(("", self.port))
        hold.listen(1)
        self.socks.append(hold)
        ini = self.gw.path("MMSC.INI")
        self.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\n" % self.port)
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        errpath = self.gw.path("stderr-unshare.txt")
        with open(errpath, "wb") as err:
            p = subprocess.Popen(["unshare", "-m", "sh", "-c", 'mount --bind "$1" "$1" && exec "$2"', "-", ini,
                                  os.path.join(BIN, "mmsc")],
                                 env=self.gw.env, stdout=subprocess.DEVNULL, stderr=err)
        p.errpath = errpath
        self.procs.append(p)
        line = r"Unable to write WebPortDynamic=(\d+) to MMSC.INI"
        self.gw.wait_for(lambda: re.search(line, self.debug()), what="the write failure's debug line")
        dynamic = int(re.search(line, self.debug()).group(1))
        self.assert_unknown_request_page(unknown_post("http://127.0.0.1:%d/q" % dynamic))
        self.assertNotIn("WebPortDynamic", self.gw.read("MMSC.INI"))

    def test_tls_listener(self):
        private = self.gw.path("PRIVATE")
        os.makedirs(private, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", os.path.join(private, "SSLKEY.PEM"),
                        "-out", os.path.join(private, "SSLCERT.PEM")], check=True, capture_output=True)
        tls = free_port()
        p = self.launch("WebPortSSL=%d\n" % tls)
        self.gw.wait_for(lambda: "started on SSL/TLS port number %d" % tls in self.debug(), what="TLS listener")
        time.sleep(2)
        before = threads(p.pid)
        silent = self.connect(tls)
        garbage = self.connect(tls)
        garbage.sendall(bytes(range(100)))
        started = time.time()
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % tls, "-brief"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"CONNECTION ESTABLISHED", r.stderr + r.stdout)
        self.assert_unknown_request_page(unknown_post("https://127.0.0.1:%d/q" % tls, "-k"))
        self.assertTrue(closed_within(garbage, 30))
        self.assertTrue(closed_within(silent, 45 - (time.time() - started)), "hand-shake limit")
        self.gw.wait_for(lambda: threads(p.pid) <= before, timeout=30, what="threads back to %d" % before)

    def test_thread_cap_and_allow_list(self):
        p = self.launch("MaxWebThreads=20\n")
        time.sleep(2)
        before = threads(p.pid)
        idle = [self.connect(self.port) for _ in range(50)]
        time.sleep(3)
        self.assertLessEqual(threads(p.pid) - before, 20)
        self.assertGreaterEqual(threads(p.pid) - before, 10)  # the cap was reached, not missed
        last = self.connect(self.port)
        last.sendall(b"GET /MZ/none HTTP/1.0\r\n\r\n")
        self.assertEqual(select.select([last], [], [], 2)[0], [], "served past the cap")
        for s in idle:
            s.close()
        self.socks = [last]
        r, _, _ = select.select([last], [], [], 30)
        self.assertEqual(r, [last])
        self.assertTrue(last.recv(4096).startswith(b"HTTP/1.0 404 Not Found\r\n"))
        stop(p)
        self.launch("MMSCIPRestrict=10.9.9.9\n")
        reply = curl("http://127.0.0.1:%d/MZ/none" % self.port)
        self.assertTrue(reply.startswith("HTTP/1.0 403 Forbidden\r\n"), reply)
        self.assertIn("ERROR:  Connection not allowed from 127.0.0.1.", reply)


if __name__ == "__main__":
    unittest.main()
