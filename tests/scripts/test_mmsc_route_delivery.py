"""Messages for outbound routes and e-mail recipients, as a new user sees
them: mmsc started for real on a temporary data folder, a phone submitting
over MM1 (tests/peers/mm1_client.py), and independent readers of what the
centre queued: Python's configparser for the VASP queue record, tshark for
the route's PDU.

- Outbound route: "[Outbound MMS Routing] partner=+4791*" with
  VASPOUT/partner/VASP.INI of Protocol MM7; a message to +4791000001 is one
  VASPQ pair whose m-send-req carries the transaction id, version 1.0,
  "<id>@<HostName>", From and To; eleven recipients give a PDU naming
  nobody while the record lists all of them.
- E-mail: a message with a SMIL naming cid:img1, a JPEG of that Content-ID
  and an AMR part, to bob@example.com, is MMSCOUT/<8 hex>.RFC, which
  Python's email package reads under policy.strict: From at DomainName,
  the X-MMSCSMTP-RCPT-TO line, an empty text/plain first, the JPEG
  byte-equal, the SMIL naming the JPEG's file, audio/wav that ffprobe
  reads as 16-bit PCM at 8000 Hz; subjects, part names and Content-IDs
  holding CR LF and "X-MMSC-MM4-Route-Info:" add no header; a Latin-1
  subject is an encoded word.
"""
import configparser
import email
import email.policy
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_mmsc_mm1 import Centre, conf_of, tshark_ok  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mms_encoder as enc  # noqa: E402

HOST = "mmsc.example"


def pairs(centre):
    """The queued .MMS files that have their record beside them."""
    out = []
    for mms in glob.glob(centre.gw.path("VASPQ", "**", "*.MMS"), recursive=True):
        if os.path.exists(mms[:-4] + ".INI"):
            out.append(mms)
    return sorted(out)


def record(mms):
    c = configparser.ConfigParser(strict=False, interpolation=None)
    c.optionxform = str
    c.read(mms[:-4] + ".INI")
    return c


class OutboundRouteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("\n[Outbound MMS Routing]\npartner=+4791*\n")
        os.makedirs(cls.c.gw.path("VASPOUT", "partner"))
        with open(cls.c.gw.path("VASPOUT", "partner", "VASP.INI"), "w") as f:
            f.write("[VASP]\nProtocol=MM7\n")
        cls.c.add_user("+4790000001", "pw")
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()

    def submit(self, to, tid):
        pdu = mm1.send_req(to, subject="Hi", tid=tid, parts=[("text/plain", b"hello there", "hello.txt")])
        conf = conf_of(self, self.c.post("/mm1/", pdu, user="+4790000001", password="pw"))
        self.assertEqual(conf["Response-Status"], "Ok", conf)
        return conf["Message-ID"]

    def new_pair(self, before):
        made = sorted(set(pairs(self.c)) - set(before))
        self.assertEqual(len(made), 1, made)
        return made[0]

    def test_a_message_to_a_route_is_one_pair(self):
        before = pairs(self.c)
        message_id = self.submit(["+4791000001"], "TX-R1")
        self.assertRegex(message_id, r"^\d{8}/\d{2}/[0-9A-F]{8}@" + re.escape(HOST) + "$")
        mms = self.new_pair(before)
        self.assertRegex(os.path.relpath(mms, self.c.gw.path("VASPQ")), r"^([0-9A-F]{8}/)?[0-9A-F]{8}\.MMS$")
        rec = record(mms)
        self.assertEqual(dict(rec["Recipients"]), {"Recip1": "+4791000001/TYPE=VASP:partner"})
        self.assertEqual(rec["Routing"]["MessageID"], message_id)
        self.assertEqual(rec["Routing"]["SenderAddress"], "+4790000001/TYPE=PLMN")
        with open(mms, "rb") as f:
            pdu = f.read()
        shown = tshark_ok(self, [pdu])
        if shown is None:
            self.skipTest("tshark and text2pcap (Debian tshark) are not installed")
        number = message_id.split("/")[2][:8]
        for line in ("X-Mms-Message-Type: m-send-req (0x80)", "X-Mms-Transaction-ID: " + number,
                     "X-Mms-MMS-Version: 1.0", "Message-Id: " + message_id, "From: +4790000001/TYPE=PLMN",
                     "To: +4791000001/TYPE=PLMN", "Subject: Hi"):
            self.assertIn(line, shown)

    def test_eleven_recipients_give_a_pdu_naming_nobody(self):
        before = pairs(self.c)
        to = ["+47910000%02d" % i for i in range(11)]
        self.submit(to, "TX-R2")
        mms = self.new_pair(before)
        self.assertEqual(sorted(record(mms)["Recipients"].values()), sorted(n + "/TYPE=VASP:partner" for n in to))
        with open(mms, "rb") as f:
            fields = [code for code, _ in mm1.enc.split_pdu(f.read())[0]]
        self.assertNotIn(0x97, fields)
        self.assertNotIn(0x82, fields)


def make_amr(folder):
    """A short AMR-NB recording made by ffmpeg, or None without it."""
    path = os.path.join(folder, "voice.amr")
    if not shutil.which("ffmpeg"):
        return None
    r = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-ar", "8000",
                        "-ac", "1", "-c:a", "libopencore_amrnb", "-b:a", "12.2k", "-y", path], capture_output=True)
    if r.returncode != 0:
        return None
    with open(path, "rb") as f:
        return f.read()


class EMailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("DomainName=example.net\nEMailKeepSmil=Yes\nConvertEMailWAVAMR=Yes\n")
        cls.c.add_user("+4790000001", "pw")
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()

    def mail_for(self, pdu):
        """Submits pdu and returns the mail it became, as bytes."""
        before = set(glob.glob(self.c.gw.path("MMSCOUT", "*.RFC")))
        conf = conf_of(self, self.c.post("/mm1/", pdu, user="+4790000001", password="pw"))
        self.assertEqual(conf["Response-Status"], "Ok", conf)
        made = sorted(set(glob.glob(self.c.gw.path("MMSCOUT", "*.RFC"))) - before)
        self.assertEqual(len(made), 1, made)
        self.assertRegex(os.path.basename(made[0]), r"^[0-9A-F]{8}\.RFC$")
        with open(made[0], "rb") as f:
            return f.read()

    def test_a_message_with_a_picture_and_a_recording(self):
        with tempfile.TemporaryDirectory() as d:
            amr = make_amr(d)
            if amr is None:
                self.skipTest("ffmpeg with the AMR-NB encoder (Debian ffmpeg) is not installed")
            raw = self.mail_for(enc.mail_message(amr=amr))
            m = email.message_from_bytes(raw, policy=email.policy.strict)
            self.assertEqual(str(m["From"]), "+4790000001@example.net")
            self.assertEqual([str(v) for v in m.get_all("X-MMSCSMTP-RCPT-TO")], ["bob@example.com"])
            parts = list(m.iter_parts())
            self.assertEqual(parts[0].get_content_type(), "text/plain")
            self.assertEqual(parts[0].get_payload(decode=True), b"")
            jpeg = [p for p in parts if p.get_content_type() == "image/jpeg"]
            self.assertEqual(len(jpeg), 1)
            self.assertEqual(jpeg[0].get_payload(decode=True), enc.JPEG)
            smil = [p for p in parts if p.get_content_type() == "application/smil"][0].get_payload(decode=True)
            self.assertIn(b'src="' + jpeg[0].get_filename().encode() + b'"', smil)
            wav = [p for p in parts if p.get_content_type() == "audio/wav"]
            self.assertEqual(len(wav), 1)
            path = os.path.join(d, "voice.wav")
            with open(path, "wb") as f:
                f.write(wav[0].get_payload(decode=True))
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of",
                                    "csv=p=0", path], capture_output=True, text=True)
            self.assertEqual(probe.stdout.strip(), "pcm_s16le,8000")

    def test_message_texts_add_no_header(self):
        evil = [enc.mail_message(subject=enc.field("Subject", enc.text("Hi" + enc.EVIL))),
                enc.mail_message(name="photo" + enc.EVIL + ".jpg"),
                enc.mail_message(cid="<img1" + enc.EVIL + ">")]
        for pdu in evil:
            raw = self.mail_for(pdu)
            m = email.message_from_bytes(raw, policy=email.policy.strict)
            for part in m.walk():
                for key in part.keys():
                    self.assertFalse(key.upper().startswith("X-MMSC-MM4"), key)
            for line in raw.split(b"\r\n"):
                self.assertFalse(line.upper().startswith(b"X-MMSC-MM4"), line)

    def test_a_latin1_subject_is_an_encoded_word(self):
        raw = self.mail_for(enc.mail_message(subject=enc.field("Subject", enc.encoded_string("Café", enc.CHARSET_LATIN1))))
        self.assertIn(b"\r\nSubject: =?iso-8859-1?Q?Caf=E9?=\r\n", raw)
        self.assertEqual(str(email.message_from_bytes(raw, policy=email.policy.strict)["Subject"]), "Café")


if __name__ == "__main__":
    unittest.main()
