#!/usr/bin/env python3
"""The running gateway's PHP pages: php-cgi workers are its own children,
serve /PHP/ scripts through FastCGI, and never outlive it, whether it is
stopped or killed."""

import os
import signal
import subprocess
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, SKIP_RETURN_CODE, free_port, stop_checked  # noqa: E402

PHP_CGI = "/usr/bin/php-cgi"


def php_workers_of(pid):
    """The php-cgi processes whose parent is pid (setpriv execs into php-cgi)."""
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)],
                         capture_output=True, text=True).stdout
    return [int(line.split()[0]) for line in out.splitlines() if "php" in line]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie waiting for its reaper is gone for our purpose.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


class PHPProgramTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.gw = Gateway()
        os.makedirs(self.gw.path("PHP"))
        with open(self.gw.path("PHP", "pid.php"), "w") as f:
            f.write("<?php echo getmypid();")
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%d\nPHPEnable=Yes\n" % self.port)
        self.proc = self.gw.launch()

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.gw.cleanup()

    def get_pid(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/PHP/pid.php" % self.port, timeout=60) as r:
            self.assertEqual(r.status, 200)
            return int(r.read().decode())

    def served_by_a_worker(self):
        first = self.get_pid()
        self.assertEqual(self.get_pid(), first, "the second request reuses the worker")
        self.assertIn(first, php_workers_of(self.proc.pid))
        log = self.gw.read("LOGS", "SMSDEBUG.LOG")
        self.assertEqual(log.count("PHP FastCGI Support initialised on 127.0.0.1:"), 1, log[-3000:])
        return first

    def test_stopping_the_gateway_ends_its_workers(self):
        worker = self.served_by_a_worker()
        stop_checked(self, self.proc)
        self.gw.wait_for(lambda: not alive(worker), timeout=30, what="the worker to end")

    def test_killing_the_gateway_ends_its_workers(self):
        worker = self.served_by_a_worker()
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.gw.wait_for(lambda: not alive(worker), timeout=30, what="the worker to end")


if __name__ == "__main__":
    if not os.access(PHP_CGI, os.X_OK):
        if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
            print("test_php_program: FAILED: %s is missing" % PHP_CGI, file=sys.stderr)
            sys.exit(1)
        print("test_php_program: SKIPPED: %s is missing" % PHP_CGI, file=sys.stderr)
        sys.exit(SKIP_RETURN_CODE)
    unittest.main()
