"""SMS-SUBMIT PDUs of the modem sender read back by Debian's python3-gammu
(an independent decoder): number, text, coding, validity and length."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN  # noqa: E402

# python3-gammu installs for Debian's own interpreter, which may not be the
# one running this script.
DEBIAN_PYTHON = "/usr/bin/python3"
DECODE = """
import gammu, json, sys
d = gammu.DecodePDU(bytes.fromhex(sys.argv[1]), SMSC=True)
text = d['Text']
if isinstance(text, bytes):
    text = text.hex().upper()
print(json.dumps({'number': d['Number'], 'text': text.rstrip('\\x00'), 'coding': d['Coding'],
                  'validity': d['SMSC']['Validity'], 'length': d['Length'], 'type': d['Type']}))
"""


def gammu_missing():
    if not os.path.exists(DEBIAN_PYTHON):
        return True
    return subprocess.run([DEBIAN_PYTHON, "-c", "import gammu"], capture_output=True).returncode != 0


class ModemPduGammuTest(unittest.TestCase):
    def setUp(self):
        if gammu_missing():
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail("python3-gammu is missing (scripts/packages installs it)")
            self.skipTest("python3-gammu is missing")

    def submit(self, *args):
        out = subprocess.run([os.path.join(BIN, "vantrel-modem"), "pdu-submit", "+447700900123"] + list(args),
                             capture_output=True, text=True, check=True)
        length, pdu = out.stdout.split()
        self.assertEqual(int(length), len(pdu) // 2 - 1)  # SMSC field "00" not counted
        got = subprocess.run([DEBIAN_PYTHON, "-c", DECODE, pdu], capture_output=True, text=True, check=True)
        return json.loads(got.stdout)

    def test_texts_codings_and_validity(self):
        cases = [
            # text, dcs, validity, flags, coding, gammu's validity, length
            ("hello", "0", "1h", "2", "Default_No_Compression", "65M", 5),
            ("\u20ac[]x", "0", "48h", "0", "Default_No_Compression", "2D", 7),
            ("1234567@", "0", "12h", "0", "Default_No_Compression", "720M", 8),
            ("\u03a9mega \u2713", "8", "72h", "0", "Unicode_No_Compression", "3D", 7),
            ("AB", "4", "45d", "1", "8bit", "30D", 2),
        ]
        for text, dcs, validity, flags, coding, gv, length in cases:
            d = self.submit(text, dcs, validity, flags)
            self.assertEqual(d["type"], "Submit")
            self.assertEqual(d["number"], "+447700900123")
            self.assertEqual(d["coding"], coding, text)
            self.assertEqual(d["validity"], gv, text)
            self.assertEqual(d["length"], length, text)
            self.assertEqual(d["text"], "4142" if dcs == "4" else text)


if __name__ == "__main__":
    unittest.main()
