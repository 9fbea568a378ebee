"""What an operator meets first: every program's --help (what it does,
and the way to docs/guide.md), vantrel --version, and the start-up errors,
each naming the setting to change: a data folder that cannot be written,
a web port in use, and connection lines the senders cannot use as
meant."""
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, Gateway, free_port, stderr_of, stop, stop_checked  # noqa: E402

TOOLS = ["vantrel", "vantrel-accounts", "vantrelctl", "vantrel-qfile", "wbxml-compile", "mirtak", "send-bench", "smpp-bench",
         "queue-fs-bench", "settings-reference"]


class HelpTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        # A data folder that does not exist: --help and --version must not
        # make it.
        self.home = self.gw.path("never-made")
        self.env = dict(self.gw.env, VANTREL_HOME=self.home)

    def tearDown(self):
        self.gw.cleanup()

    def run_program(self, *args):
        return subprocess.run([os.path.join(BIN, args[0])] + list(args[1:]), env=self.env, capture_output=True,
                              text=True, timeout=60, stdin=subprocess.DEVNULL)

    def test_every_program_says_what_it_does_and_points_to_the_guide(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                r = self.run_program(tool, "--help")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Usage: " + tool, r.stdout)
                self.assertIn("docs/guide.md", r.stdout)
                self.assertGreater(len(r.stdout.splitlines()), 3, "says what it does, not just its options")
        self.assertFalse(os.path.exists(self.home))

    def test_account_tool_names_its_data_folder_and_makes_none_unasked(self):
        r = self.run_program("vantrel-accounts", "add", "bob", "--password", "pw")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("the data folder %s/ does not exist; set VANTREL_HOME" % self.home, r.stderr)
        self.assertFalse(os.path.exists(self.home))
        r = self.run_program("vantrel-accounts", "add", "bob", "--password", "pw", "--create-home")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("vantrel-accounts: data folder %s/\n" % self.home, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.home, "PRIVATE", "SMSUSERS.DB")))

    def test_queue_and_modem_tools_name_their_data_folder(self):
        qfile = self.gw.path("one.sms")
        with open(qfile, "w") as f:
            f.write("")
        r = self.run_program("vantrel-qfile", qfile)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("vantrel-qfile: data folder %s/ (does not exist" % self.home, r.stderr)
        r = self.run_program("vantrel-modem", "probe", "/dev/null")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("vantrel-modem: the data folder %s/ does not exist; set VANTREL_HOME" % self.home, r.stderr)
        self.assertFalse(os.path.exists(self.home))
        os.makedirs(self.home)
        r = self.run_program("vantrel-qfile", qfile)
        self.assertIn("vantrel-qfile: data folder %s/\n" % self.home, r.stderr)

    def test_version_and_help_leave_data_folder_and_running_copy_alone(self):
        r = self.run_program("vantrel", "--version")
        self.assertEqual((r.returncode, r.stdout), (0, "Vantrel SMS Gateway 1.0\n"), r.stderr)
        for name in ("VANTREL_HOME", "WebPort", "Modem1=", "docs/settings.md"):
            self.assertIn(name, self.run_program("vantrel", "--help").stdout)
        self.assertFalse(os.path.exists(self.home))
        # With a gateway of the same instance running, they still answer.
        proc = self.gw.launch()
        try:
            for args in (["--version"], ["-h"]):
                r = subprocess.run([os.path.join(BIN, "vantrel")] + args, env=self.gw.env, capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("already active", r.stderr)
            r = subprocess.run([os.path.join(BIN, "vantrel"), "--frobnicate"], env=self.gw.env, capture_output=True,
                               text=True, timeout=60)
            self.assertEqual(r.returncode, 2)
            self.assertIn("unknown argument '--frobnicate'", r.stderr)
        finally:
            stop_checked(self, proc)


class StartupErrorTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()

    def tearDown(self):
        self.gw.cleanup()

    def test_data_folder_that_cannot_be_written_names_vantrel_home(self):
        blocker = self.gw.path("a-file")
        with open(blocker, "w") as f:
            f.write("not a folder")
        env = dict(self.gw.env, VANTREL_HOME=os.path.join(blocker, "data"))
        r = subprocess.run([os.path.join(BIN, "vantrel")], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 255, r.stderr)
        self.assertIn("not started: the data folder %s/data/ cannot be written (Not a directory)" % blocker, r.stderr)
        self.assertIn("Set VANTREL_HOME to a folder this user may write", r.stderr)

    def test_web_port_in_use_names_the_port_and_webport(self):
        holder = socket.socket()
        holder.bind(("0.0.0.0", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        try:
            self.gw.write_ini("KORVEL.INI", "[KORVEL]\nWebPort=%d\n" % port)
            proc = self.gw.start()
            rc, err = stop(proc, sig=None, timeout=60)
        finally:
            holder.close()
        self.assertEqual(rc, 255, err)
        expected = ("Vantrel SMS Gateway 1.0 service not started: web port %d could not be opened "
                    "(Address already in use). Set WebPort in [KORVEL] of %s to a free port"
                    % (port, self.gw.path("KORVEL.INI")))
        self.assertIn(expected, err)
        self.assertIn(expected, self.gw.read("LOGS", "EVENTLOG.TXT"))
        self.assertNotIn("service started.", self.gw.read("LOGS", "EVENTLOG.TXT"))

    def test_connection_lines_it_cannot_use_are_named_and_it_starts(self):
        port = free_port()  # nothing listens there: the connection only retries
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nModem1=SMPP 127.0.0.1:%d\nModem2=SMPP - 127.0.0.1\n"
                          "Modem3=SMPP - 127.0.0.1:%d\n[SMPP - 127.0.0.1]\nUserName=gw\n"
                          "[SMPP - 127.0.0.1:%d]\nUserName=gw\nPassword=longer-than-8\n" % (port, port, port))
        proc = self.gw.launch()
        try:
            err = stderr_of(proc)
            events = self.gw.read("LOGS", "EVENTLOG.TXT")
            for fragment in ('[KORVEL] Modem1="SMPP 127.0.0.1:', 'is taken for a modem, as it does not begin with "SMPP - "',
                             '[KORVEL] Modem2="SMPP - 127.0.0.1": an SMPP connection needs the port after the host',
                             "Password of [SMPP - 127.0.0.1:", "but SMPP carries at most 8"):
                self.assertIn(fragment, err)
                self.assertIn(fragment, events)
            self.assertNotIn("longer-than-8", err + events)
        finally:
            stop_checked(self, proc)


if __name__ == "__main__":
    unittest.main()
