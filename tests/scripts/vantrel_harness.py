"""Starts the built gateway on a temporary data folder for script tests."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

BIN = os.environ.get("VANTREL_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
SRC = os.environ.get("VANTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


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
        with open(self.path(name), "w", newline="") as f:
            f.write(text.replace("\n", "\r\n"))

    def start(self, program="vantrel"):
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

    def cleanup(self):
        shutil.rmtree(self.home, ignore_errors=True)


def stderr_of(proc):
    with open(proc.errpath, "r", errors="replace") as f:
        return f.read()


def stop(proc, sig=signal.SIGTERM, timeout=30):
    """Signals the process (sig None: just waits) and returns (rc, stderr)."""
    if sig is not None and proc.poll() is None:
        proc.send_signal(sig)
    proc.wait(timeout=timeout)
    return proc.returncode, stderr_of(proc)
