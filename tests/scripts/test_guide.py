"""The operator's documents, run as written: the quick start of README.md
(its marked shell blocks, in order, on a fresh data folder) brings a
message from curl to the npm "smpp" SMSC started the way the README says,
and every send example of docs/guide.md is accepted by the running gateway.
The commands come from the documents themselves, so the documents cannot
drift from what the programs do.

A block is marked by the HTML comment line before it:
  <!-- quickstart -->        run it; it must exit 0
  <!-- quickstart: wait -->  run it again until it exits 0 (60 s at most)
  <!-- quickstart: build --> the build command (CTest has built the programs)
  <!-- example -->           (docs/guide.md) a send example for the test
  <!-- connection -->        (docs/guide.md) a connection's minimal section
                             (ini): with its host:port pointed at a peer of
                             the kind, a message sent through it arrives
Blocks run with bash -e in a work folder whose build/bin and tests are
this build's, one bash per block; the lines "export ..." of earlier blocks
are repeated before each, as in one shell session. The SMSC's port 2775
and the web port 8800 are replaced by free ports."""
import glob
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, SRC, Gateway, free_port, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api import curl  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402

BLOCK = re.compile(r"^<!-- (quickstart|example|connection)(?::\s*(\w+))? -->\n```(?:sh|ini)\n(.*?)\n```",
                   re.S | re.M)


def marked_blocks(doc, marker):
    with open(os.path.join(SRC, doc), encoding="utf-8") as f:
        text = f.read()
    return [(m.group(2) or "run", m.group(3)) for m in BLOCK.finditer(text) if m.group(1) == marker]


class DocumentSession:
    """A work folder that looks like the clone (build/bin, tests) with its
    own data folder var/, and the shell blocks run in it."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="vantrel-guide-")
        os.makedirs(os.path.join(self.work, "build"))
        os.symlink(os.path.abspath(BIN), os.path.join(self.work, "build", "bin"))
        os.symlink(os.path.abspath(os.path.join(SRC, "tests")), os.path.join(self.work, "tests"))
        self.web_port = free_port()
        self.smsc_port = free_port()
        self.env = dict(os.environ, VANTREL_INSTANCE="G" + uuid.uuid4().hex[:12])
        self.env.pop("VANTREL_HOME", None)
        self.env.setdefault("ASAN_OPTIONS", "abort_on_error=0:detect_leaks=1")
        self.exports = []
        self.groups = []
        self.runs = 0

    def localise(self, body):
        return body.replace("8800", str(self.web_port)).replace("2775", str(self.smsc_port))

    def run(self, body, timeout=120):
        """Runs one block; returns (exit code, output)."""
        self.runs += 1
        out_path = os.path.join(self.work, "block-%d.out" % self.runs)
        script = "\n".join(self.exports + [self.localise(body)])
        with open(out_path, "wb") as out:
            # A session of its own: what the block leaves running in the
            # background is ended with its group at the end.
            p = subprocess.Popen(["bash", "-e", "-c", script], cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            self.groups.append(p.pid)
            try:
                rc = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                rc = -1
        self.exports += [line for line in body.splitlines() if line.startswith("export ")]
        with open(out_path, errors="replace") as f:
            return rc, f.read()

    def run_until_ok(self, body, timeout=60.0):
        end = time.time() + timeout
        while True:
            rc, out = self.run(body, timeout=30)
            if rc == 0 or time.time() > end:
                return rc, out
            time.sleep(0.5)

    def read(self, name):
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def evidence(self):
        """What the gateway and the SMSC left, for a failure message."""
        logs = "".join(self.read(os.path.relpath(p, self.work))
                       for p in sorted(glob.glob(os.path.join(self.work, "var", "LOGS", "*.*"))))
        return "logs:\n%s\nvantrel.err:\n%s\nsmsc.log:\n%s" % (
            logs[-3000:], self.read("vantrel.err")[-2000:], self.read("smsc.log")[-2000:])

    def close(self):
        for pgid in self.groups:
            try:
                os.killpg(pgid, signal.SIGTERM)
            except (ProcessLookupError, PermissionError):
                pass
        subprocess.run(["rm", "-rf", self.work])


class GuideTest(unittest.TestCase):
    def setUp(self):
        require_smpp_peer()
        self.session = DocumentSession()

    def tearDown(self):
        self.session.close()

    def smsc_events(self, ev):
        events = []
        for line in self.session.read("smsc.log").splitlines():
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if e.get("ev") == ev:
                events.append(e)
        return events

    def wait_for(self, predicate, what, timeout=60.0):
        end = time.time() + timeout
        while not predicate():
            if time.time() > end:
                self.fail("timed out waiting for " + what)
            time.sleep(0.2)

    def run_quickstart(self, stop_at_end):
        """Runs README's quick start; returns the curl block's output. The
        last block (status and stop) is left out when stop_at_end is
        false, so that a test can go on with the running gateway."""
        blocks = marked_blocks("README.md", "quickstart")
        kinds = [k for k, _ in blocks]
        self.assertEqual(kinds[0], "build", "the quick start begins with the build")
        self.assertEqual(blocks[0][1].strip(), "./scripts/setup build")
        text = "\n".join(b for _, b in blocks)
        for needed in ("8800", "2775", "vantrel-accounts add", "Modem1=SMPP - 127.0.0.1:2775", "curl ",
                       "vantrelctl status", "SMSOUT"):
            self.assertIn(needed, text)
        reply = None
        steps = blocks[1:] if stop_at_end else blocks[1:-1]
        for kind, body in steps:
            if kind == "wait":
                rc, out = self.session.run_until_ok(body)
            else:
                rc, out = self.session.run(body)
            self.assertEqual(rc, 0, "block failed:\n%s\n---\n%s\n---\n%s" % (body, out, self.session.evidence()))
            if "curl " in body:
                reply = out
        return reply

    def test_quickstart_reaches_the_smsc(self):
        reply = self.run_quickstart(stop_at_end=True)
        self.assertRegex(reply, r"MessageID=[^,]+\.req, Recipient=\+447700900123")
        (submit,) = self.smsc_events("submit")
        self.assertEqual((submit["destination_addr"], submit["text"]), ("447700900123", "Hello world"), submit)
        # The last block asked the gateway to stop: it ends cleanly.
        self.wait_for(lambda: "Shutdown complete!" in self.session.read("vantrel.err"), "the gateway to stop")
        err = self.session.read("vantrel.err")
        self.assertNotIn("Sanitizer", err)
        self.assertNotIn("runtime error", err)

    def test_guide_send_examples_are_accepted(self):
        self.run_quickstart(stop_at_end=False)
        examples = marked_blocks("docs/guide.md", "example")
        self.assertGreaterEqual(len(examples), 6, "the guide's send examples")
        for _, body in examples:
            self.assertIn("curl ", body)
            rc, out = self.session.run(body)
            self.assertEqual(rc, 0, "example failed:\n%s\n---\n%s" % (body, out))
            self.assertIn("MessageID=", out, "example not accepted:\n%s\n---\n%s" % (body, out))
        rc, out = self.session.run("build/bin/vantrelctl stop")
        self.assertEqual(rc, 0, out)
        self.wait_for(lambda: "Shutdown complete!" in self.session.read("vantrel.err"), "the gateway to stop")
        self.assertNotIn("Sanitizer", self.session.read("vantrel.err"))


class HttpSmsc:
    """An HTTP SMSC on loopback: records each request path and answers OK."""

    def __init__(self):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                body = b"OK MessageID=H1"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ConnectionSectionTest(unittest.TestCase):
    """Each minimal connection section of the guide, pointed at a peer of
    its kind, carries a message sent through the send API."""

    def setUp(self):
        require_smpp_peer()
        self.blocks = [b for _, b in marked_blocks("docs/guide.md", "connection")]
        self.assertGreaterEqual(len(self.blocks), 2, "the guide's SMPP and HTTP sections")

    def send_through(self, block, peer_port):
        address = re.search(r"^Modem1=\w+ - (\S+)$", block, re.M).group(1)
        ini = block.replace(address, "127.0.0.1:%d" % peer_port)
        gw = Gateway(ini + "\n")
        proc = gw.launch()
        try:
            reply = curl("http://127.0.0.1:%d/?PhoneNumber=%%2B447700900123&Text=Guide+test" % gw.web_port)
            self.assertIn("MessageID=", reply)
            gw.wait_for(lambda: "OK -- " in gw.logs("SMSOUT"), timeout=60, what="an SMSOUT OK line")
        finally:
            stop_checked(self, proc)
            gw.cleanup()

    def test_smpp_and_http_sections_carry_a_message(self):
        kinds = {re.search(r"^Modem1=(\w+) - ", b, re.M).group(1): b for b in self.blocks}
        self.assertEqual(sorted(kinds), ["HTTP", "SMPP"])
        password = re.search(r"^Password=(.*)$", kinds["SMPP"], re.M).group(1)
        smsc = SmscPeer(json.dumps({"password": password}))
        try:
            self.send_through(kinds["SMPP"], smsc.port)
            submit = smsc.wait("submit")
            self.assertEqual((submit["destination_addr"], submit["text"]), ("447700900123", "Guide test"))
        finally:
            smsc.close()
        web = HttpSmsc()
        try:
            self.send_through(kinds["HTTP"], web.port)
            (path,) = web.paths
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
            self.assertEqual((query["to"], query["text"], query["user"]),
                             (["+447700900123"], ["Guide test"], ["myaccount"]), path)
        finally:
            web.close()


if __name__ == "__main__":
    unittest.main()
