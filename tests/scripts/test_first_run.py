"""The first run of a data folder (scripts/first-run, as scripts/setup run
calls it): a folder never configured gets a starter KORVEL.INI with the web
login on and a first account, whose password is printed once or taken from
VANTREL_ADMIN_PASSWORD; the gateway then answers the send API only with
that login. A configured folder is left alone."""
import glob
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, SRC, Gateway, free_port, stop_checked  # noqa: E402

PRINTED = re.compile(r"account 'admin', password: ([0-9a-f]{32})\n")


def run_first_run(gw, **env):
    """scripts/first-run on gw's folder, with only the VANTREL_ADMIN_*
    variables given here."""
    run_env = {k: v for k, v in gw.env.items() if not k.startswith("VANTREL_ADMIN_")}
    run_env.update(env)
    return subprocess.run([os.path.join(SRC, "scripts", "first-run"), BIN, gw.home], env=run_env,
                          capture_output=True, text=True, timeout=60)


class FirstRunTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.gw.cleanup()

    def first_run(self, **env):
        r = run_first_run(self.gw, **env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def send(self, *auth):
        """curl's HTTP status for a one-text send to the running gateway."""
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30"]
                           + list(auth) + ["http://127.0.0.1:%d/?PhoneNumber=%%2B447700900123&Text=Hi" % self.port],
                           capture_output=True, text=True, timeout=60)
        return r.stdout

    def start_gateway(self):
        # The starter file as written, plus a port of the test's own.
        self.port = free_port()
        with open(self.gw.path("KORVEL.INI"), "a", newline="") as f:
            f.write("WebPort=%d\r\n" % self.port)
        self.proc = self.gw.launch()

    def queued(self):
        return glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True)

    def test_random_password_is_printed_once_and_is_the_only_way_in(self):
        r = self.first_run()
        m = PRINTED.search(r.stdout)
        self.assertIsNotNone(m, r.stdout)
        password = m.group(1)
        self.assertEqual(self.gw.read("KORVEL.INI"), "[KORVEL]\r\nWebAuth=Yes\r\n")
        self.assertEqual(os.stat(self.gw.path("KORVEL.INI")).st_mode & 0o077, 0)
        shown = self.gw.run_tool("vantrel-accounts", "show", "admin")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertRegex(shown.stdout, r"Administrator:\s+yes")

        # Again: the folder is configured now; nothing changes, nothing shown.
        store = self.gw.path("PRIVATE", "SMSUSERS.DB")
        before = os.stat(store).st_mtime_ns
        again = self.first_run()
        self.assertNotIn(password, again.stdout + again.stderr)
        self.assertEqual(again.stdout, "")
        self.assertEqual(os.stat(store).st_mtime_ns, before)
        self.assertEqual(self.gw.read("KORVEL.INI"), "[KORVEL]\r\nWebAuth=Yes\r\n")

        self.start_gateway()
        self.assertEqual(self.send(), "401")
        self.assertEqual(self.queued(), [])
        self.assertEqual(self.send("-u", "admin:" + password), "200")
        self.assertEqual(len(self.queued()), 1)
        self.assertNotIn(password, self.gw.read("LOGS", "SMSDEBUG.LOG"))

    def test_password_from_the_environment_is_used_and_not_printed(self):
        r = self.first_run(VANTREL_ADMIN_PASSWORD="Correct-Horse-7")
        self.assertNotIn("Correct-Horse-7", r.stdout + r.stderr)
        self.assertIn("VANTREL_ADMIN_PASSWORD", r.stderr)
        self.start_gateway()
        self.assertEqual(self.send("-u", "admin:Correct-Horse-7"), "200")
        self.assertEqual(len(self.queued()), 1)

    def test_empty_ini_counts_as_new_and_a_configured_folder_is_left_alone(self):
        # The gateway creates KORVEL.INI empty: such a folder was never set up.
        self.gw.write_ini("KORVEL.INI", "")
        self.first_run(VANTREL_ADMIN_PASSWORD="pw1")
        self.assertIn("WebAuth=Yes", self.gw.read("KORVEL.INI"))

        other = Gateway("[KORVEL]\nWebPort=8801\n")
        try:
            r = run_first_run(other)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
            self.assertEqual(other.read("KORVEL.INI"), "[KORVEL]\r\nWebPort=8801\r\n")
            self.assertFalse(os.path.exists(other.path("PRIVATE", "SMSUSERS.DB")))
        finally:
            other.cleanup()

    def test_a_password_with_a_line_break_is_refused(self):
        r = run_first_run(self.gw, VANTREL_ADMIN_PASSWORD="first\nsecond")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("line break", r.stderr)
        self.assertFalse(os.path.exists(self.gw.path("KORVEL.INI")))


if __name__ == "__main__":
    unittest.main()
