"""An idle gateway with one bound SMPP connection does not keep opening
KORVEL.INI: settings are parsed once per change. strace, attached once the
link is up, counts the opens of KORVEL.INI over an idle stretch; a rewrite
of the file is then read again (once) and taken up."""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api import free_port  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402

IDLE_SECONDS = 12


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class IdleIniReadsTest(unittest.TestCase):
    def setUp(self):
        self.smsc = SmscPeer('{"password":"secret"}')
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.port = free_port()
        self.ini = ("[KORVEL]\nWebPort=%d\nModem1=%s\nInitRetryDelayMax=1\n"
                    "[%s]\nUserName=vantrel\nPassword=secret\nReceiveSingleConnection=Yes\nKeepAlive=0\n"
                    % (self.port, self.conn, self.conn))
        self.gw = Gateway(self.ini)
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.smsc.close()
        self.gw.cleanup()

    def opens_while(self, seconds, action=None):
        """KORVEL.INI opens by the gateway's threads during seconds."""
        out = self.gw.path("strace.txt")
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", out,
                                   "-p", str(self.proc.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.0)  # attached to every thread
            if action:
                action()
            time.sleep(seconds)
        finally:
            tracer.terminate()
            tracer.wait(timeout=30)
        with open(out, errors="replace") as f:
            return len(re.findall(r'open(?:at)?\(.*KORVEL\.INI"', f.read()))

    def test_idle_gateway_does_not_reopen_its_settings(self):
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        self.smsc.wait("bind")
        time.sleep(2)  # past the start-up reads
        self.assertEqual(self.opens_while(IDLE_SECONDS), 0)

        # A change is read again, once per reader of the file's new text at
        # most, and no longer after that.
        def rewrite():
            self.gw.write_ini("KORVEL.INI", self.ini + "[KORVEL]\nUnused=1\n")
        opened = self.opens_while(4, rewrite)
        self.assertGreaterEqual(opened, 1)
        self.assertLessEqual(opened, 3)
        self.assertEqual(self.opens_while(4), 0)


if __name__ == "__main__":
    require_smpp_peer()
    unittest.main()
