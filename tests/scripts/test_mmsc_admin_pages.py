"""The MMS centre's /ADMIN pages and /PROVISION?, mmsc started for real on
a temporary data folder: /PROVISION? driven by curl, the account pages in
chromium driven by playwright-core with Basic credentials, statistics from a
quota file written with Python's struct, the delete password, a form
replayed without its token, and a wrong password held by the throttle."""
import json
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, free_port  # noqa: E402
from test_admin_pages import browser_missing, curl, status_line, body  # noqa: E402

TESTS = os.path.join(SRC, "tests")


def scrambled_admin_password(gw, password):
    """The administrator's password as the INI files keep it (scrambled by
    the gateway's own account tool, the same scrambling mmsc reads)."""
    gw.set_admin("admin", password)
    m = re.search(r"^AdminPassword=(.*?)\r?$", gw.read("KORVEL.INI"), re.M)
    assert m, gw.read("KORVEL.INI")
    return m.group(1)


def user_folder(gw, number):
    padded = (number[:6] + "XXXXXX")[:6]
    middle = (number[6:9] + "XXX")[:3]
    return gw.path("MMSCUSERS", padded, middle, number)


class MMSCAdminPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.gw = Gateway()
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\nLocalSystemPassword=s3cret\n")
        cls.scrambled = scrambled_admin_password(cls.gw, "pw")
        cls.write_mmsc("")
        cls.proc = cls.gw.launch("mmsc")

    @classmethod
    def write_mmsc(cls, extra):
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nAdminUser=admin\nAdminPassword=%s\n"
                         "DefaultMsgLimitPerDay=10\nDefaultMsgLimitPerMonth=100\n%s" % (cls.port, cls.scrambled, extra))
        # A running mmsc trusts what it read of a settings file for up to a
        # second before it looks at the file again.
        time.sleep(1.2)

    @classmethod
    def tearDownClass(cls):
        cls.gw.finish(cls.proc)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def provision(self, query, user="admin:pw"):
        return curl("-u", user, self.url("/PROVISION?" + query))

    def browse(self, phase, user="admin", password="pw", arg=""):
        why = browser_missing()
        if why:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail(why)
            self.skipTest(why)
        script = os.path.join(TESTS, "scripts", "mmsc_pages_browser.js")
        r = subprocess.run(["node", script, self.url(""), user, password, phase, arg], cwd=TESTS,
                           capture_output=True, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return json.loads(r.stdout.strip().splitlines()[-1])

    def test_a_provisioning_with_curl(self):
        add = "AdminAction=Add&PhoneNumber=%2B447700900123&Name=alice&Password=p1"
        self.assertEqual(body(self.provision(add)), "OK\r\n")
        reply = self.provision(add)
        self.assertIn("Content-Type: text/plain", reply)
        self.assertEqual(body(reply), "ERROR\r\nPhoneNumber +447700900123 already defined\r\n")
        # Modify without a Password empties it: the old one no longer logs in.
        self.assertEqual(body(self.provision("AdminAction=Modify&PhoneNumber=%2B447700900123&Name=alice")), "OK\r\n")
        self.assertEqual(status_line(curl("-u", "alice:p1", self.url("/USER"))), "HTTP/1.0 401 Auth Required")
        time.sleep(1.5)  # the failed login holds this address for a second
        self.assertEqual(body(self.provision("AdminAction=Remove&PhoneNumber=%2B447700900123")),
                         "ERROR\r\nUnsupported request\r\n")
        self.assertEqual(body(self.provision("AdminAction=delete&PhoneNumber=%2B447700900123")), "OK\r\n")
        # Bad numbers reach neither the store nor a folder.
        for number in ["..%2Fx", "..%5C", "%2B"]:
            self.assertIn(body(self.provision("AdminAction=Delete&PhoneNumber=" + number)),
                          ["ERROR\r\nNo PhoneNumber specified\r\n", "ERROR\r\nUser + not found\r\n"], number)
        # A page of another site cannot drive it with the operator's login.
        reply = curl("-u", "admin:pw", "-H", "Sec-Fetch-Site: cross-site", self.url("/PROVISION?" + add))
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")
        self.assertIn("User +447700900123 not found", self.provision("AdminAction=Delete&PhoneNumber=%2B447700900123"))

    def test_b_wrong_password_is_held(self):
        reply = self.provision("AdminAction=Add&PhoneNumber=%2B4790000020", user="admin:wrong")
        self.assertEqual(status_line(reply), "HTTP/1.0 401 Auth Required")
        self.assertRegex(reply, r"Retry-After: [1-9]")
        self.assertIn('realm="MMSC Administration"', reply)
        # Held: even the right password waits its turn from this address.
        self.assertEqual(status_line(self.provision("AdminAction=Add&PhoneNumber=%2B4790000020")),
                         "HTTP/1.0 401 Auth Required")
        time.sleep(int(re.search(r"Retry-After: (\d+)", reply).group(1)) + 0.5)
        self.assertEqual(body(self.provision("AdminAction=Add&PhoneNumber=%2B4790000020")), "OK\r\n")

    def test_c_accounts_in_chromium(self):
        # A quota file as the accounting writes it: 366 little-endian day
        # counters, March 31 of the leap year 2024 is slot 90.
        folder = user_folder(self.gw, "+4790000001")
        os.makedirs(folder, exist_ok=True)
        days = [0] * 366
        days[90] = 3
        with open(os.path.join(folder, "+4790000001-2024.QTA"), "wb") as f:
            f.write(struct.pack("<366I", *days))
        seen = self.browse("admin-create")
        self.assertEqual(seen["selected"], "+4790000001 - Alice")
        self.assertEqual(seen["limits"], ["7", "70"])
        self.assertEqual(seen["alias"], "alice2")
        self.assertEqual(seen["stats"], ["March 31, 2024 -- 3 messages", "TOTAL - March 2024 -- 3 messages"])
        # A form replayed without its token changes nothing.
        form = "SaveUser=Save&OldPhoneNumber=&NewPhoneNumber=%2B4790000002&Alias=mallory&Password=a&ConfirmPassword=a"
        reply = curl("-u", "admin:pw", "--data", form, self.url("/ADMIN/USERS"))
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")
        self.assertEqual(body(self.provision("AdminAction=Delete&PhoneNumber=%2B4790000002")),
                         "ERROR\r\nUser +4790000002 not found\r\n")
        # Static files: web types only.
        self.assertEqual(status_line(curl("-u", "admin:pw", self.url("/ADMIN/admin.css"))), "HTTP/1.0 200 OK")
        self.assertEqual(status_line(curl("--path-as-is", "-u", "admin:pw", self.url("/ADMIN/../MMSC.INI"))),
                         "HTTP/1.0 404 Not Found")

    def test_d_delete_password(self):
        self.assertEqual(body(self.provision("AdminAction=Modify&PhoneNumber=%2B4790000001&Name=alice2&FullName=Alice")),
                         "OK\r\n")
        os.makedirs(user_folder(self.gw, "+4790000001"), exist_ok=True)
        self.write_mmsc("AdminPasswordDelete=Del-pw\n")
        seen = self.browse("admin-delete")
        self.assertEqual(seen["deleteStatus"], 401)
        self.assertIn('realm="MMSC Administration Delete User"', seen["lastAuth"])
        reply = self.provision("AdminAction=Delete&PhoneNumber=%2B4790000001")
        self.assertIn("MMSC Administration Delete User", reply)
        seen = self.browse("admin-delete", password="Del-pw", arg="confirm")
        self.assertEqual(seen["toDelete"], ["+4790000001"])
        self.assertEqual(seen["confirmStatus"], 200)
        self.assertNotIn("+4790000001 - Alice", seen["left"])
        self.assertFalse(os.path.exists(user_folder(self.gw, "+4790000001")))
        self.write_mmsc("")


if __name__ == "__main__":
    unittest.main()
