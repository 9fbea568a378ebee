"""The MMS service centre program, mmsc, started for real on a temporary
data folder.

- Start-up: "<banner> service started." in MMSCDEBUG.LOG and EVENTLOG.TXT
  with Debug on, on standard error with Debug off; a second copy is refused
  with exit 255; SIGTERM and "vantrelctl stop --mmsc" end it with
  "Shutdown complete!" and 0; a bad data folder is named.
- ConfigurationUpdateTriggerRestart: 9 then 10 runs on, a value sorting
  higher stops it for the restart.
- Alert mail through the SMTP stand-in (tests/peers/smtp_peer.py) with two
  recipients: one mail with both; without a server two MMSCOUT/*.RFC files
  that Python's email package reads with the gateway's headers.
- A fatal signal writes one "Exception occurred in thread #" line and ends
  with 45233 (the shell's 177), without EXCEPT.LOG.
- Under scripts/supervise beside the gateway (as "scripts/setup run"):
  mmsc comes back after "vantrelctl stop --mmsc" and after kill -9, and a
  raised restart trigger restarts both programs."""
import email
import glob
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, SRC, Gateway, stderr_of, stop  # noqa: E402
from test_alerts import SmtpPeer  # noqa: E402

BANNER = "Vantrel MMSC 1.0"


class MMSCProgramTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                stop(p)
        self.gw.cleanup()

    def launch(self, mmsc_ini="[MMSC]\n", korvel_ini="[KORVEL]\n"):
        self.gw.write_ini("MMSC.INI", mmsc_ini)
        with open(self.gw.path("KORVEL.INI"), "w", newline="") as f:
            f.write(korvel_ini.replace("\n", "\r\n"))
        p = self.gw.launch("mmsc")
        self.procs.append(p)
        return p

    def test_start_second_copy_and_stop(self):
        p = self.launch("[MMSC]\nDebug=Yes\n")
        started = BANNER + " service started."
        self.assertIn(started, self.gw.read("LOGS", "MMSCDEBUG.LOG"))
        self.assertIn(started, self.gw.read("LOGS", "EVENTLOG.TXT"))
        second = self.gw.start("mmsc")
        rc, err = stop(second, sig=None)
        self.assertEqual(rc, 255)
        self.assertIn(BANNER + " is already active on this workstation.", err)
        self.assertIsNone(p.poll())
        rc, err = stop(p)
        self.assertEqual(rc, 0, err[-2000:])
        self.assertIn("Shutdown complete!", err)
        self.assertIn(BANNER + " service stopped.", self.gw.read("LOGS", "EVENTLOG.TXT"))
        # The program's daily log is there for the activity page.
        self.assertTrue(glob.glob(self.gw.path("LOGS", "MMSC-*.LOG")))

    def test_debug_off_still_echoes_and_writes_no_file(self):
        p = self.launch("[MMSC]\nDebug=No\n")
        status = self.gw.run_tool("vantrelctl", "stop", "--mmsc")
        self.assertEqual(status.returncode, 0, status.stderr)
        rc, err = stop(p, sig=None)
        self.assertEqual(rc, 0)
        self.assertIn("Shutdown complete!", err)
        self.assertIn("main: " + BANNER + " service started.", err)
        self.assertFalse(os.path.exists(self.gw.path("LOGS", "MMSCDEBUG.LOG")))

    def test_unwritable_data_folder_is_named(self):
        self.gw.env["VANTREL_HOME"] = "/proc/vantrel-no-such-folder/"
        p = self.gw.start("mmsc")
        rc, err = stop(p, sig=None)
        self.assertEqual(rc, 255)
        self.assertIn("VANTREL_HOME", err)

    def test_restart_trigger_compares_as_text(self):
        p = self.launch("[MMSC]\nDebug=Yes\n", "[KORVEL]\nConfigurationUpdateTriggerRestart=9\n")

        def trigger(value):
            with open(self.gw.path("KORVEL.INI"), "w", newline="") as f:
                f.write("[KORVEL]\r\nConfigurationUpdateTriggerRestart=%s\r\n" % value)
        trigger("10")
        time.sleep(3)
        self.assertIsNone(p.poll(), "10 sorts before 9 as text: no restart")
        trigger("91")
        rc, err = stop(p, sig=None, timeout=30)
        self.assertEqual(rc, 0, err[-2000:])
        self.assertIn("Restarting for configuration update", self.gw.read("LOGS", "MMSCDEBUG.LOG"))

    def test_alert_mail_over_smtp(self):
        smtp = SmtpPeer(self.gw.path("smtp.jsonl"))
        try:
            p = self.launch(korvel_ini="[KORVEL]\nAlertEMailRecip=ops@example.com, noc@example.com\n"
                            "AlertEMailSMTPServer=127.0.0.1\nAlertEMailSMTPPort=%d\n" % smtp.port)
            self.gw.wait_for(lambda: smtp.mails(), what="alert mail")
            stop(p)
            mails = [m for m in smtp.mails() if "service started." in m["data"]]
            self.assertEqual(len(mails), 1)
            self.assertEqual(sorted(mails[0]["rcpts"]), ["noc@example.com", "ops@example.com"])
            self.assertIn("Subject:  DudeZOV Alert - Information\r\n", mails[0]["data"])
            self.assertIn("X-Mailer: " + BANNER + "\r\n", mails[0]["data"])
        finally:
            smtp.close()

    def test_alert_mail_files_without_a_server(self):
        p = self.launch(korvel_ini="[KORVEL]\nAlertEMailRecip=ops@example.com,noc@example.com\n")
        stop(p)
        files = sorted(glob.glob(self.gw.path("MMSCOUT", "*.RFC")))
        self.assertEqual(len(files), 4)  # started and stopped, two recipients each
        to = set()
        for path in files:
            with open(path, "rb") as f:
                msg = email.message_from_bytes(f.read())
            self.assertEqual(msg["To"], msg["X-MMSC-RCPT-TO"])
            self.assertEqual(msg["Subject"].strip(), "DudeZOV Alert - Information")
            self.assertIsNone(msg["X-Mailer"])
            self.assertEqual(list(msg.keys()), ["To", "X-MMSC-RCPT-TO", "Date", "From", "Subject"])
            to.add(msg["To"])
        self.assertEqual(to, {"ops@example.com", "noc@example.com"})

    def test_fatal_signal_ends_with_its_code(self):
        # A crash exit is no place for the sanitizer's leak check, which
        # stops every thread and may wait on what the crash left held.
        self.gw.env["ASAN_OPTIONS"] = "abort_on_error=0:detect_leaks=0"
        p = self.launch("[MMSC]\nDebug=Yes\n")
        os.kill(p.pid, signal.SIGSEGV)
        rc, err = stop(p, sig=None, timeout=90)
        self.assertEqual(rc, 177)
        self.assertEqual(err.count("Exception occurred in thread #"), 1)
        self.assertIn("Exception occurred in thread #", self.gw.read("LOGS", "MMSCDEBUG.LOG"))
        self.assertFalse(os.path.exists(self.gw.path("PRIVATE", "EXCEPT.LOG")))


    def supervise_both(self):
        """scripts/supervise running vantrel and mmsc on the data folder, in
        a session of its own, ended (SIGINT, as Ctrl-C) at the test's end.
        Standard error goes to a file: mmsc's echo must never fill a pipe."""
        env = dict(self.gw.env, VANTREL_RESTART_PAUSE="0")
        errfile = open(self.gw.path("supervise.txt"), "wb")
        sup = subprocess.Popen([os.path.join(SRC, "scripts", "supervise"), BIN, self.gw.home, "vantrel", "mmsc"],
                               env=env, stdout=subprocess.DEVNULL, stderr=errfile, start_new_session=True)
        errfile.close()

        def end():
            if sup.poll() is None:
                os.killpg(sup.pid, signal.SIGINT)
            try:
                sup.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(sup.pid, signal.SIGKILL)
                sup.wait()
        self.addCleanup(end)
        return sup

    def starts(self):
        """(gateway starts, mmsc starts) as the event log counts them."""
        events = self.gw.read("LOGS", "EVENTLOG.TXT")
        mmsc = events.count(BANNER + " service started.")
        return events.count("service started.") - mmsc, mmsc

    def program_pids(self, root, name):
        """Pids of the processes below root whose program is name."""
        found, todo = [], [root]
        while todo:
            pid = todo.pop()
            try:
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                        todo += [int(c) for c in f.read().split()]
                if pid != root and os.path.basename(os.readlink("/proc/%d/exe" % pid)) == name:
                    found.append(pid)
            except OSError:
                pass  # gone meanwhile
        return found

    def test_supervised_beside_the_gateway(self):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nConfigurationUpdateTriggerRestart=a\n")
        self.gw.write_ini("MMSC.INI", "[MMSC]\n")
        sup = self.supervise_both()
        self.gw.wait_for(lambda: self.starts() == (1, 1), timeout=60, what="both programs started")
        status = self.gw.run_tool("vantrelctl", "stop", "--mmsc")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.gw.wait_for(lambda: self.starts() == (1, 2), timeout=60, what="mmsc started again after its stop")
        pids = self.program_pids(sup.pid, "mmsc")
        self.assertEqual(len(pids), 1, pids)
        os.kill(pids[0], signal.SIGKILL)
        self.gw.wait_for(lambda: self.starts() == (1, 3), timeout=60, what="mmsc started again after kill -9")
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nConfigurationUpdateTriggerRestart=b\n")
        self.gw.wait_for(lambda: self.starts() == (2, 4), timeout=120, what="both programs restarted")
        os.killpg(sup.pid, signal.SIGINT)
        sup.wait(timeout=60)
        self.assertIn("supervise: stopped", self.gw.read("supervise.txt"))

if __name__ == "__main__":
    unittest.main()
