"""Starts the built gateway on a temporary data folder for script tests."""
import fcntl
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

BIN = os.environ.get("VANTREL_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
SRC = os.environ.get("VANTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


# Exit code of a script whose peer is missing; CTest reports it as skipped.
SKIP_RETURN_CODE = 77


def missing_smpp_peer():
    """Why the npm "smpp" peers cannot run here, None when they can. Node
    itself is asked from the peers' folder, so it finds the package as the
    peers do."""
    if not shutil.which("node"):
        return ("needs Node.js for its SMPP peer, and 'node' was not found: install Debian's nodejs "
                "and npm, then run 'cd tests && npm ci' (scripts/setup test does both)")
    peers = os.path.join(SRC, "tests", "plomet", "peers")
    probe = subprocess.run(["node", "-e", "require.resolve('smpp')"], cwd=peers,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return ("needs the npm package 'smpp' (its SMPP peer), which is not installed: run "
                "'cd tests && npm ci' (scripts/setup test does it)")
    return None


def require_smpp_peer():
    """Ends the script as skipped when the SMPP peer cannot run, naming it
    and how to install it; with VANTREL_REQUIRE_TEST_PEERS set (the test
    command of scripts/setup, and so CI) as failed instead."""
    why = missing_smpp_peer()
    if why is None:
        return
    name = os.path.basename(sys.argv[0])
    if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
        print("%s: FAILED: %s" % (name, why), file=sys.stderr)
        sys.exit(1)
    print("%s: SKIPPED: %s" % (name, why), file=sys.stderr)
    sys.exit(SKIP_RETURN_CODE)


class Gateway:
    """One data folder and its gateway processes."""

    def __init__(self, korvel_ini=None):
        self.home = tempfile.mkdtemp(prefix="vantrel-test-")
        self.instance = "T" + uuid.uuid4().hex[:12]
        self.env = dict(os.environ, VANTREL_HOME=self.home, VANTREL_INSTANCE=self.instance,
                        VANTREL_PROGRAM_DIR=BIN)
        # Sanitizer reports must fail the test, not hide in a log.
        self.env.setdefault("ASAN_OPTIONS", "abort_on_error=0:detect_leaks=1")
        if korvel_ini is not None:
            self.write_ini("KORVEL.INI", korvel_ini)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def write_ini(self, name, text):
        # A gateway ends when its web port is taken, so tests that name no
        # port get one of their own rather than sharing the default.
        # An empty file stays empty: it stands for the one the gateway makes.
        if name.upper() == "KORVEL.INI" and text and "webport=" not in text.lower():
            if not hasattr(self, "web_port"):
                self.web_port = free_port()
            line = "WebPort=%d\n" % self.web_port
            head = text.lower().find("[korvel]\n")
            if head >= 0:
                text = text[:head + 9] + line + text[head + 9:]
            else:
                text = "[KORVEL]\n" + line + text
        with open(self.path(name), "w", newline="") as f:
            f.write(text.replace("\n", "\r\n"))

    def start(self, program="vantrel"):
        # A program that makes its own empty KORVEL.INI listens on the
        # default web port, which other runs on this host may hold.
        if program == "vantrel" and not os.path.exists(self.path("KORVEL.INI")):
            self.write_ini("KORVEL.INI", "[KORVEL]\n")
        # mmsc's web server likewise gets a port of its own unless the test
        # names one.
        if program == "mmsc":
            text = self.read("MMSC.INI")
            if "webport=" not in text.lower():
                if not hasattr(self, "mmsc_web_port"):
                    self.mmsc_web_port = free_port()
                line = "WebPort=%d\r\n" % self.mmsc_web_port
                head = text.lower().find("[mmsc]")
                if head >= 0:
                    end = text.find("\n", head)
                    if end < 0:
                        text += "\r\n" + line
                    else:
                        text = text[:end + 1] + line + text[end + 1:]
                else:
                    text = "[MMSC]\r\n" + line + text
                with open(self.path("MMSC.INI"), "w", newline="") as f:
                    f.write(text)
            # The SMTP server's default port 25 is the host's: a test that
            # names no SMTPPort runs none. Mail left in MMSCOUT never makes
            # the sender ask the host's own name servers: a test that names
            # none gets a loopback port where nothing answers.
            for key, value in (("SMTPPort", "0"), ("DNSNameServers", "127.0.0.1:9")):
                text = self.read("MMSC.INI")
                head = text.lower().find("[mmsc]")
                if key.lower() + "=" not in text.lower() and head >= 0:
                    line = "%s=%s\r\n" % (key, value)
                    end = text.find("\n", head)
                    if end < 0:
                        text += "\r\n" + line
                    else:
                        text = text[:end + 1] + line + text[end + 1:]
                    with open(self.path("MMSC.INI"), "w", newline="") as f:
                        f.write(text)
        # Standard error goes to a file: a chatty debug console must never
        # fill a pipe and stall the program.
        self.runs = getattr(self, "runs", 0) + 1
        errpath = self.path("stderr-%d.txt" % self.runs)
        errfile = open(errpath, "wb")
        p = subprocess.Popen([os.path.join(BIN, program)], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=errfile)
        errfile.close()
        p.errpath = errpath
        return p

    def launch(self, program="vantrel", timeout=90.0):
        """Starts the program and waits for its "service started." event
        (one more than the event log held before)."""
        before = self.read("LOGS", "EVENTLOG.TXT").count("service started.")
        p = self.start(program)
        self.wait_for(lambda: self.read("LOGS", "EVENTLOG.TXT").count("service started.") > before,
                      timeout=timeout, what="service started event")
        return p

    def run_tool(self, *args, check=False):
        return subprocess.run([os.path.join(BIN, args[0])] + list(args[1:]), env=self.env,
                              capture_output=True, text=True, check=check, timeout=60)

    def wait_for(self, predicate, timeout=30.0, what="condition"):
        end = time.time() + timeout
        while time.time() < end:
            if predicate():
                return
            time.sleep(0.1)
        raise AssertionError("timed out waiting for " + what)

    def read(self, *parts):
        p = self.path(*parts)
        if not os.path.exists(p):
            return ""
        with open(p, "r", errors="replace", newline="") as f:
            return f.read()

    def started(self):
        return "service started." in self.read("LOGS", "EVENTLOG.TXT")

    def logs(self, prefix):
        """Every daily log LOGS/<prefix>*.LOG, one after the other."""
        return "".join(read(p) for p in sorted(glob.glob(self.path("LOGS", prefix + "*.LOG"))))

    def queue(self, folder, name, lines):
        """Drops a queue file below Q/ the way writers do: complete under a
        temporary name, then renamed. Returns its path."""
        d = self.path("Q", folder) if folder else self.path("Q")
        os.makedirs(d, exist_ok=True)
        tmp = os.path.join(d, ".~" + name)
        with open(tmp, "w", newline="") as f:
            f.write("[SMS]\r\n" + "".join(line + "\r\n" for line in lines))
        os.rename(tmp, os.path.join(d, name))
        return os.path.join(d, name)

    def set_admin(self, name, password):
        """Makes name the administrator (the password goes on standard input)."""
        r = subprocess.run([os.path.join(BIN, "vantrel-accounts"), "set-admin", name], input=password + "\n",
                           env=self.env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr

    def finish(self, proc):
        """Stops proc if it still runs (it must exit 0) and removes the folder."""
        if proc.poll() is None:
            rc, err = stop(proc)
            assert rc == 0, err[-2000:]
        self.cleanup()

    def cleanup(self):
        shutil.rmtree(self.home, ignore_errors=True)


def free_port():
    """A loopback port for a server the test starts. A port the system chose
    and the test let go can be chosen again for another test's socket before
    the server binds it, so these come from below the system's ephemeral
    range, in turn, through a counter file that every test process (C++ and
    Python alike) shares under a lock, and only while nothing is bound there."""
    first, count = 20000, 12000
    fd = os.open("/tmp/vantrel-test-ports", os.O_RDWR | os.O_CREAT, 0o666)
    try:
        try:
            os.fchmod(fd, 0o666)  # whoever made it: other users' runs share it
        except OSError:
            pass
        fcntl.flock(fd, fcntl.LOCK_EX)
        text = os.pread(fd, 15, 0).decode(errors="replace").strip()
        nxt = int(text) if text.isdigit() else 0
        for _ in range(count):
            port = first + nxt % count
            nxt += 1
            s = socket.socket()
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            finally:
                s.close()
            break
        else:
            raise OSError("no free loopback port")
        os.ftruncate(fd, 0)
        os.pwrite(fd, ("%d\n" % (nxt % count)).encode(), 0)
        return port
    finally:
        os.close(fd)


def read(path):
    """The whole text file as it is (line ends kept)."""
    with open(path, "r", errors="replace", newline="") as f:
        return f.read()


def stderr_of(proc):
    with open(proc.errpath, "r", errors="replace") as f:
        return f.read()


def stop(proc, sig=signal.SIGTERM, timeout=30):
    """Signals the process (sig None: just waits) and returns (rc, stderr)."""
    if sig is not None and proc.poll() is None:
        proc.send_signal(sig)
    proc.wait(timeout=timeout)
    return proc.returncode, stderr_of(proc)


def stop_checked(test, proc):
    """Stops proc if it is still running; the test fails unless it exits 0."""
    if proc is not None and proc.poll() is None:
        rc, err = stop(proc)
        test.assertEqual(rc, 0, err[-2000:])


def end_processes(procs):
    """Ends helper programs newest first: SIGTERM, then SIGKILL after 15 s."""
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
