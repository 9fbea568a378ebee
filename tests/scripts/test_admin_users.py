"""Account administration as an operator and a provisioning script meet it:
/PROVISION driven by curl and Python's http.client, the account pages in
chromium driven by playwright-core, a form replayed without its token, and
the account list's groups from 1100 accounts."""
import glob
import json
import os
import subprocess
import sys
import unittest
import urllib.parse
import http.client
import base64

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, free_port  # noqa: E402
from test_admin_pages import browser_missing, curl, status_line, body  # noqa: E402

TESTS = os.path.join(SRC, "tests")
ADMIN = "admin:s3cret pw"


class AdminUsersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.gw = Gateway()
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nWebPort=%d\nWebAuth=Yes\nSDKLinkEnabled=Yes\n" % cls.port)
        cls.gw.set_admin("admin", "s3cret pw")
        cls.proc = cls.gw.launch()

    @classmethod
    def tearDownClass(cls):
        cls.gw.finish(cls.proc)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def provision(self, query, *extra):
        return body(curl("-u", ADMIN, *extra, self.url("/PROVISION?" + query)))

    def queued(self):
        return glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True)

    def test_a_provisioning_with_curl(self):
        self.assertEqual(self.provision("Type=SMS&AdminAction=Add&Name=bob&Password=x&EnableWebLogin=Yes"), "OK\r\n")
        send = curl("-u", "bob:x", self.url("/?PhoneNumber=%2B447700900123&Text=Hi"))
        self.assertIn(" 200 OK", status_line(send))
        self.assertEqual(len(self.queued()), 1)
        cases = [
            ("Type=SMS&AdminAction=CreditCheck&Name=bob", "OK\r\nCredit Balance not Enabled\r\n"),
            ("Type=SMS&AdminAction=Delete&Name=nobody", "OK\r\n"),
            ("Type=SMS&AdminAction=Modify&Name=newone&FullName=N", "OK\r\n"),
            ("Type=SMSX&AdminAction=Add&Name=dan&Password=p", "OK\r\n"),
            ("Type=SDKLink&Action=Add&PhoneNumber=4712", "OK\r\n"),
            ("Type=MMS&AdminAction=Delete&PhoneNumber=4790000009", "ERROR\r\nUser 4790000009 not found\r\n"),
        ]
        for query, reply in cases:
            self.assertEqual(self.provision(query), reply, query)
        # Modify made newone with web login on; Add without EnableWebLogin
        # made dan with it off.
        self.assertRegex(self.gw.run_tool("vantrel-accounts", "show", "newone").stdout, r"Web login:\s+enabled")
        self.assertRegex(self.gw.run_tool("vantrel-accounts", "show", "dan").stdout, r"Web login:\s+disabled")
        self.assertRegex(self.gw.read("KORVEL.INI"), r"4712=127\.0\.0\.1:[1-9][0-9]*\r\n")
        self.assertEqual(status_line(curl(self.url("/PROVISION?Type=SMS&AdminAction=Add&Name=x"))),
                         "HTTP/1.0 401 Auth Required")

        before = self.gw.read("KORVEL.INI")
        reply = self.provision("Type=SMS&AdminAction=Modify&Name=bob&RecipientAddresses="
                               "%2B4790000001%0D%0A[AdminCommands]%0D%0Ax=/bin/sh", "-g")
        self.assertEqual(reply, "ERROR\r\nInvalid characters in RecipientAddresses\r\n")
        self.assertEqual(self.gw.read("KORVEL.INI"), before)

    def test_b_form_replayed_without_token(self):
        form = "SaveSMSUser=Save&OldUserName=&NewUserName=mallory&Password=a&ConfirmPassword=a"
        reply = curl("-u", ADMIN, "--data", form, self.url("/ADMIN/SMSUSERS"))
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")
        self.assertEqual(self.gw.run_tool("vantrel-accounts", "show", "mallory").returncode, 1)
        # The same form from another site is refused before the token matters.
        reply = curl("-u", ADMIN, "-H", "Origin: http://evil.example", "--data", form, self.url("/ADMIN/SMSUSERS"))
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")

    def browse(self, phase):
        why = browser_missing()
        if why:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail(why)
            self.skipTest(why)
        script = os.path.join(TESTS, "scripts", "admin_users_browser.js")
        r = subprocess.run(["node", script, self.url(""), "admin", "s3cret pw", phase], cwd=TESTS,
                           capture_output=True, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return json.loads(r.stdout.strip().splitlines()[-1])

    def user_folder(self, name):
        return self.gw.path("USERS", name)

    def test_c_sms_account_in_chromium(self):
        seen = self.browse("sms-create")
        self.assertEqual(seen["formLabels"], [], "every field has a label")
        self.assertTrue(seen["creditChecked"], "a new account has credit on")
        self.assertEqual(seen["selected"], "alice - Alice Example")
        self.assertEqual((seen["passwordAfterEdit"], seen["confirmAfterEdit"]), ("", ""))
        self.assertEqual(seen["message"], "Credits Updated")
        self.assertEqual(seen["messageRole"], "alert")
        self.assertEqual(seen["balance"], "10")
        self.assertIn("alice=4791*", self.gw.read("KORVEL.INI"))
        with open(os.path.join(self.user_folder("alice"), "2026.QTA"), "wb") as f:
            f.write(b"\0" * 1464)

        seen = self.browse("sms-rename")
        self.assertEqual(seen["passwordAfterEdit"], "")
        self.assertEqual(seen["message"], "")
        self.assertEqual(seen["selected"], "alice2 - Alice Example")
        self.assertFalse(os.path.exists(self.user_folder("alice")))
        for name in ("SMS.CTR", "2026.QTA"):
            self.assertTrue(os.path.exists(os.path.join(self.user_folder("alice2"), name)), name)
        ini = self.gw.read("KORVEL.INI")
        self.assertNotIn("\r\nalice=", ini)
        self.assertIn("alice2=4791*", ini)
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "alice2:Alice-pw-1",
                            self.url("/?PhoneNumber=%2B447700900123&Text=Hi")], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.stdout, "200", "the password survived the edits")

        seen = self.browse("sms-delete")
        self.assertEqual(seen["toDelete"], ["alice2"])
        self.assertNotIn("alice2 - Alice Example", seen["remaining"])
        self.assertFalse(os.path.exists(self.user_folder("alice2")))
        self.assertNotIn("alice2=", self.gw.read("KORVEL.INI"))

    def test_d_mmsc_account_in_chromium(self):
        seen = self.browse("mmsc")
        self.assertEqual(seen["formLabels"], [], "every field has a label")
        self.assertEqual(seen["createMessage"], "")
        self.assertEqual(seen["foundNumber"], "4790000001")
        self.assertEqual(seen["passwordAfterFind"], "")
        self.assertEqual(seen["saveMessage"], "", "no 'Phone number already defined'")
        self.assertEqual(seen["selected"], "4790000001 - First Phone")
        self.assertEqual(seen["secondMessage"], "Alias al already in use by 4790000001")

    def test_e_image_on_another_site_adds_no_account(self):
        seen = self.browse("img-elsewhere")
        self.assertNotIn("OK", seen["provisionBody"])
        self.assertEqual(self.gw.run_tool("vantrel-accounts", "show", "imgvictim").returncode, 1, seen)

    def test_z_groups_from_1100_accounts(self):
        auth = "Basic " + base64.b64encode(ADMIN.encode()).decode()

        def add(name):
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            c.request("GET", "/PROVISION?" + urllib.parse.urlencode(
                {"Type": "SMS", "AdminAction": "Add", "Name": name, "Password": "p"}),
                headers={"Authorization": auth})
            reply = c.getresponse().read()
            c.close()
            return reply

        def listing():
            return body(curl("-u", ADMIN, self.url("/ADMIN/SMSUSERS")))

        count = listing().count("<OPTION>")
        for i in range(1099 - count):
            self.assertEqual(add("g%04d" % i), b"OK\r\n")
        page = listing()
        self.assertEqual(page.count("<OPTION>") + page.count("<OPTION SELECTED>"), 1099)
        self.assertIn(">All Users</OPTION>", page)
        self.assertEqual(add("zz-last"), b"OK\r\n")
        page = listing()
        groups = [line for line in page.split("\r\n") if "VALUE=" in line and "User " in line]
        self.assertEqual(len(groups), 2, groups)
        self.assertIn('VALUE="0"', groups[0])
        self.assertIn('VALUE="1000"', groups[1])
        self.assertTrue(groups[1].endswith(" - zz-last</OPTION>"), groups[1])


if __name__ == "__main__":
    unittest.main()
