"""The gateway's web server as a user meets it: the menu with curl, keep-alive,
web login with its delays, the internal account, the client allow list, TLS
with curl and openssl s_client, the redirect to TLS, a web port that is taken
and then freed (status bytes 1 and 2), and a burst of 200 connections."""
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, free_port, stop  # noqa: E402

MENU_TITLE = "<title>Send a message</title>"


def curl(*args, timeout=60):
    r = subprocess.run(["curl", "-s", "--max-time", "50"] + list(args), capture_output=True, timeout=timeout)
    return r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def status_line(reply):
    return reply.split("\r\n", 1)[0]


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


class WebServerTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.gw = Gateway()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                stop(p)
        self.gw.cleanup()

    def start(self, extra="", sections=""):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%d\n%s%s" % (self.port, extra, sections))
        p = self.gw.launch()
        self.procs.append(p)
        return p

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def status_bytes(self):
        r = self.gw.run_tool("vantrelctl", "status")
        return [int(x) for x in r.stdout.split()] if r.returncode == 0 else None

    def test_menu_and_keep_alive(self):
        p = self.start()
        out, _ = curl("-i", self.url())
        self.assertEqual(status_line(out), "HTTP/1.1 200 OK")
        self.assertIn("Connection: Keep-Alive", out)
        self.assertIn(MENU_TITLE, out)
        # Blocks for the anonymous user: text, MMS and WAP forms, no admin link.
        self.assertIn('name="MMSText"', out)
        self.assertNotIn("/ADMIN", out)
        self.assertNotIn("<!@@", out)
        # Two requests of one curl run share the connection.
        _, err = curl("-v", self.url(), self.url("/default.htm"))
        self.assertIn("Re-using existing connection", err)
        self.assertEqual(err.count("< HTTP/1.1 200 OK"), 2)
        out, err = curl("-i", "-v", "--http1.0", self.url(), self.url())
        self.assertEqual(status_line(out), "HTTP/1.0 200 OK")
        self.assertIn("Connection: close", out)
        self.assertNotIn("Re-using existing connection", err)
        self.assertIn("%d." % self.port, self.gw.read("LOGS", "EVENTLOG.TXT").split("Using web port ")[1])
        self.assertEqual(self.status_bytes()[1:3], [1, 0])
        # A new WebPort is taken up without a restart; the request that
        # notices it is still served on the old port.
        old, self.port = self.port, free_port()
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%d\n" % self.port)
        out, _ = curl("-i", "http://127.0.0.1:%d/" % old)
        self.assertEqual(status_line(out), "HTTP/1.1 200 OK")
        self.gw.wait_for(lambda: MENU_TITLE in curl(self.url())[0], what="menu on the new port")
        self.assertIn("Closing web port %d, opening web port %d" % (old, self.port),
                      self.gw.read("LOGS", "SMSDEBUG.LOG"))
        rc, err = stop(p)
        self.assertEqual(rc, 0, err[-500:])

    def test_login_internal_account_and_allow_list(self):
        self.gw.run_tool("vantrel-accounts", "add", "anna", "--password", "Secret1", check=True)
        p = self.start("WebAuth=Yes\nLocalSystemPassword=Int3rnal-pw\n",
                       "[IPRestrictions]\nAllowed1=10.*.*.*\n")
        # No credentials: refused at once.
        t = time.time()
        out, _ = curl("-i", self.url())
        self.assertEqual(status_line(out), "HTTP/1.1 401 Authorization Required")
        self.assertIn('WWW-Authenticate: Basic realm="Orvo SMS/MMS Gateway"', out)
        self.assertLess(time.time() - t, 1.0)
        # Wrong passwords are refused at once, told to wait 1 s, then 2 s;
        # letter case counts.
        for n, password in ((1, "wrong"), (2, "secret1")):
            out, _ = curl("-i", "-u", "anna:" + password, self.url())
            self.assertEqual(status_line(out), "HTTP/1.1 401 Authorization Required")
            self.assertIn("Retry-After: %d" % n, out)
            time.sleep(n + 0.1)
        out, _ = curl("-i", "-u", "anna:Secret1", self.url())
        self.assertEqual(status_line(out), "HTTP/1.1 200 OK")
        self.assertIn(MENU_TITLE, out)
        # The internal account only from the local host.
        out, _ = curl("-i", "-u", "localsystem:Int3rnal-pw", self.url())
        self.assertEqual(status_line(out), "HTTP/1.1 200 OK")
        # 127.0.0.2 is outside the allow list: refused before any login.
        out, _ = curl("-i", "--interface", "127.0.0.2", "-u", "localsystem:Int3rnal-pw", self.url())
        self.assertEqual(status_line(out), "HTTP/1.1 403 Forbidden")
        self.assertIn("Connection not allowed from 127.0.0.2.", out)
        log = self.gw.read("LOGS", "SMSDEBUG.LOG")
        for secret in ("Secret1", "Int3rnal-pw"):
            self.assertNotIn(secret, log)
        stop(p)
        # Without the allow list the same remote client meets the login,
        # where the internal account is not accepted.
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nWebPort=%d\nWebAuth=Yes\nLocalSystemPassword=Int3rnal-pw\n"
                          % self.port)
        p = self.gw.launch()
        self.procs.append(p)
        out, _ = curl("-i", "--interface", "127.0.0.2", "-u", "localsystem:Int3rnal-pw", self.url())
        self.assertEqual(status_line(out), "HTTP/1.1 401 Authorization Required")

    def test_tls_port_and_redirect(self):
        private = self.gw.path("PRIVATE")
        os.makedirs(private, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(private, "SSLKEY.PEM"),
                        "-out", os.path.join(private, "SSLCERT.PEM")], check=True, capture_output=True)
        ssl_port = free_port()
        self.start("WebPortSSL=%d\n" % ssl_port)
        self.gw.wait_for(lambda: "Using web SSL port %d." % ssl_port in self.gw.read("LOGS", "EVENTLOG.TXT"),
                         what="SSL port in the start event")
        plain, _ = curl(self.url())
        secure, _ = curl("-k", "https://127.0.0.1:%d/" % ssl_port)
        self.assertIn(MENU_TITLE, secure)
        self.assertEqual(secure, plain)
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % ssl_port, "-quiet",
                            "-verify_quiet"], input=b"GET / HTTP/1.0\r\n\r\n", capture_output=True, timeout=60)
        out = r.stdout.decode("latin-1")
        self.assertEqual(status_line(out), "HTTP/1.0 200 OK")
        self.assertIn(MENU_TITLE, out)
        # A plain request for the administration goes to TLS, host kept.
        out, _ = curl("-i", "-H", "Host: gw.example:%d" % self.port, self.url("/ADMIN/USERS"))
        self.assertEqual(status_line(out), "HTTP/1.1 302 Redirect")
        self.assertIn("Location: https://gw.example:%d/ADMIN\r\n" % ssl_port, out)
        # Over TLS no redirect is sent: the administration asks for its login.
        out, _ = curl("-i", "-k", "https://127.0.0.1:%d/ADMIN" % ssl_port)
        self.assertEqual(status_line(out), "HTTP/1.0 401 Auth Required")
        # A client that does not speak TLS gets no HTTP bytes.
        with socket.create_connection(("127.0.0.1", ssl_port), timeout=40) as s:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            data = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except ConnectionResetError:
                pass  # closed with unread bytes
        self.assertNotIn(b"HTTP/", data)

    def test_port_taken_at_start_ends_the_program(self):
        blocker = socket.socket()
        blocker.bind(("0.0.0.0", self.port))
        blocker.listen(1)
        try:
            self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%d\n" % self.port)
            p = self.gw.start("vantrel")
            self.procs.append(p)
            rc = p.wait(timeout=60)
        finally:
            blocker.close()
        self.assertEqual(rc, 255)
        events = self.gw.read("LOGS", "EVENTLOG.TXT")
        self.assertIn("not started, unable to allocate web port %d" % self.port, events)
        self.assertIn("service not started: web port %d could not be opened" % self.port, events)
        self.assertNotIn("service started.", events)

    def test_port_taken_later_is_retried(self):
        p = self.start()
        self.gw.wait_for(lambda: (self.status_bytes() or [0, 0])[1] == 1, what="status byte 1")
        # Moving to a port that is taken: the listener retries until it is free.
        blocker = socket.socket()
        blocker.bind(("0.0.0.0", 0))
        blocker.listen(1)
        taken = blocker.getsockname()[1]
        try:
            self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%d\n" % taken)
            curl(self.url())  # the next accepted connection notices the change
            self.gw.wait_for(lambda: (self.status_bytes() or [0, 0, 0])[2] == 1, timeout=30, what="status byte 2")
        finally:
            blocker.close()
        self.port = taken
        self.gw.wait_for(lambda: MENU_TITLE in curl(self.url())[0], timeout=30, what="menu on the freed port")
        self.assertEqual(p.poll(), None)

    def test_invalid_web_port_is_logged(self):
        for value in ("abc", "-1"):
            self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%s\n" % value)
            # (8800 itself may be taken here: then the program ends instead.)
            p = self.gw.start("vantrel")
            self.procs.append(p)
            self.gw.wait_for(lambda: 'Invalid WebPort "%s"' % value in self.gw.read("LOGS", "EVENTLOG.TXT"),
                             what="invalid port event")
            if p.poll() is None:
                stop(p)

    def test_burst_of_200_connections(self):
        p = self.start()
        curl(self.url())
        self.gw.wait_for(lambda: thread_count(p.pid) > 0)
        time.sleep(0.5)
        base = thread_count(p.pid)
        n = 200
        barrier = threading.Barrier(n)
        results = [None] * n

        def one(i):
            try:
                barrier.wait(timeout=30)
                with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
                    s.sendall(b"GET /?n=%d HTTP/1.0\r\n\r\n" % i)
                    data = b""
                    while True:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                head, _, body = data.partition(b"\r\n\r\n")
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                results[i] = head.startswith(b"HTTP/1.0 200 OK") and len(body) == length
            except Exception as e:  # noqa: BLE001 - reported below
                results[i] = repr(e)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        failed = [r for r in results if r is not True]
        self.assertEqual(failed, [], "%d of %d failed" % (len(failed), n))
        # Every connection thread ends once its client has gone.
        self.gw.wait_for(lambda: thread_count(p.pid) <= base, timeout=30, what="threads back to %d" % base)
        rc, err = stop(p)
        self.assertEqual(rc, 0, err[-500:])


if __name__ == "__main__":
    unittest.main()
