"""Mail to phones as SMS, as a new user sees it: mmsc started for real on a
temporary data folder, swaks sending the mail, the gateway's queue read as
files, the septets of long messages decoded by tests/peers/gsm7.py.

- sms.4790000002@mmsc.test gives one [SMS] file with the template text and
  SubmitUser=localsystem-mmsc; the quoted earlier mail is gone.
- 170 characters with SMSPerEMail=3 give two SAR files whose headers end
  0201 and 0202 and whose septets decode to the text.
- Text outside the GSM alphabet goes with dcs=08 as UCS-2.
- A three-number pool with SMSEMailTrackSender=Yes: the first number, the
  same one again for the same sender, the second for another sender, and
  once all are taken the one whose conversation is oldest."""
import glob
import os
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import Gateway, free_port, stop  # noqa: E402
from test_mmsc_smtp import add_mmsc_users  # noqa: E402
import gsm7  # noqa: E402

PHONE = "4790000002"
TO = "sms.%s@mmsc.test" % PHONE


def swaks(port, *args):
    r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % port, "--timeout", "60"] + list(args),
                       capture_output=True, text=True, timeout=120)
    return r.stdout + r.stderr


def read_sms(path):
    """The [SMS] file's keys in file order."""
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\r\n")
    assert lines[0] == "[SMS]", lines
    return [tuple(line.split("=", 1)) for line in lines[1:] if line]


class MMSCMailSMSTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.port = free_port()
        cls.write_mmsc_ini("")
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        # The phone is an MMSC user, so anyone may mail it as SMS.
        add_mmsc_users(cls.gw, ["+" + PHONE])
        cls.proc = cls.gw.launch("mmsc")
        cls.gw.wait_for(lambda: "SMTP server started on port number %d" % cls.port in
                        cls.gw.read("LOGS", "MMSCDEBUG.LOG"), what="SMTP listener")

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    @classmethod
    def write_mmsc_ini(cls, extra):
        # The template, segments and pool are read at each mail.
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nSMTPPort=%d\nDomainName=mmsc.test\nHostName=mmsc.host\n"
                         "SMSEMail=Yes\n%s" % (cls.port, extra))

    def queue_folder(self):
        return self.gw.path("Q", "MMSQ__")

    def take(self, count):
        """Waits for count files in the gateway's queue folder and takes them."""
        def files():
            return sorted(glob.glob(os.path.join(self.queue_folder(), "*")))
        self.gw.wait_for(lambda: len(files()) >= count, timeout=60, what="%d SMS files" % count)
        time.sleep(0.3)  # nothing more follows
        got = files()
        self.assertEqual(len(got), count, got)
        out = [(os.path.basename(p), read_sms(p)) for p in got]
        for p in got:
            os.remove(p)
        return out

    def send(self, body, sender="alice@example.org", subject="Lunch", extra=()):
        out = swaks(self.port, "--to", TO, "--from", sender, "--header", "Subject: " + subject, "--body", body,
                    *extra)
        self.assertIn("250 Message Accepted", out, out)

    def test_mail_becomes_one_sms_with_the_template_text(self):
        self.write_mmsc_ini("")
        self.send("Lunch at 5?\n\nOn Monday Bob wrote:\n> shall we?\n")
        [(name, keys)] = self.take(1)
        self.assertTrue(name.lower().endswith(".req"), name)
        self.assertEqual([k for k, _ in keys], ["SubmittedBy", "SubmitUser", "PhoneNumber", "Data", "pid", "dcs",
                                                "Binary"])
        values = dict(keys)
        self.assertEqual(values["Data"], "alice@example.org /Lunch /Lunch at 5? ")
        self.assertEqual(values["SubmitUser"], "localsystem-mmsc")
        self.assertEqual(values["PhoneNumber"], "+" + PHONE)
        self.assertEqual((values["pid"], values["dcs"], values["Binary"]), ("0", "0", "0"))
        self.assertIn(",SMTPIN,127.0.0.1,alice@example.org,+%s,," % PHONE, self.gw.logs("MMSC-"))

    def test_long_text_becomes_two_segments(self):
        self.write_mmsc_ini("SMSPerEMail=3\nSMSEMailTemplate=@@Text@@\n")
        text = ("The quick brown fox jumps over the lazy dog. " * 4)[:170]
        self.send(text)
        files = self.take(2)
        decoded, refs = "", set()
        for number, (name, keys) in enumerate(files, 1):
            values = dict(keys)
            self.assertTrue(name.upper().startswith("SAR-"), name)
            self.assertLess([k for k, _ in keys].index("UDH"), [k for k, _ in keys].index("Data"))
            udh = values["UDH"]
            self.assertRegex(udh, r"^050003[0-9A-F]{2}02%02X$" % number)
            refs.add(udh[6:8])
            self.assertEqual((values["dcs"], values["Binary"]), ("0", "1"))
            # The user data as a phone gets it: the 6-octet header, one fill
            # bit, then the septets.
            ud = bytes.fromhex(udh + values["Data"])
            septets = gsm7.unpack(ud, len(ud) * 8 // 7)[7:]
            count = 153 if number == 1 else 17
            decoded += gsm7.decode(septets[:count])
        self.assertEqual(len(refs), 1)
        self.assertEqual(decoded, text)

    def test_text_outside_gsm_goes_as_ucs2(self):
        self.write_mmsc_ini("SMSEMailTemplate=@@Text@@\n")
        self.send("\u041f\u0440\u0438\u0432\u0435\u0442", extra=(
            "--add-header", "Content-Type: text/plain; charset=utf-8",
            "--add-header", "Content-Transfer-Encoding: 8bit"))
        [(_, keys)] = self.take(1)
        values = dict(keys)
        self.assertEqual((values["dcs"], values["Binary"]), ("08", "1"))
        # The body's closing line break is folded into one blank.
        self.assertEqual(bytes.fromhex(values["Data"]).decode("utf-16-be"),
                         "\u041f\u0440\u0438\u0432\u0435\u0442 ")

    def test_sender_pool_follows_conversations(self):
        self.write_mmsc_ini("SMSEMailTrackSender=Yes\nSMSEMailSender=+4790000011-+4790000013\n")

        def sender_for(address):
            self.send("hi", sender=address)
            [(_, keys)] = self.take(1)
            return dict(keys).get("Sender")

        self.assertEqual(sender_for("ann@example.org"), "4790000011")
        self.assertEqual(sender_for("ann@example.org"), "4790000011")
        self.assertEqual(sender_for("ben@example.org"), "4790000012")
        self.assertEqual(sender_for("cat@example.org"), "4790000013")
        # All three taken: the conversation recorded longest ago gives way.
        db = sqlite3.connect(self.gw.path("PRIVATE", "EMAILTRACK.DB"))
        db.execute("UPDATE emailtrack SET created=created-60")
        db.execute("UPDATE emailtrack SET created=created-3600 WHERE sender='4790000012'")
        db.commit()
        db.close()
        self.assertEqual(sender_for("dan@example.org"), "4790000012")


if __name__ == "__main__":
    if subprocess.run(["which", "swaks"], capture_output=True).returncode != 0:
        if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
            sys.exit("needs swaks")
        print("skipped: needs swaks")
        sys.exit(77)
    unittest.main()
