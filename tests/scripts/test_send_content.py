"""Ring tones, pictures, EMS formatted text and message-waiting indications
through the send API, as a user sends them with curl: the queued files'
headers and payloads are read back by readers written here from the
published formats (Smart Messaging ringing tones, EMS elements) and by
independent tools (python3-mido makes the MIDI input, ImageMagick makes
and reads the pictures), content comes inline, as uploads and from a
Python http.server, and the error pages say what went wrong. An EMS text
reaches the npm smpp SMSC as a submit_sm with its header."""
import functools
import glob
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, require_smpp_peer, read, stop_checked  # noqa: E402
from test_send_api import curl, unpack_gsm7  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"
RTTTL = "Tune:d=4,o=5,b=125:c,d,e,f,g,a,b,c6"
# Note values of the ringing tone (1 = C ... 12 = B) for c d e f g a b c.
RTTTL_NOTES = [1, 3, 5, 6, 8, 10, 12, 1]


def fields(text):
    return dict(line.split("=", 1) for line in text.split("\r\n") if "=" in line)


def keys(text):
    return [line.split("=", 1)[0] for line in text.split("\r\n") if "=" in line]


def smart_messaging_notes(data):
    """The notes of a Smart Messaging ringing tone (bytes) as (scale, note)
    pairs, rests left out; the title too."""
    bits = "".join("{:08b}".format(b) for b in data)
    pos = 0

    def take(n):
        nonlocal pos
        assert pos + n <= len(bits), "ringing tone cut short"
        v = int(bits[pos:pos + n], 2)
        pos += n
        return v

    assert take(8) == 2, "two commands"
    assert take(7) == 0x25 and take(1) == 0, "ringing tone programming"
    assert take(7) == 0x1D, "sound"
    assert take(3) == 1, "basic song"
    title = bytes(take(8) for _ in range(take(4))).decode("latin-1")
    notes, scale = [], 1
    for _ in range(take(8)):
        assert take(3) == 0, "pattern header"
        take(2)
        take(4)
        for _ in range(take(8)):
            kind = take(3)
            if kind == 1:
                note = take(4)
                take(5)
                if note:
                    notes.append((scale, note))
            elif kind == 2:
                scale = take(2)
            elif kind == 3:
                take(2)
            elif kind == 4:
                take(5)
            elif kind == 5:
                take(4)
            else:
                raise AssertionError("instruction %d" % kind)
    return title, notes


def ems_elements(udh_hex):
    """The information elements of a UDH (length octet first) as
    (identifier, bytes) pairs."""
    udh = bytes.fromhex(udh_hex)
    assert udh[0] == len(udh) - 1, udh_hex
    out, i = [], 1
    while i < len(udh):
        ident, length = udh[i], udh[i + 1]
        out.append((ident, udh[i + 2:i + 2 + length]))
        i += 2 + length
    assert i == len(udh), udh_hex
    return out


class ContentServer:
    """http.server on 127.0.0.1 serving a folder."""

    def __init__(self, folder):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass
        handler = functools.partial(Quiet, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def magick(*args):
    subprocess.run(["convert"] + list(args), check=True, capture_output=True, timeout=60)


class SendContentTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.proc = None
        self.files = tempfile.mkdtemp(prefix="vantrel-content-")
        self.server = ContentServer(self.files)

    def tearDown(self):
        stop_checked(self, self.proc)
        self.server.close()
        subprocess.run(["rm", "-rf", self.files])
        self.gw.cleanup()

    def start(self, ini=""):
        # The content server runs on loopback, which outside URLs may reach
        # only when listed.
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\nFetchAllowedAddresses=127.0.0.1\n" + ini)
        self.proc = self.gw.launch()

    def url(self):
        return "http://127.0.0.1:%d/" % self.gw.web_port

    def send(self, params, uploads=()):
        """GET with the parameters, or a multipart POST (curl -F) when there
        are uploads; the message ids and the whole reply."""
        if uploads:
            args = []
            for k, v in params.items():
                args += ["-F", "%s=%s" % (k, v)]
            for k, path in uploads:
                args += ["-F", "%s=@%s" % (k, path)]
            reply = curl(*args, self.url())
        else:
            reply = curl(self.url() + "?" + urllib.parse.urlencode(params))
        return re.findall(r"MessageID=([^,]+), Recipient=", reply), reply

    def record(self, name):
        return read(self.gw.path("Q", name))

    def queued(self):
        return sorted(glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True))

    def path(self, name):
        return os.path.join(self.files, name)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return self.path(name)

    def test_ring_tones(self):
        self.start()
        # RTTTL as Nokia binary: one smart message to port 1581.
        ids, reply = self.send({"PhoneNumber": "4401", "RingToneDataText": RTTTL, "RingToneOut": "Nokia"})
        self.assertEqual(len(ids), 1, reply)
        rec = self.record(ids[0])
        f = fields(rec)
        self.assertEqual((f["UDH"], f["pid"], f["dcs"], f["Binary"]), ("06050415811581", "00", "F5", "1"))
        self.assertEqual(keys(rec)[-5:], ["UDH", "Data", "pid", "dcs", "Binary"])
        title, notes = smart_messaging_notes(bytes.fromhex(f["Data"]))
        self.assertEqual(title, "Tune")
        self.assertEqual([n for _, n in notes], RTTTL_NOTES)
        self.assertEqual(notes[-1][0], notes[0][0] + 1)  # c6 an octave above c
        self.assertIn(",Ringtone,", self.gw.logs("SMSWEB-"))

        # A long tune from a MIDI file that mido wrote, uploaded: 128-byte
        # parts behind one concatenation reference, joined back to its notes.
        if subprocess.run([DEBIAN_PYTHON, "-c", "import mido"], capture_output=True).returncode == 0:
            pitches = [60 + (i * 5) % 24 for i in range(170)]
            subprocess.run([DEBIAN_PYTHON, "-c",
                            "import mido,sys\n"
                            "m=mido.MidiFile(); t=mido.MidiTrack(); m.tracks.append(t)\n"
                            "for p in %r:\n"
                            " t.append(mido.Message('note_on',note=p,velocity=90,time=0))\n"
                            " t.append(mido.Message('note_off',note=p,velocity=0,time=240))\n"
                            "m.save(sys.argv[1])\n" % pitches, self.path("long.mid")], check=True, timeout=60)
            ids, reply = self.send({"PhoneNumber": "4402", "RingToneOut": "Nokia"},
                                   [("RingToneDataFile", self.path("long.mid"))])
            self.assertGreater(len(ids), 1, reply)
            recs = [fields(self.record(i)) for i in ids]
            ref = recs[0]["UDH"][18:20]
            n = len(recs)
            self.assertEqual([r["UDH"] for r in recs],
                             ["0B0504158115810003%s%02X%02X" % (ref, n, k) for k in range(1, n + 1)])
            self.assertTrue(all(len(r["Data"]) == 256 for r in recs[:-1]))
            _, notes = smart_messaging_notes(bytes.fromhex("".join(r["Data"] for r in recs)))
            self.assertEqual([(s * 12 + n - 1) % 12 for s, n in notes], [p % 12 for p in pitches])
            self.assertEqual(os.listdir(self.gw.path("PRIVATE", "TEMP")), [])  # the upload was read and removed

        # The "//SCKL" text form: independent texts without a header.
        ids, reply = self.send({"PhoneNumber": "4403", "RingToneDataText": RTTTL, "RingToneOut": "NokiaSCKL"})
        self.assertEqual(len(ids), 1, reply)
        f = fields(self.record(ids[0]))
        self.assertTrue(f["Data"].startswith("//SCKL1581 02"), f)
        self.assertNotIn("UDH", f)
        self.assertNotIn("Binary", f)
        long_rtttl = "Long:d=8,o=5,b=140:" + ",".join(["c", "d", "e", "f", "g", "a", "b"] * 10)
        ids, reply = self.send({"PhoneNumber": "4404", "RingToneDataText": long_rtttl, "RingToneOut": "NokiaSCKL"})
        self.assertGreater(len(ids), 1, reply)
        texts = [fields(self.record(i))["Data"] for i in ids]
        self.assertTrue(all(re.match(r"//SCKL15811581[0-9A-F]{2}%02X%02X " % (len(ids), k), t)
                            for k, t in enumerate(texts, 1)), texts)
        self.assertTrue(all(len(t) <= 139 for t in texts))
        before = self.queued()
        huge = "Huge:d=8,o=5,b=140:" + ",".join(["c", "d", "e"] * 120)
        ids, reply = self.send({"PhoneNumber": "4405", "RingToneDataText": huge, "RingToneOut": "NokiaSCKL"})
        self.assertEqual(ids, [])
        self.assertIn("Ringtone is too large for selected output format", reply)
        self.assertEqual(self.queued(), before)

        # iMelody as EMS: the melody in IE 0C, the default BEAT line left out.
        imy = ("BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nBEAT:120\r\nMELODY:%s\r\nEND:IMELODY\r\n")
        melody = "c2d2e2f2"
        ids, reply = self.send({"PhoneNumber": "4406", "RingToneDataText": imy % melody, "RingToneOut": "EMS"})
        self.assertEqual(len(ids), 1, reply)
        rec = self.record(ids[0])
        self.assertNotIn("Data=", rec)
        elements = ems_elements(fields(rec)["UDH"])
        self.assertEqual([e[0] for e in elements], [0x0C])
        sound = elements[0][1]
        self.assertEqual(sound[0], 0)
        self.assertIn(b"MELODY:" + melody.encode(), sound)
        self.assertNotIn(b"BEAT:", sound)
        # 136 characters fit one message; one more needs segments, the first
        # with the user prompt indicator.
        one = len(imy % "") - len("BEAT:120\r\n")
        for extra, parts in ((136 - one, 1), (137 - one, 2)):
            ids, reply = self.send({"PhoneNumber": "4407", "RingToneDataText": imy % ("c" * extra),
                                    "RingToneOut": "EMS"})
            self.assertEqual(len(ids), parts, reply)
            kinds = [[e[0] for e in ems_elements(fields(self.record(i))["UDH"])] for i in ids]
            self.assertEqual(kinds, [[0x0C]] if parts == 1 else [[0x00, 0x13, 0x0C], [0x00, 0x0C]])

        # From a URL served by http.server; other schemes are never fetched.
        self.write("tune.rtl", RTTTL)
        ids, reply = self.send({"PhoneNumber": "4408", "RingToneDataURL": self.server.url("tune.rtl?x=1"),
                                "RingToneOut": "Nokia"})
        self.assertEqual(len(ids), 1, reply)
        before = self.queued()
        for params in ({"RingToneDataURL": "file://" + self.path("tune.rtl")},
                       {"RingToneDataURL": self.server.url("missing.rtl")},
                       {"RingToneDataText": "not a tune"},
                       {"RingToneDataFile": "tune.rtl"}):
            params.update({"PhoneNumber": "4409", "RingToneOut": "EMS"})
            ids, reply = self.send(params)
            self.assertEqual(ids, [], params)
            self.assertIn("<TITLE>\r\nInvalid Ring Tone Data\r\n</TITLE>", reply)
            self.assertIn("Unable to determine format of ring tone data", reply)
        self.assertEqual(self.queued(), before)

        # A file another request left in the staging area is not readable by name.
        os.makedirs(self.gw.path("PRIVATE", "TEMP"), exist_ok=True)
        with open(self.gw.path("PRIVATE", "TEMP", "other.rtl"), "w") as f:
            f.write(RTTTL)
        ids, reply = self.send({"PhoneNumber": "4410", "RingToneDataFile": "other.rtl", "RingToneOut": "Nokia"})
        self.assertIn("Invalid Ring Tone Data", reply)
        self.assertTrue(os.path.exists(self.gw.path("PRIVATE", "TEMP", "other.rtl")))

    def test_pictures(self):
        self.start()
        magick("-size", "72x14", "pattern:checkerboard", "-monochrome", self.path("a.gif"))
        ids, reply = self.send({"PhoneNumber": "4421", "PictureMessageOut": "EMS"},
                               [("PictureMessageDataFile", self.path("a.gif"))])
        self.assertEqual(len(ids), 1, reply)
        f = fields(self.record(ids[0]))
        self.assertEqual(f["UDH"][:12], "83128100090E")
        pixels = bytes.fromhex(f["UDH"][12:])
        self.assertEqual(len(pixels), 126)
        # The pixels, as a PBM that ImageMagick reads, are the picture sent.
        with open(self.path("back.pbm"), "wb") as out:
            out.write(b"P4\n72 14\n" + pixels)
        diff = subprocess.run(["compare", "-metric", "AE", self.path("a.gif"), self.path("back.pbm"), "null:"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(diff.stderr.strip(), "0", diff.stderr)
        self.assertIn(",PictureMessage,", self.gw.logs("SMSWEB-"))

        # Twice as tall: strips of 4, 4 and 1 columns.
        magick("-size", "72x28", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 7,27",
               "-monochrome", self.path("tall.png"))
        ids, reply = self.send({"PhoneNumber": "4422", "PictureMessageOut": "EMS"},
                               [("PictureMessageDataFile", self.path("tall.png"))])
        self.assertEqual(len(ids), 3, reply)
        columns = []
        for k, name in enumerate(ids, 1):
            elements = dict(ems_elements(fields(self.record(name))["UDH"]))
            self.assertEqual(elements[0x00][1:], bytes([3, k]))
            self.assertEqual(0x13 in elements, k == 1)
            picture = elements[0x12]
            self.assertEqual((picture[0], picture[2]), (0, 28))
            columns.append(picture[1])
            if k == 1:
                self.assertEqual(picture[3:3 + 4], b"\xff\x00\x00\x00")  # black first column
        self.assertEqual(columns, [4, 4, 1])

        # Nokia picture message with a text: "0", Latin text item, bitmap item.
        magick("-size", "72x14", "pattern:checkerboard", "-monochrome", self.path("b.png"))
        with open(self.path("b.png"), "rb") as fh:
            png_hex = fh.read().hex()
        ids, reply = self.send({"PhoneNumber": "4423", "PictureMessageOut": "Nokia", "Text": "Hello",
                                "PictureMessageDataText": png_hex})
        self.assertGreaterEqual(len(ids), 1, reply)
        recs = [fields(self.record(i)) for i in ids]
        payload = bytes.fromhex("".join(r["Data"] for r in recs))
        self.assertEqual(payload[:9], b"0\x00\x00\x05Hello")
        self.assertEqual(payload[9], 2)
        size = payload[10] << 8 | payload[11]
        with open(self.path("item.otb"), "wb") as out:
            out.write(payload[12:12 + size])
        shown = subprocess.run(["identify", self.path("item.otb")], capture_output=True, text=True, timeout=60)
        self.assertIn("OTB 72x14", shown.stdout, shown.stdout + shown.stderr)
        self.assertTrue(recs[0]["UDH"].startswith("0B0504158A158A0003") or recs[0]["UDH"] == "060504158A158A")

        # A picture from a URL, sent as EMS.
        magick("-size", "16x8", "xc:black", self.path("c.bmp"))
        ids, reply = self.send({"PhoneNumber": "4424", "PictureMessageOut": "EMS",
                                "PictureMessageDataURL": self.server.url("c.bmp")})
        self.assertEqual(len(ids), 1, reply)
        self.assertEqual(fields(self.record(ids[0]))["UDH"], "15121300020" + "8" + "FF" * 16)

        # 17 pixels wide: refused, nothing staged is left behind.
        magick("-size", "17x8", "xc:white", self.path("odd.gif"))
        before = self.queued()
        ids, reply = self.send({"PhoneNumber": "4425", "PictureMessageOut": "EMS"},
                               [("PictureMessageDataFile", self.path("odd.gif"))])
        self.assertEqual(ids, [])
        self.assertIn("<TITLE>\r\nPicture Message Conversion Failed\r\n</TITLE>", reply)
        self.assertIn("Picture images must have a width size that is a multiple of 8", reply)
        # A GIF signature with nothing ImageMagick can read behind it.
        ids, reply = self.send({"PhoneNumber": "4426", "PictureMessageOut": "EMS",
                                "PictureMessageDataText": "47494638396100"})
        self.assertIn("Picture Message Conversion Failed", reply)
        ids, reply = self.send({"PhoneNumber": "4427", "PictureMessageDataText": "hello"})
        self.assertIn("<TITLE>\r\nInvalid Picture Message Data\r\n</TITLE>", reply)
        self.assertEqual(self.queued(), before)
        self.assertEqual(os.listdir(self.gw.path("PRIVATE", "TEMP")), [])

    def test_ems_text_and_voice_mail_records(self):
        self.start()
        ids, reply = self.send({"PhoneNumber": "4431", "EMSText": "Hi <b>there</b>", "Sender": "Shop"})
        self.assertEqual(len(ids), 1, reply)
        rec = self.record(ids[0])
        f = fields(rec)
        self.assertEqual(f["UDH"], "050A03030510")
        self.assertEqual(keys(rec)[-5:], ["Data", "UDH", "pid", "dcs", "Binary"])
        self.assertEqual(f["Binary"], "1")
        # The septets after the header's fill bits read "Hi there".
        codes = unpack_gsm7(f["Data"], 6)
        self.assertEqual(bytes(codes).decode("ascii"), "Hi there")
        self.assertIn(",EMSText,", self.gw.logs("SMSWEB-"))

        # More than 20 segments: refused, nothing queued.
        before = self.queued()
        ids, reply = self.send({"PhoneNumber": "4432", "EMSText": "<i>" + "x" * 3200})
        self.assertEqual(ids, [])
        self.assertIn("Invalid Parameter", reply)
        self.assertEqual(self.queued(), before)

        cases = [
            ({"VoiceMail": "Yes"}, "C8", "0401020001", ""),
            ({"VoiceMail": "yes", "VoiceMailMessageCount": "300"}, "C8", "04010200FF", ""),
            ({"VoiceMail": "VideoOn", "VoiceMailMessageCount": "2"}, "CB", "0401020702", ""),
            ({"VoiceMail": "No", "VoiceMailMessageCount": "4"}, "C0", "0401020000", ""),
            ({"VoiceMail": "FaxOff", "Text": "Fax"}, "D1", "0401020100", "Fax"),
        ]
        for params, dcs, udh, text in cases:
            params.update({"PhoneNumber": "4433", "Sender": "VM", "Validity": "1d", "ReceiptRequested": "Yes"})
            ids, reply = self.send(params)
            self.assertEqual(len(ids), 1, reply)
            rec = self.record(ids[0])
            f = fields(rec)
            self.assertEqual((f["dcs"], f["UDH"], f["pid"], f["Binary"]), (dcs, udh, "00", "1"), params)
            self.assertEqual(keys(rec), ["SubmittedBy", "PhoneNumber", "Sender", "Validity", "ReceiptRequested",
                                         "Data", "UDH", "pid", "dcs", "Binary"])
            if text:
                self.assertEqual(bytes(unpack_gsm7(f["Data"], 5)).decode("ascii"), text)
            else:
                self.assertEqual(f["Data"], "")

    def test_ems_text_reaches_smpp_smsc(self):
        require_smpp_peer()
        from test_send_api_smpp import SmscPeer
        smsc = SmscPeer('{"password":"secret"}')
        try:
            conn = "SMPP - 127.0.0.1:%d" % smsc.port
            self.start("Modem1=%s\nInitRetryDelayMax=1\n[%s]\nUserName=vantrel\nPassword=secret\n"
                       "SenderAddress=1234\nReceiveSingleConnection=Yes\nKeepAlive=0\n" % (conn, conn))
            smsc.wait("bind")
            self.send({"PhoneNumber": "4441", "EMSText": "Hi <b>there</b>"})
            self.send({"PhoneNumber": "4442", "EMSText": "<u>\u4f60\u597d</u>"})
            submits = {s["destination_addr"]: s for s in smsc.wait("submit", count=2)}
            s = submits["4441"]
            # The peer lists the header's elements (its length octet 05 taken off).
            self.assertEqual((s["esm_class"] & 0x40, s["data_coding"]), (0x40, 0), s)
            self.assertEqual((s["udh"], s["text"]), ("0A03030510", "Hi there"), s)
            s = submits["4442"]
            self.assertEqual((s["esm_class"] & 0x40, s["data_coding"]), (0x40, 8), s)
            self.assertEqual(s["udh"], "0A03000240", s)
            self.assertEqual(bytes.fromhex(s["hex"]), "\u4f60\u597d".encode("utf-16-be"), s)
        finally:
            smsc.close()


if __name__ == "__main__":
    unittest.main()
