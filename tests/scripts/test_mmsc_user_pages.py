"""The MMS centre's sign-up, self-service and password pages as a new user
meets them: mmsc started for real on a temporary data folder with a program
folder of its own (its Operators.ini), Python's http.server standing in for
the gateway's HTTP interface, chromium driven by playwright-core and curl."""
import glob
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, SRC, Gateway, free_port  # noqa: E402
from test_admin_pages import browser_missing, curl, status_line, body  # noqa: E402
from test_mmsc_admin_pages import scrambled_admin_password  # noqa: E402

TESTS = os.path.join(SRC, "tests")
OPERATORS = (
    "[+44-A]\r\nCountry=UK\r\nOperator=Ay\r\nOTA_GPRS_ACCESSPOINTNAME=a.apn\r\nPIN=@@1234@@\r\n"
    "[+447-B]\r\nCountry=UK\r\nOperator=Bee\r\nOTA_BEARER=CSD\r\nX=1\r\n"
    "[+1-C]\r\nCountry=US\r\nOperator=Sea\r\n")
TEST_MMS_URL = "http://content.example/test.mms"


class FakeGateway(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        FakeGateway.seen.append((self.path, self.headers.get("Authorization", "")))
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")

    def log_message(self, *args):
        pass


def query_of(path):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(path).query, keep_blank_values=True)


class MMSCUserPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.gateway = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeGateway)
        threading.Thread(target=cls.gateway.serve_forever, daemon=True).start()
        cls.gw = Gateway()
        # A program folder of our own: the shipped files, our Operators.ini.
        cls.program = os.path.join(cls.gw.home, "program")
        os.makedirs(cls.program)
        for name in os.listdir(BIN):
            if name.upper() != "MMSCUSER":
                os.symlink(os.path.join(BIN, name), os.path.join(cls.program, name))
        shutil.copytree(os.path.join(BIN, "MMSCUSER"), os.path.join(cls.program, "MMSCUSER"))
        with open(os.path.join(cls.program, "MMSCUSER", "Operators.ini"), "w", newline="") as f:
            f.write(OPERATORS)
        cls.gw.env["VANTREL_PROGRAM_DIR"] = cls.program
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\nWebPort=%d\nIPAddress=127.0.0.1\nLocalSystemPassword=s3cret\n"
                         % cls.gateway.server_address[1])
        admin = scrambled_admin_password(cls.gw, "pw")
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nSystemTitle=Testnet\nTestMMSURL=%s\n"
                         "SMSPasswordTemplate=@@SystemTitle@@: @@UserName@@ / @@Password@@\n"
                         "AdminUser=admin\nAdminPassword=%s\n" % (cls.port, TEST_MMS_URL, admin))
        cls.proc = cls.gw.launch("mmsc")

    @classmethod
    def tearDownClass(cls):
        cls.gw.finish(cls.proc)
        cls.gateway.shutdown()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def post(self, path, form, *extra):
        return curl(*extra, "--data", form, self.url(path))

    def add_account(self, number, alias, password):
        query = urllib.parse.urlencode({"AdminAction": "Add", "PhoneNumber": number, "Name": alias,
                                        "Password": password})
        self.assertEqual(body(curl("-u", "admin:pw", self.url("/PROVISION?" + query))), "OK\r\n")

    def browse(self, phase, user="", password="", arg=""):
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

    def code_files(self):
        return sorted(glob.glob(self.gw.path("Q", "*.req")) + glob.glob(self.gw.path("Q", "*.REQ")))

    def code_of(self, number):
        for path in self.code_files():
            with open(path, newline="") as f:
                text = f.read()
            if "PhoneNumber=%s\r\n" % number in text:
                return re.search(r"is ([A-Z]{4})\r\n", text).group(1), text
        self.fail("no code file for " + number)

    def gateway_requests(self, since):
        return FakeGateway.seen[since:]

    def test_a_signup_in_chromium(self):
        self.add_account("+4790000005", "bob", "Bob-pw-1")
        self.browse("signup", arg=json.dumps({"number": "+4790000007"}))
        self.assertEqual(len(self.code_files()), 1)
        code, text = self.code_of("+4790000007")
        self.assertIn("[SMS]\r\nSubmittedBy=SYSTEM - MMS SignUpAuth\r\nPhoneNumber=+4790000007\r\nData=", text)
        self.assertIn("Testnet", text)
        wrong = "AAAA" if code != "AAAA" else "BBBB"
        seen = self.browse("signup", arg=json.dumps({"number": "+4790000007", "codes": [wrong, code.lower()],
                                                     "alias": "bob", "alias2": "carol"}))
        self.assertEqual(seen["codeErrors"][0], "Invalid authorisation code.  Please re-enter")
        self.assertIn("Your account", seen["codeErrors"][1])
        self.assertEqual(seen["accountError"], "")
        self.assertIn("carol", seen["done"])
        self.assertEqual((seen["landed"], seen["landedStatus"]), ("/USER", 401))
        # The second visit sent no second SMS.
        self.assertEqual(len(self.code_files()), 1)
        self.assertEqual(status_line(curl("-u", "carol:Carol-pw-1", self.url("/USER"))), "HTTP/1.0 200 OK")

    def test_b_signup_refusals(self):
        form = "SignUp=Next&PhoneNumber="
        for number in ["%2B0123", "123", "%2B47+900", "..%2Fx"]:
            self.assertIn("Invalid format for phone number", body(self.post("/SIGNUP", form + number)), number)
        self.assertIn("Phone number is already registered to this system",
                      body(self.post("/SIGNUP", form + "%2B4790000005")))
        # Five wrong codes make the code void: the right one no longer works.
        self.post("/SIGNUP", form + "%2B4790000008")
        code, _ = self.code_of("+4790000008")
        wrong = "AAAA" if code != "AAAA" else "BBBB"
        for _ in range(5):
            self.assertIn("Invalid authorisation code.  Please re-enter",
                          body(self.post("/SIGNUP/AUTHCODE", "PhoneNumber=%2B4790000008&AuthCode=" + wrong)))
        reply = body(self.post("/SIGNUP/AUTHCODE", "PhoneNumber=%2B4790000008&AuthCode=" + code))
        self.assertIn("no longer valid", reply)
        # The account step checks the code and the number again.
        reply = body(self.post("/SIGNUP/ACCOUNT", "PhoneNumber=%2B4790000005&AuthCode=ABCD&EMailAlias=eve"
                               "&Password1=x&Password2=x"))
        self.assertIn("Invalid authorisation code", reply)
        # Location: the relative /USER, and the configured cancel address only.
        self.assertIn("\r\nLocation: /USER\r\n", self.post("/SIGNUP/SUCCESS", "Done=1"))
        reply = self.post("/SIGNUP", "SignUpCancel=Cancel&CancelRedirect=http://evil.example/%0D%0AX:1")
        self.assertEqual(status_line(reply), "HTTP/1.0 200 OK")
        self.assertNotIn("Location", reply)

    def test_c_user_pages_in_chromium(self):
        self.add_account("+447700900123", "alice", "Alice-pw-1")
        reply = curl("-u", "+447700900123:Alice-pw-1", self.url("/USER"))
        self.assertEqual(status_line(reply), "HTTP/1.0 200 OK")
        self.assertIn('id="username">alice<', reply)
        before = len(FakeGateway.seen)
        seen = self.browse("user", "alice", "Alice-pw-1")
        self.assertEqual(seen["userName"], "alice")
        self.assertEqual(seen["blocks"], ["Ay (UK)", "Bee (UK)"])
        self.assertEqual(seen["manual"], ["Ay (UK)"])
        self.assertIn("on their way", seen["otaSent"])
        self.assertEqual(seen["testSMS"], ["SMS Message Submitted", "Duplicate request ignored"])
        self.assertEqual(seen["testMMS"], "MMS Message Submitted")
        requests = self.gateway_requests(before)
        self.assertEqual(len(requests), 3, requests)
        ota, sms, mms = [query_of(p) for p, _ in requests]
        self.assertTrue(all(a == requests[0][1] for _, a in requests))
        self.assertTrue(requests[0][1].startswith("Basic "))
        self.assertIn("PhoneNumber=%2B447700900123", requests[0][0])
        self.assertEqual(set(ota), {"PhoneNumber", "Country", "Operator", "OTA_GPRS_ACCESSPOINTNAME", "PIN"})
        self.assertEqual(ota["PIN"], ["1234"])
        self.assertEqual(sms["Text"], ["Hello alice, this is a test message."])
        self.assertEqual(mms["MMSURL"], [TEST_MMS_URL])
        # Operators.ini is never served.
        for name in ["Operators.ini", "operators.INI", "../MMSC.INI"]:
            self.assertEqual(status_line(curl("--path-as-is", "-u", "alice:Alice-pw-1", self.url("/USER/" + name))),
                             "HTTP/1.0 404 Not Found", name)
        # A link from another site opens the pages; its changes are refused.
        self.assertEqual(status_line(curl("-u", "alice:Alice-pw-1", "-H", "Sec-Fetch-Site: cross-site",
                                          self.url("/USER"))), "HTTP/1.0 200 OK")
        reply = self.post("/USER", "UserOption=UserTestSMS", "-u", "alice:Alice-pw-1", "-H", "Origin: http://evil.example")
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")
        # A change without the session's form token is refused.
        reply = self.post("/USER/EDIT", "SaveUser=Save&NewPhoneNumber=%2B447700900123&Alias=x", "-u",
                          "alice:Alice-pw-1")
        self.assertEqual(status_line(reply), "HTTP/1.0 403 Forbidden")
        # Alias and password changed; the new ones log in.
        seen = self.browse("user-edit", "alice", "Alice-pw-1", json.dumps({"alias": "alice9", "password": "New-pw-2"}))
        self.assertEqual((seen["landed"], seen["landedStatus"]), ("/USER", 401))
        time.sleep(1.5)
        self.assertEqual(status_line(curl("-u", "alice9:New-pw-2", self.url("/USER"))), "HTTP/1.0 200 OK")

    def test_d_password_recovery(self):
        self.add_account("+4790000030", "dave", "Dave-pw-1")
        before = len(FakeGateway.seen)
        form = "RecoverPassword=Send&PhoneNumber=%2B4790000030"
        reply = body(self.post("/PASSWORD", form))
        self.assertIn("The password was sent to +4790000030", reply)
        reply = body(self.post("/PASSWORD", form))
        self.assertIn("wait 10 minutes", reply)
        requests = self.gateway_requests(before)
        self.assertEqual(len(requests), 1, requests)
        q = query_of(requests[0][0])
        self.assertEqual(q["PhoneNumber"], ["+4790000030"])
        self.assertEqual(q["Text"], ["Testnet: dave / Dave-pw-1"])
        self.assertIn("Phone number not defined to system",
                      body(self.post("/PASSWORD", "RecoverPassword=Send&PhoneNumber=%2B4790000031")))


    def test_e_provisioning_marker_never_logs_in(self):
        # Accounts made for a phone by its number header carry this marker
        # in place of a password.
        self.add_account("+4790000040", "eve", "**BpelAmzdowpjb**")
        for given in ("**BpelAmzdowpjb**", "**bpelamzdowpjb**"):
            for user in ("+4790000040", "eve"):
                self.assertEqual(status_line(curl("-u", user + ":" + given, self.url("/USER"))),
                                 "HTTP/1.0 401 Auth Required", user + " " + given)


if __name__ == "__main__":
    unittest.main()
