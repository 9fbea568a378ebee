"""The administration pages as an operator meets them: the administrator set
with vantrel-accounts, curl against /ADMIN/STATUS and the admin commands and
files, the XML status read by Python's XML parser and xmllint, and the status
page in chromium driven by playwright-core."""
import base64
import json
import time
import os
import re
import socket
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, free_port  # noqa: E402

TESTS = os.path.join(SRC, "tests")


def curl(*args):
    r = subprocess.run(["curl", "-s", "-i", "--max-time", "30"] + list(args), capture_output=True, timeout=60)
    return r.stdout.decode("latin-1")


def status_line(reply):
    return reply.split("\r\n", 1)[0]


def body(reply):
    return reply.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in reply else ""


def browser_missing():
    if not shutil.which("node"):
        return "needs Node.js for playwright-core"
    if not os.path.exists(os.environ.get("CHROMIUM", "/usr/bin/chromium")):
        return "needs Debian's chromium (scripts/packages)"
    probe = subprocess.run(["node", "-e", "require.resolve('playwright-core')"], cwd=TESTS,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return "needs the npm package playwright-core: cd tests && npm ci"
    return None


class AdminPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.gw = Gateway()
        # No connection at first: a configured modem would report its own
        # error once its thread finds no device.
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%d\n\n"
                         "[AdminCommands]\nbackup=backup.sh\n" % cls.port)
        cls.gw.set_admin("admin", "s3cret pw")
        # The admin command lives in a program folder of its own: the built
        # programs and their WEBADMIN files, linked, plus the command.
        prog = cls.gw.path("prog")
        os.makedirs(prog)
        bindir = os.environ.get("VANTREL_BIN_DIR")
        for name in os.listdir(bindir):
            os.symlink(os.path.join(bindir, name), os.path.join(prog, name))
        with open(os.path.join(prog, "backup.sh"), "w") as f:
            f.write("#!/bin/sh\necho \"backup done: $*\"\n")
        os.chmod(os.path.join(prog, "backup.sh"), 0o700)
        cls.gw.env["VANTREL_PROGRAM_DIR"] = prog
        cls.proc = cls.gw.launch()

    @classmethod
    def tearDownClass(cls):
        cls.gw.finish(cls.proc)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def write_private(self, name, text):
        with open(self.gw.path("PRIVATE", name), "w") as f:
            f.write(text)

    def edit_korvel(self, old, new):
        """Changes KORVEL.INI and waits until the running gateway reads it."""
        ini = self.gw.read("KORVEL.INI")
        with open(self.gw.path("KORVEL.INI"), "w", newline="") as f:
            f.write(ini.replace(old, new, 1))
        os.utime(self.gw.path("KORVEL.INI"), (time.time() + 5, time.time() + 5))

    def add_modem(self):
        if "Modem1=" not in self.gw.read("KORVEL.INI"):
            self.edit_korvel("[KORVEL]\r\n", "[KORVEL]\r\nModem1=COM1:\r\n")

    def wait_out_hold(self):
        """Logs in once the hold of this address's last wrong password has
        passed (a held login is refused unchecked and counts nothing)."""
        for _ in range(50):
            if status_line(curl("-u", "admin:s3cret pw", self.url("/ADMIN/STATUS"))) == "HTTP/1.0 200 OK":
                break
            time.sleep(0.2)

    def test_a1_login_and_status_with_curl(self):
        reply = curl(self.url("/ADMIN/STATUS"))
        self.assertEqual(status_line(reply), "HTTP/1.0 401 Auth Required")
        self.assertIn('WWW-Authenticate: Basic realm="DudeZOV Administration"', reply)
        reply = curl("-u", "admin:s3cret pw", self.url("/ADMIN/STATUS"))
        self.assertEqual(status_line(reply), "HTTP/1.0 200 OK")
        self.assertIn("No connection configured", reply, "nothing failing is not all connections OK")
        self.assertRegex(reply, r"Set-Cookie: AdminSession=[0-9A-F]{32}; Path=/ADMIN; HttpOnly; SameSite=Strict")
        reply = curl("-u", "admin:wrong", self.url("/ADMIN/STATUS"))
        self.assertEqual(status_line(reply), "HTTP/1.0 401 Auth Required")
        ini = self.gw.read("KORVEL.INI")
        self.assertNotIn("s3cret", ini, "the password is stored scrambled")
        self.assertNotIn("s3cret", self.gw.read("LOGS", "SMSDEBUG.LOG"))

    def test_b_commands_files_and_other_sites(self):
        reply = curl("-u", "admin:s3cret pw", self.url("/ADMIN/backup?go&CmdLine=now"))
        self.assertEqual(status_line(reply), "HTTP/1.0 200 OK")
        self.assertEqual(body(reply), "backup done: now\n")
        reply = curl("-u", "admin:s3cret pw", "-H", "Origin: http://evil.example",
                     self.url("/ADMIN/backup?go&CmdLine=evil"))
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")
        self.assertNotIn("evil", self.gw.read("LOGS", "SMSDEBUG.LOG").split("backup done")[-1])
        reply = curl("-u", "admin:s3cret pw", self.url("/ADMIN/admin.css"))
        self.assertIn("Content-Type: text/css", reply)
        reply = curl("-u", "admin:s3cret pw", "--path-as-is", self.url("/ADMIN/../KORVEL.INI"))
        self.assertEqual(status_line(reply), "HTTP/1.0 404 Not Found")

    def test_b2_growing_log_file_ends_at_its_length(self):
        # With Debug=Yes every request adds lines to SMSDEBUG.LOG, this one
        # too while it is served: the body is exactly the announced length.
        auth = base64.b64encode(b"admin:s3cret pw").decode()
        for _ in range(3):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            s.sendall(("GET /ADMIN/LOGFILES?LogFile=SMSDEBUG.LOG HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n"
                       % auth).encode())
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
            s.close()
            head, _, content = reply.partition(b"\r\n\r\n")
            found = re.search(rb"\r\nContent-Length: (\d+)\r\n", head + b"\r\n")
            self.assertIsNotNone(found, reply[:400])
            length = int(found.group(1))
            self.assertGreater(length, 0)
            self.assertEqual(len(content), length)

    def test_c_xml_status(self):
        xml = body(curl("-u", "admin:s3cret pw", self.url("/ADMIN/XMLSTATUS")))
        root = ET.fromstring(xml)
        self.assertEqual(root.tag, "DudeZOVStatus")
        for name in ("SMSOUTQ", "SMSINQ", "SMSRCPTQ", "MMSOUTQ"):
            self.assertEqual(root.findtext(name), "0", name)
        for name in ("SMSSubmitted", "SMSSent", "MMSRetrieved"):
            self.assertEqual(root.find(name).findtext("MessagesLast30Days"), "0", name)
        # An outbound MMS route whose error text (from the far end) holds
        # markup characters; nobody else writes this file.
        os.makedirs(self.gw.path("VASPOUT", "r1"))
        with open(self.gw.path("VASPOUT", "r1", "VASP.INI"), "w") as f:
            f.write("[VASP]\r\n")
        self.write_private("MMSCROUTE--r1.ERR", "bad <&\"> answer")
        self.add_modem()
        for _ in range(50):
            xml = body(curl("-u", "admin:s3cret pw", self.url("/ADMIN/XMLSTATUS")))
            if "<Name>COM1:</Name>" in xml:
                break
            time.sleep(0.2)
        root = ET.fromstring(xml)
        self.assertEqual(root.find("SMSCStatus").findtext("Name"), "COM1:")
        route = root.find("MMSCRouteStatus")
        self.assertEqual(route.findtext("Name"), "r1")
        self.assertEqual(route.findtext("Status"), "ERROR")
        self.assertEqual(route.findtext("StatusDetail"), "bad <&\"> answer")
        self.assertEqual(route.findtext("MessagesToday"), "0")
        if shutil.which("xmllint"):
            r = subprocess.run(["xmllint", "--noout", "-"], input=xml.encode(), capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_a2_status_page_in_chromium(self):
        why = browser_missing()
        if why:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail(why)
            self.skipTest(why)
        script = os.path.join(SRC, "tests", "scripts", "admin_browser.js")

        def run(phase):
            # The wrong password before (the curl test's, the last run's)
            # holds this address for a second.
            self.wait_out_hold()
            env = dict(os.environ, SCREENSHOT=self.gw.path("status.png"))
            r = subprocess.run(["node", script, self.url(""), "admin", "s3cret pw", phase], cwd=TESTS, env=env,
                               capture_output=True, text=True, timeout=180)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            return json.loads(r.stdout.strip().splitlines()[-1])

        seen = run("none")
        self.assertEqual(seen["lang"], "en")
        self.assertIn("state-green", seen["smscClass"])
        self.assertEqual(seen["smsq"], "Empty")
        self.assertEqual(seen["cssApplied"], "pre-line", "the stylesheet is served and applied")
        self.assertGreaterEqual(seen["rowHeaders"], 10)
        # The modem's own thread may replace the text with its finding.
        self.write_private("COM1-.ERR", "Modem not responding")
        self.add_modem()
        seen = run("error:COM1: : ")
        self.assertIn("state-red", seen["smscClass"])
        # Each run ends with a wrong password, which holds this address for
        # a second: the tests after this one log in once that has passed.
        self.wait_out_hold()

    def test_zz_address_list(self):
        self.edit_korvel("[KORVEL]\r\n", "[KORVEL]\r\nAdminIPAddressList=10.0.0.*; 192.168.1.5\r\n")
        for _ in range(50):
            reply = curl("-u", "admin:s3cret pw", self.url("/ADMIN/STATUS"))
            if status_line(reply) != "HTTP/1.0 200 OK":
                break
            time.sleep(0.2)
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")
        self.assertIn("ERROR:  Connection not allowed from 127.0.0.1.", reply)


if __name__ == "__main__":
    unittest.main()
