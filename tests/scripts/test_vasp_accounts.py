"""Service-provider accounts as an operator makes them: vantrel-accounts
vasp-add / vasp-change / vasp-show / vasp-delete with the password on
standard input, the VASP.INI read back with Python's configparser and the
password decoded by the documented scrambling rule."""
import configparser
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, Gateway  # noqa: E402

KEY = b"mepolux"  # the INI password key shared with the configuration program


def unscramble(stored):
    """The documented inverse of the INI password scrambling."""
    out = bytearray()
    for j in range(len(stored) // 2):
        hi, lo = stored[2 * j], stored[2 * j + 1]
        b = (ord(hi) - ord("A")) * 16 + (ord(lo) - ord("K"))
        k = KEY[(j + 2) % len(KEY)]
        b = (b + ((k << 4 | k >> 4) & 0xFF)) & 0xFF
        out.append(b ^ KEY[j % len(KEY)])
    return out.decode()


class VASPAccountsTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()

    def tearDown(self):
        shutil.rmtree(self.gw.home, ignore_errors=True)

    def tool(self, *args, stdin=""):
        return subprocess.run([os.path.join(BIN, "vantrel-accounts")] + list(args), input=stdin, env=self.gw.env,
                              capture_output=True, text=True, timeout=60)

    def account(self, name):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(self.gw.path("VASPIN", name, "VASP.INI"))
        return parser["VASP"]

    def test_add_change_show_delete(self):
        r = self.tool("vasp-add", "acme", "--mm7", "--smtp", "--sender", "+4790000009", "--ip", "127.0.0.1",
                      stdin="Pw;of acme\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        text = self.gw.read("VASPIN", "acme", "VASP.INI")
        self.assertNotIn("Pw;of acme", text + r.stdout + r.stderr)
        vasp = self.account("acme")
        self.assertEqual(unscramble(vasp["Password"]), "Pw;of acme")
        self.assertEqual((vasp["AllowMM7"], vasp["AllowSMTP"], vasp["AllowHTTPPost"]), ("Yes", "Yes", "No"))
        self.assertEqual((vasp["DefaultSenderAddress"], vasp["AllowedIPAddresses"]), ("+4790000009", "127.0.0.1"))
        self.assertEqual((vasp["MessageLimitDay"], vasp["MessageLimitMonth"]), ("0", "0"))

        shown = self.tool("vasp-show", "ACME")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertRegex(shown.stdout, r"Password:\s+\*\*\*\*")
        self.assertRegex(shown.stdout, r"Name:\s+acme\n")
        self.assertNotIn("Pw;of acme", shown.stdout)
        self.assertEqual(self.tool("vasp-add", "Acme", stdin="x\n").returncode, 1)

        r = self.tool("vasp-change", "acme", "--no-smtp", "--daily", "500", "--password", stdin="New pw\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        vasp = self.account("acme")
        self.assertEqual((vasp["AllowSMTP"], vasp["AllowMM7"], vasp["MessageLimitDay"]), ("No", "Yes", "500"))
        self.assertEqual(unscramble(vasp["Password"]), "New pw")
        # Without --password the password stays; standard input is not read.
        self.assertEqual(self.tool("vasp-change", "acme", "--http-post", stdin="ignored\n").returncode, 0)
        self.assertEqual(unscramble(self.account("acme")["Password"]), "New pw")

        self.assertEqual(self.tool("vasp-delete", "acme").returncode, 0)
        self.assertFalse(os.path.exists(self.gw.path("VASPIN", "acme", "VASP.INI")))
        self.assertEqual(self.tool("vasp-show", "acme").returncode, 1)
        self.assertEqual(self.tool("vasp-delete", "acme").returncode, 1)

    def test_address_account_and_refusals(self):
        r = self.tool("vasp-add", "127.0.0.1", "--mm7", stdin="")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.account("127.0.0.1")["Password"], "")
        self.assertRegex(self.tool("vasp-show", "127.0.0.1").stdout, r"Password:\s+\(none\)")
        cases = [
            (["vasp-add", "../x"], ""),
            (["vasp-add", "a" * 51], ""),
            (["vasp-add", "ok", "--daily", "-1"], ""),
            (["vasp-add", "ok", "--no-mm7"], ""),
            (["vasp-add", "ok", "--sender", "a\tb"], ""),
            (["vasp-add", "ok"], "p" * 152 + "\n"),
            (["vasp-change", "nobody", "--mm7"], ""),
        ]
        for args, stdin in cases:
            r = self.tool(*args, stdin=stdin)
            self.assertIn(r.returncode, (1, 2), args)
            self.assertTrue(r.stderr.strip(), args)
        self.assertFalse(os.path.exists(self.gw.path("VASPIN", "ok")))
        self.assertFalse(os.path.exists(self.gw.path("x")))


if __name__ == "__main__":
    unittest.main()
