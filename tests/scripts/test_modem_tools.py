"""The fake modem against Debian's gammu (an independent AT client), then
vantrel-modem probe and lunket as an operator runs them."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, SRC  # noqa: E402

FAKE = os.path.join(SRC, "tests", "peers", "fake_modem.py")
OPEN_FAILED = ("Modem Failure -- Unable to access modem, ensure that it is powered on and passes "
               "diagnostic tests.")


class FakeModem:
    def __init__(self, folder, *args):
        self.link = os.path.join(folder, "modem")
        ctl = os.path.join(folder, "ctl")
        self.proc = subprocess.Popen([sys.executable, FAKE, "--link", self.link, "--control-port-file", ctl,
                                      "--lifetime", "280"] + list(args))
        deadline = time.time() + 60
        while not os.path.exists(ctl) and time.time() < deadline:
            time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class ModemToolsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantrel-modem-")
        self.env = dict(os.environ, VANTREL_HOME=self.home, VANTREL_PROGRAM_DIR=BIN)
        self.fake = None

    def tearDown(self):
        if self.fake:
            self.fake.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def probe(self, name, scale):
        env = dict(self.env, VANTREL_MODEM_TIME_SCALE=str(scale))
        return subprocess.run([os.path.join(BIN, "vantrel-modem"), "probe", name], env=env, capture_output=True,
                              text=True, timeout=240)

    def test_gammu_sees_a_modem(self):
        if not shutil.which("gammu"):
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail("gammu is missing (scripts/packages installs it)")
            self.skipTest("gammu is missing")
        self.fake = FakeModem(self.home, "--pin", "4321")
        rc = os.path.join(self.home, "gammurc")
        with open(rc, "w") as f:
            f.write("[gammu]\ndevice = %s\nconnection = at\n" % self.fake.link)
        out = subprocess.run(["gammu", "-c", rc, "identify"], capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("FakeMaker", out.stdout)
        self.assertIn("356938035643809", out.stdout)
        out = subprocess.run(["gammu", "-c", rc, "getsecuritystatus"], capture_output=True, text=True,
                             timeout=120)
        self.assertIn("Waiting for PIN", out.stdout)

    def test_probe_finds_the_speed_and_passes(self):
        self.fake = FakeModem(self.home, "--speed", "9600")
        out = self.probe(self.fake.link, 10)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("ModemTest OK", out.stdout)
        self.assertIn("Initialised modem at 9600 bps", out.stderr)
        # 115200, 57600, 38400 and 19200 fail, two tries each; then one at
        # 9600 and one in the modem test.
        self.assertEqual(out.stderr.count("OUT: ATE0V1"), 4 * 2 + 1 + 1)
        self.assertIn("ModemTest: OK", out.stderr)

    def test_probe_of_a_modem_that_never_answers(self):
        self.fake = FakeModem(self.home, "--speed", "0")
        out = self.probe(self.fake.link, 3)
        self.assertEqual(out.returncode, 1)
        self.assertIn(OPEN_FAILED, out.stdout)
        self.assertIn("Hard reset technique #1", out.stderr)
        self.assertEqual(out.stderr.count("HammerNonResponsiveModem: Begin"), 1)

    def test_probe_of_a_com_name_without_a_device_path(self):
        out = self.probe("COM3:", 100)
        self.assertEqual(out.returncode, 1)
        self.assertIn("Modem COM3: has no device: set DevicePath in section [Modem - COM3:]", out.stdout)

    def test_lunket(self):
        lunket = os.path.join(BIN, "lunket")
        self.assertEqual(subprocess.run([lunket], capture_output=True).returncode, 2)
        out = subprocess.run([lunket, "DISABLE", "/tmp"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 3)
        self.assertIn("is not a USB device folder", out.stderr)
        # A USB device in a stand-in sysfs tree.
        sysfs = os.path.join(self.home, "sys")
        device = os.path.join(sysfs, "devices", "pci0000:00", "usb1", "1-1")
        os.makedirs(device)
        for name, value in (("idVendor", "1234\n"), ("authorized", "1\n")):
            with open(os.path.join(device, name), "w") as f:
                f.write(value)
        env = dict(os.environ, LUNKET_SYSFS_ROOT=sysfs)
        out = subprocess.run([lunket, "DISABLE", device], capture_output=True, text=True, env=env)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(device, "authorized")) as f:
            self.assertEqual(f.read()[:1], "0")
        out = subprocess.run([lunket, "DISABLE", device], capture_output=True, text=True, env=env)
        self.assertEqual(out.returncode, 1)
        # Without the rights to the file: a clear reason, no success.
        os.chmod(os.path.join(device, "authorized"), 0o444)
        for folder in (self.home, sysfs, os.path.dirname(os.path.dirname(device)), os.path.dirname(device),
                       device, os.path.join(sysfs, "devices")):
            os.chmod(folder, 0o755)
        if os.geteuid() == 0 and shutil.which("setpriv"):
            out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", lunket, "ENABLE",
                                  device], capture_output=True, text=True, env=env)
        else:
            out = subprocess.run([lunket, "ENABLE", device], capture_output=True, text=True, env=env)
        self.assertEqual(out.returncode, 4, out.stderr)
        self.assertIn("Permission denied", out.stderr)
        self.assertIn("lunket needs root", out.stderr)


if __name__ == "__main__":
    unittest.main()
