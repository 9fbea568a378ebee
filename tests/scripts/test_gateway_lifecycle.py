"""The gateway as a process: single instance, start-up files, debug log,
orderly stop by signal and by the control command, restart trigger and the
supervisor that starts it again."""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, SRC, Gateway, stop  # noqa: E402

DEBUG_LINE = re.compile(r"^\d\d:\d\d:\d\d:\d\d\d \[\d+\] [A-Za-z0-9_]+:  .*$")


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.gw.cleanup()

    def start(self, wait=False):
        """Starts the gateway; with wait, until its "service started." event."""
        p = self.gw.launch() if wait else self.gw.start()
        self.procs.append(p)
        return p

    def test_creates_ini_files_and_stops_on_sigterm(self):
        # (KORVEL.INI is written by the harness with a web port of its own.)
        p = self.start(wait=True)
        self.assertTrue(os.path.exists(self.gw.path("MMSC.INI")))
        self.assertEqual(os.path.getsize(self.gw.path("MMSC.INI")), 0)
        rc, err = stop(p)
        self.assertEqual(rc, 0, err)
        self.assertTrue(err.endswith("Shutdown complete!\n"), err[-200:])
        self.assertIn("service stopped.", self.gw.read("LOGS", "EVENTLOG.TXT"))

    def test_debug_log_lines(self):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n")
        p = self.start(wait=True)
        rc, err = stop(p)
        self.assertEqual(rc, 0, err)
        log = self.gw.read("LOGS", "SMSDEBUG.LOG")
        lines = [l for l in log.split("\r\n") if l]
        self.assertTrue(lines, "empty debug log")
        for line in lines:
            self.assertRegex(line, DEBUG_LINE)
        self.assertTrue(any(l.endswith("main:  Before InitStatCounters") for l in lines), log[:2000])
        self.assertIn("HandlerRoutine:  Initiating shutdown...", log)

    def test_todays_message_id_store_checked_before_the_service_starts(self):
        # A damaged store of today is set aside and rebuilt by start-up
        # itself, before anything can write to it, not only later by the
        # queue watcher.
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n")
        os.makedirs(self.gw.path("SMPPData"), exist_ok=True)
        store = self.gw.path("SMPPData", time.strftime("%Y%m%d") + ".DB")
        with open(store, "wb") as f:
            f.write(b"not a database at all" * 100)
        p = self.start(wait=True)
        rc, err = stop(p)
        self.assertEqual(rc, 0, err)
        lines = [l for l in self.gw.read("LOGS", "SMSDEBUG.LOG").split("\r\n") if l]
        main_check = [i for i, l in enumerate(lines) if l.endswith("main:  After CheckDatabaseIntegrity")]
        started = [i for i, l in enumerate(lines) if "ReportServiceEvent:" in l and "service started." in l]
        self.assertTrue(main_check and started, "\n".join(lines[:80]))
        self.assertLess(main_check[0], started[0])
        self.assertTrue(any(n.endswith(".damaged") for n in os.listdir(self.gw.path("SMPPData"))))

    def test_second_copy_refused_and_kill9_does_not_block_restart(self):
        first = self.start(wait=True)
        second = self.start()
        rc, err = stop(second, sig=None)
        self.assertEqual(rc, 255)  # -1
        self.assertIn("is already active on this workstation.", err)
        first.kill()
        first.wait()
        # Started for real (its own "service started." event), not merely
        # still alive: a signal before its handlers are in place would end it.
        third = self.start(wait=True)
        self.assertIsNone(third.poll(), "restart after kill -9 refused")
        rc, err = stop(third)
        self.assertEqual(rc, 0, err)

    def test_control_command_stops(self):
        p = self.start(wait=True)
        r = self.gw.run_tool("vantrelctl", "status")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split()[0], "0")
        r = self.gw.run_tool("vantrelctl", "stop")
        self.assertEqual(r.stdout.split()[0], "1")
        rc, err = stop(p, sig=None)
        self.assertEqual(rc, 0, err)
        self.assertTrue(err.endswith("Shutdown complete!\n"))
        self.assertNotEqual(self.gw.run_tool("vantrelctl", "status").returncode, 0)

    def test_restart_trigger(self):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nConfigurationUpdateTriggerRestart=20261214\n")
        p = self.start(wait=True)
        # Lower, or equal but for letter case: nothing happens.
        for value in ("20261213", "20261214"):
            self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nConfigurationUpdateTriggerRestart=%s\n" % value)
            time.sleep(2.5)
            self.assertIsNone(p.poll(), "restarted for " + value)
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nConfigurationUpdateTriggerRestart=20261215\n")
        rc, err = stop(p, sig=None)
        self.assertEqual(rc, 0, err)
        self.assertIn("Restarting for configuration update", self.gw.read("LOGS", "SMSDEBUG.LOG"))

    def test_trigger_changed_right_after_start_restarts(self):
        # The service is announced before the last start-up steps (sender
        # threads: every ModemN key is probed in KORVEL.INI). A trigger
        # written the moment the announcement appears must still count; a
        # large INI file makes those last steps take their time.
        padding = "".join("Key%05d=value\n" % i for i in range(2000))
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nConfigurationUpdateTriggerRestart=a\n"
                          "[Padding]\n" + padding)
        p = self.start(wait=True)
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nConfigurationUpdateTriggerRestart=b\n"
                          "[Padding]\n" + padding)
        rc, err = stop(p, sig=None, timeout=150)
        self.assertEqual(rc, 0, err[-2000:])
        self.assertIn("Restarting for configuration update", self.gw.read("LOGS", "SMSDEBUG.LOG"))

    def supervise(self, ignored_signals=()):
        """scripts/supervise on the data folder, in a session of its own;
        ended (SIGINT to the session, as Ctrl-C) at the test's end.
        ignored_signals are ignored when it starts, as for a job a script
        put in the background."""
        env = dict(self.gw.env, VANTREL_RESTART_PAUSE="0")
        if not os.path.exists(self.gw.path("KORVEL.INI")):
            self.gw.write_ini("KORVEL.INI", "[KORVEL]\n")  # with a web port of its own

        def ignore():
            for s in ignored_signals:
                signal.signal(s, signal.SIG_IGN)
        sup = subprocess.Popen([os.path.join(SRC, "scripts", "supervise"), BIN, self.gw.home],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True, preexec_fn=ignore)

        def end():
            if sup.poll() is None:
                os.killpg(sup.pid, signal.SIGINT)
            try:
                sup.communicate(timeout=40)
            except subprocess.TimeoutExpired:
                os.killpg(sup.pid, signal.SIGKILL)
                sup.communicate()
        self.addCleanup(end)
        return sup

    def test_supervisor_restarts_after_configuration_update(self):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nConfigurationUpdateTriggerRestart=a\n")
        sup = self.supervise()
        self.gw.wait_for(self.gw.started, what="first start")
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nConfigurationUpdateTriggerRestart=b\n")
        self.gw.wait_for(lambda: self.gw.read("LOGS", "EVENTLOG.TXT").count("service started.") >= 2,
                         timeout=40, what="second start")
        os.killpg(sup.pid, signal.SIGINT)
        _, err = sup.communicate(timeout=40)
        self.assertIn(b"supervise: stopped", err)
        self.assertEqual(self.gw.read("LOGS", "EVENTLOG.TXT").count("service stopped."), 2)

    def test_supervisor_started_in_the_background_stops_on_sigint_and_sigterm(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                sup = self.supervise(ignored_signals=(signal.SIGINT, signal.SIGQUIT))
                self.gw.wait_for(lambda: self.gw.read("LOGS", "EVENTLOG.TXT").count("service started.") >= 1,
                                 what="start")
                os.killpg(sup.pid, sig)  # the whole job, as a shell's kill %1 or Ctrl-C would
                _, err = sup.communicate(timeout=60)
                self.assertIn(b"supervise: stopped", err)
                events = self.gw.read("LOGS", "EVENTLOG.TXT")
                self.assertEqual(events.count("service started."), events.count("service stopped."), events)
                os.remove(self.gw.path("LOGS", "EVENTLOG.TXT"))

    def test_supervisor_ends_when_its_program_loop_is_ended(self):
        # The loop that restarts a program ended from outside (TERM to that
        # subshell): the host stops instead of waiting on nothing for ever.
        sup = self.supervise()
        self.gw.wait_for(self.gw.started, what="start")
        with open("/proc/%d/task/%d/children" % (sup.pid, sup.pid)) as f:
            loops = f.read().split()
        self.assertEqual(len(loops), 1, loops)
        os.kill(int(loops[0]), signal.SIGTERM)
        _, err = sup.communicate(timeout=40)
        self.assertIn(b"supervise: stopped", err)
        self.assertIn("service stopped.", self.gw.read("LOGS", "EVENTLOG.TXT"))

if __name__ == "__main__":
    unittest.main()
