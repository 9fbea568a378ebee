"""Messages fitted to the handset that fetches them, by a real mmsc with
ConvertImages on and the real ImageMagick, SoX, ffmpeg and jaspel; the
device profiles come from a Python http.server standing in for the
operator's profile proxy (UAProfProxy) that serves http://profiles.example/.
tshark, identify and ffprobe check what the phone receives.

- A profile of a 176x208 screen taking image/jpeg, image/gif and audio/amr:
  the recomposed message decodes in tshark; a 640x480 JPEG is resized to fit;
  a PNG becomes a JPEG and the SMIL follows (the "cid:" form too); a WAV
  becomes AMR-NB, 8000 Hz, mono; video/3gpp is dropped with line (16) and its
  SMIL element goes; a 20-character third part name becomes att3.jpg.
- MmsMaxMessageSize 30000 and a 45,000-byte message: one TooBig.txt part
  naming both sizes.
- A profile taking everything: the stored file byte for byte, no composer.
- A profile URL with '=' is cached under \\x3D and not fetched again.
- A 30000x30000 PNG the phone does not take is dropped (past the tools'
  limits), an AMR that cannot
  be decoded is kept for a phone that takes AMR and dropped with line (9)
  for one that takes only WAV, a WAV whose header lies about its sizes is
  still converted.
- Files of a part folder fetched on their own are fitted to the profile and
  the request's Accept types (resized, converted to JPEG or AMR) or served
  as stored.
- Without the proxy: a profile URL on 127.0.0.1 is never fetched and the
  message goes out unadapted; a converter that writes nothing (a stand-in
  ffmpeg in the program folder's AudioBin/) drops the WAV with line (5).
- ReplaceCIDinSMIL: a SMIL naming parts by "cid:" is recomposed to name
  their files (without it, served as stored); a vCalendar is relabelled
  text/calendar for a phone taking that, else dropped with line (14)."""
import http.server
import os
import re
import shutil
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib
import http.client

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import BIN, Gateway, free_port, stop  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mms_encoder as enc  # noqa: E402

RICH = "20261216/13/0000A001"
BIG = "20261216/13/0000A002"
CID = "20261216/13/0000A003"
BROKEN = "20261216/13/0000A004"
CAL = "20261216/13/0000A005"
LONG_NAME = "abcdefghijklmnop.jpg"  # 20 characters
RECIPIENT = "+4790000002"
TOOLS = ["convert", "identify", "ffmpeg", "ffprobe", "sox", "tshark"]


def profile(accept, extra=""):
    items = "".join("<rdf:li>%s</rdf:li>" % a for a in accept)
    return ('<?xml version="1.0"?><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" '
            'xmlns:prf="http://www.wapforum.org/profiles/UAPROF/ccppschema-20010430#"><rdf:Description>'
            '%s<prf:MmsCcppAccept><rdf:Bag>%s</rdf:Bag></prf:MmsCcppAccept></rdf:Description></rdf:RDF>'
            % (extra, items)).encode()


PROFILES = {
    "/p.rdf": profile(["image/jpeg", "image/gif", "audio/amr"], "<prf:ScreenSize>176x208</prf:ScreenSize>"),
    "/big.rdf": profile(["*/*"], "<prf:MmsMaxMessageSize>30000</prf:MmsMaxMessageSize>"),
    "/all.rdf": profile(["*/*"]),
    "/eq.rdf?v=1": profile(["*/*"]),
    "/huge.rdf": profile(["image/gif"], "<!--%s-->" % ("x" * 300000)),
    "/wav.rdf": profile(["audio/wav", "image/png"]),
}


class ProfileProxy(http.server.BaseHTTPRequestHandler):
    """Answers proxy requests ("GET http://profiles.example/... HTTP/1.1")."""
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = re.sub(r"^http://[^/]+", "", self.path)
        ProfileProxy.seen.append(path)
        body = PROFILES.get(path)
        self.send_response(200 if body else 404)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")


def make_media(folder):
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True, timeout=60)

    run("convert", "-size", "640x480", "xc:red", os.path.join(folder, "pic.jpg"))
    run("convert", "-size", "40x30", "xc:green", os.path.join(folder, "small.jpg"))
    run("convert", "-size", "100x80", "xc:blue", os.path.join(folder, "img.png"))
    run("sox", "-n", "-r", "16000", "-c", "2", "-b", "16", os.path.join(folder, "sound.wav"), "synth", "0.5",
        "sine", "440")
    media = {}
    for n in ("pic.jpg", "small.jpg", "img.png", "sound.wav"):
        with open(os.path.join(folder, n), "rb") as f:
            media[n] = f.read()
    return media


SMIL = ('<smil><body><par><img src="%s"/><img src="pic.jpg"/></par><par><img src="img.png"/>'
        '<img src="cid:img.png"/></par><par><audio src="sound.wav"/><video src="clip.3gp"></video>'
        '<text src="t.txt"/></par></body></smil>' % LONG_NAME).encode()


def huge_png(side=30000):
    """A real PNG of side x side one-bit pixels (about 110 KB): a decoder
    that believes its header needs gigabytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = bytes(1 + (side + 7) // 8)
    idat = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def lying_wav(wav):
    """The WAV with its RIFF and data sizes claiming about 2 GB."""
    data = wav.index(b"data")
    return (wav[:4] + struct.pack("<I", 0x7FFFFFF0) + wav[8:data + 4] + struct.pack("<I", 0x7FFFFFD0) +
            wav[data + 8:])


def parts_by_name(body):
    """The parts of a PDU by the file name in their headers: (media, data)."""
    _, parts = enc.split_pdu(body)
    out = {}
    for ct, headers, data in parts:
        m = re.search(rb"([\w.-]+\.(?:smil|txt|jpg|png|gif|wav|amr|vcs|3gp))\x00", headers + ct)
        out[m.group(1).decode() if m else "?"] = (mm1.media_name(ct), data)
    return out


def named(media, data, name, cid=None):
    headers = enc.content_location(name) + (enc.content_id("<%s>" % cid) if cid else b"")
    return enc.part(media, data, params=[(enc.PARAM_NAME, enc.text(name))], headers=headers)


def message(parts):
    head = (enc.message_type("m-retrieve-conf") + enc.field("Transaction-Id", enc.text("T1")) + enc.version(1, 2) +
            enc.field("Message-ID", enc.text("M1")) + enc.from_address("+4790000001/TYPE=PLMN") +
            enc.field("To", enc.text(RECIPIENT + "/TYPE=PLMN")) + enc.field("Subject", enc.text("Hi")))
    ct = enc.field("Content-Type", enc.with_length(
        bytes([0x80 | enc.CONTENT_TYPE["application/vnd.wap.multipart.related"]]) +
        bytes([enc.PARAM_TYPE]) + enc.text("application/smil")))
    return head + ct + enc.multipart(parts)


def record():
    return ("[Message]\r\nSender=+4790000001/TYPE=PLMN\r\nSubject=Hi\r\nDeliveryNotification=No\r\n"
            "[Recipient Status]\r\n%s=Pending\r\n" % RECIPIENT).encode()


def store(gw, name, pdu):
    path = gw.path("MMSCDATA", name + ".MMS")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(pdu)
    with open(gw.path("MMSCDATA", name + ".INI"), "wb") as f:
        f.write(record())


def cid_message(media):
    """A SMIL that names its image by Content-ID only."""
    return message([named("application/smil", b'<smil><body><par><img src="cid:pic1"/></par></body></smil>',
                          "pres.smil"),
                    named("image/jpeg", media["small.jpg"], "a.jpg", cid="pic1")])


class AdaptTestBase(unittest.TestCase):
    def fetch(self, name, headers):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        conn.request("GET", "/%s.MMS" % name, headers=headers)
        r = conn.getresponse()
        body = r.read()
        conn.close()
        self.assertEqual(r.status, 200)
        return body

    def debug(self):
        return self.gw.read("LOGS", "MMSCDEBUG.LOG")

    def probe(self, data, *argv):
        with tempfile.NamedTemporaryFile(dir=self.gw.home) as f:
            f.write(data)
            f.flush()
            return subprocess.run(list(argv) + [f.name], capture_output=True, text=True, timeout=60).stdout


@unittest.skipIf([t for t in TOOLS if not shutil.which(t)], "media tools missing")
class AdaptThroughProxyTest(AdaptTestBase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.proxy = socketserver.ThreadingTCPServer(("127.0.0.1", 0), ProfileProxy)
        threading.Thread(target=cls.proxy.serve_forever, daemon=True).start()
        media = make_media(cls.gw.home)
        cls.media = media
        cls.rich = message([
            named("application/smil", SMIL, "pres.smil"),
            named("text/plain", b"hello", "t.txt"),
            named("image/jpeg", media["small.jpg"], LONG_NAME),
            named("image/jpeg", media["pic.jpg"], "pic.jpg"),
            named("image/png", media["img.png"], "img.png", cid="img.png"),
            enc.part("audio/wav", media["sound.wav"], params=[(enc.PARAM_NAME, enc.text("sound.wav"))],
                     headers=enc.content_location("sound.wav")),
            enc.part("video/3gpp", os.urandom(3000), params=[(enc.PARAM_NAME, enc.text("clip.3gp"))],
                     headers=enc.content_location("clip.3gp")),
        ])
        big = message([named("text/plain", b"x" * 44800, "long.txt")])
        cls.big = big
        store(cls.gw, RICH, cls.rich)
        store(cls.gw, BIG, big)
        cls.cid = cid_message(media)
        store(cls.gw, CID, cls.cid)
        cls.bad_amr = b"\x00not an AMR stream" * 100
        store(cls.gw, BROKEN, message([
            named("application/smil", b'<smil><body><par><img src="huge.png"/><audio src="bad.amr"/>'
                  b'<audio src="lying.wav"/></par></body></smil>', "pres.smil"),
            named("image/png", huge_png(), "huge.png"),
            named("audio/amr", cls.bad_amr, "bad.amr"),
            named("audio/wav", lying_wav(media["sound.wav"]), "lying.wav"),
        ]))
        # Files of the message's part folder, fetched on their own.
        os.makedirs(cls.gw.path("MMSCDATA", RICH))
        for name in ("pic.jpg", "img.png", "sound.wav"):
            with open(cls.gw.path("MMSCDATA", RICH, name), "wb") as f:
                f.write(media[name])
        cls.port = free_port()
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nConvertImages=Yes\nUAProfProxy=127.0.0.1:%d\n"
                         % (cls.port, cls.proxy.server_address[1]))
        cls.proc = cls.gw.launch("mmsc")

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.proxy.shutdown()
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    def test_message_fitted_to_the_profile(self):
        body = self.fetch(RICH, {"x-wap-profile": '"http://profiles.example/p.rdf"'})
        shown = enc.tshark_view([body])
        self.assertIn("m-retrieve-conf", shown)
        self.assertNotIn("Malformed", shown)
        _, parts = enc.split_pdu(body)
        by_name = {}
        for ct, headers, data in parts:
            m = re.search(rb"([\w.-]+\.(?:smil|txt|jpg|png|wav|amr|3gp))\x00", headers + ct)
            by_name[m.group(1).decode() if m else "?"] = data
        self.assertEqual(sorted(by_name), sorted(["pres.smil", "t.txt", "att3.jpg", "pic.jpg", "img.jpg",
                                                  "sound.amr"]), list(by_name))
        self.assertEqual(by_name["att3.jpg"], self.media["small.jpg"])
        w, h = map(int, self.probe(by_name["pic.jpg"], "identify", "-format", "%w %h").split())
        self.assertTrue(w <= 176 and h <= 208 and w > 0, (w, h))
        self.assertTrue(by_name["img.jpg"].startswith(b"\xff\xd8"))
        amr = self.probe(by_name["sound.amr"], "ffprobe", "-v", "error", "-show_streams")
        self.assertIn("codec_name=amr_nb", amr)
        self.assertIn("sample_rate=8000", amr)
        self.assertIn("channels=1", amr)
        smil = by_name["pres.smil"].decode()
        self.assertEqual(smil.count('src="img.jpg"'), 2, smil)
        self.assertIn('src="att3.jpg"', smil)
        self.assertIn('src="sound.amr"', smil)
        self.assertNotIn("video", smil)
        self.assertIn("(16) Content type video/3gpp not supported", self.debug())
        self.assertFalse([n for n in os.listdir(self.gw.path("MMSCDATA", "TEMP"))], "work files left")

    def test_too_big(self):
        body = self.fetch(BIG, {"x-wap-profile": "http://profiles.example/big.rdf"})
        _, parts = enc.split_pdu(body)
        self.assertEqual(len(parts), 1)
        self.assertIn(b"TooBig.txt", parts[0][1] + parts[0][0])
        self.assertIn(b"Message size of %d bytes exceeds maximum message size of 30000 bytes" % len(self.big),
                      parts[0][2])

    def test_accepting_everything_and_the_cache(self):
        before = self.debug().count("file size before conversion")
        body = self.fetch(BIG, {"x-wap-profile": "http://profiles.example/all.rdf"})
        self.assertEqual(body, self.big)
        self.assertEqual(self.debug().count("file size before conversion"), before)
        for _ in range(2):
            self.assertEqual(self.fetch(BIG, {"x-wap-profile": "http://profiles.example/eq.rdf?v=1"}), self.big)
        self.assertEqual(ProfileProxy.seen.count("/eq.rdf?v=1"), 1)
        self.assertRegex(self.gw.read("UAPROF", "UAPROF.INI"),
                         r"http://profiles.example/eq.rdf\?v\\x3D1=[0-9A-F]{8}\.xml\r?\n")
        # A profile past 256 KB is not kept: the message goes out as stored.
        self.assertEqual(self.fetch(BIG, {"x-wap-profile": "http://profiles.example/huge.rdf"}), self.big)
        self.assertNotIn("huge", self.gw.read("UAPROF", "UAPROF.INI"))
        # Without ReplaceCIDinSMIL a "cid:" reference alone changes nothing.
        self.assertEqual(self.fetch(CID, {"x-wap-profile": "http://profiles.example/all.rdf"}), self.cid)

    def test_huge_and_broken_media(self):
        body = self.fetch(BROKEN, {"x-wap-profile": "http://profiles.example/p.rdf"})
        self.assertNotIn("Malformed", enc.tshark_view([body]))
        parts = parts_by_name(body)
        # 30000x30000 is past the tools' limits: neither measured nor
        # converted, the PNG the phone does not take is dropped.
        self.assertNotIn("huge.png", parts)
        self.assertTrue("(3) Content type image/png not supported" in self.debug())
        self.assertEqual(parts["bad.amr"], ("audio/amr", self.bad_amr))
        self.assertEqual(parts["lying.amr"][0], "audio/amr")
        self.assertIn("codec_name=amr_nb", self.probe(parts["lying.amr"][1], "ffprobe", "-v", "error",
                                                      "-show_streams"))
        smil = parts["pres.smil"][1]
        self.assertNotIn(b"huge.png", smil)
        self.assertIn(b'src="lying.amr"', smil)
        # A phone that takes WAV only: the AMR that cannot be decoded goes.
        parts = parts_by_name(self.fetch(BROKEN, {"x-wap-profile": "http://profiles.example/wav.rdf"}))
        self.assertEqual(sorted(parts), ["huge.png", "lying.wav", "pres.smil"])
        self.assertTrue("(9) Content type audio/amr not supported" in self.debug())
        self.assertFalse(os.listdir(self.gw.path("MMSCDATA", "TEMP")), "work files left")

    def test_content_files_fitted_on_their_own(self):
        def get(name, headers):
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
            conn.request("GET", "/%s/%s" % (RICH, name), headers=headers)
            r = conn.getresponse()
            body = r.read()
            conn.close()
            self.assertEqual(r.status, 200, name)
            return r.getheader("Content-Type"), body

        ctype, body = get("pic.jpg", {"x-wap-profile": "http://profiles.example/p.rdf", "Accept": "image/jpeg"})
        w, h = map(int, self.probe(body, "identify", "-format", "%w %h").split())
        self.assertEqual(ctype, "image/jpeg")
        self.assertTrue(0 < w <= 176 and 0 < h <= 208, (w, h))
        ctype, body = get("img.png", {"Accept": "image/jpeg"})
        self.assertEqual((ctype, body[:2]), ("image/jpeg", b"\xff\xd8"))
        ctype, body = get("sound.wav", {"Accept": "audio/amr"})
        self.assertEqual(ctype, "audio/amr")
        self.assertIn("codec_name=amr_nb", self.probe(body, "ffprobe", "-v", "error", "-show_streams"))
        for headers in ({"Accept": "image/png"}, {}):
            self.assertEqual(get("img.png", headers), ("image/png", self.media["img.png"]), headers)
        self.assertFalse(os.listdir(self.gw.path("MMSCDATA", "TEMP")), "work files left")


@unittest.skipIf([t for t in TOOLS if not shutil.which(t)], "media tools missing")
class AdaptWithoutProxyTest(AdaptTestBase):
    """A program folder of links to the built programs, with a stand-in
    ffmpeg in AudioBin/ that writes nothing; no UAProfProxy."""

    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        program = cls.gw.path("program")
        os.makedirs(os.path.join(program, "AudioBin"))
        for name in os.listdir(BIN):
            os.symlink(os.path.join(BIN, name), os.path.join(program, name))
        stand_in = os.path.join(program, "AudioBin", "ffmpeg")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(stand_in, 0o755)
        cls.gw.env["VANTREL_PROGRAM_DIR"] = program
        cls.local = socketserver.ThreadingTCPServer(("127.0.0.1", 0), ProfileProxy)
        threading.Thread(target=cls.local.serve_forever, daemon=True).start()
        media = make_media(cls.gw.home)
        cls.pdu = message([
            named("application/smil", b'<smil><body><par><audio src="sound.wav"/><text src="t.txt"/></par>'
                  b'</body></smil>', "pres.smil"),
            named("text/plain", b"hello", "t.txt"),
            enc.part("audio/wav", media["sound.wav"], params=[(enc.PARAM_NAME, enc.text("sound.wav"))],
                     headers=enc.content_location("sound.wav")),
        ])
        store(cls.gw, RICH, cls.pdu)
        cls.media = media
        store(cls.gw, CID, cid_message(media))
        store(cls.gw, CAL, message([
            named("application/smil", b'<smil><body><par><text src="cal.vcs"/><text src="t.txt"/></par>'
                  b'</body></smil>', "pres.smil"),
            named("text/plain", b"hello", "t.txt"),
            named("text/x-vCalendar", b"BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n", "cal.vcs"),
        ]))
        os.makedirs(cls.gw.path("UAPROF"))
        for name, accept in {"amr.xml": ["audio/amr"], "all.xml": ["*/*"], "cal.xml": ["text/calendar"]}.items():
            with open(cls.gw.path("UAPROF", name), "wb") as f:
                f.write(profile(accept))
        with open(cls.gw.path("UAPROF", "UAMAP.INI"), "w") as f:
            f.write("[UAMap]\r\nAmrPhone=amr.xml\r\nAllPhone=all.xml\r\nCalPhone=cal.xml\r\n")
        cls.port = free_port()
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\n")
        cls.gw.write_ini("MMSC.INI", "[MMSC]\nDebug=Yes\nWebPort=%d\nConvertImages=Yes\nReplaceCIDinSMIL=Yes\n"
                         % cls.port)
        cls.proc = cls.gw.launch("mmsc")

    @classmethod
    def tearDownClass(cls):
        rc, err = stop(cls.proc)
        cls.local.shutdown()
        cls.gw.cleanup()
        assert rc == 0, err[-2000:]

    def test_loopback_profile_is_not_fetched(self):
        seen = len(ProfileProxy.seen)
        url = "http://127.0.0.1:%d/p.rdf" % self.local.server_address[1]
        self.assertEqual(self.fetch(RICH, {"x-wap-profile": url}), self.pdu)
        self.assertEqual(len(ProfileProxy.seen), seen)

    def test_converter_writing_nothing_drops_the_part(self):
        body = self.fetch(RICH, {"User-Agent": "AmrPhone/1.0"})
        self.assertIn("(5) Content type audio/wav not supported", self.debug())
        _, parts = enc.split_pdu(body)
        self.assertEqual(len(parts), 2)
        smil = [d for _, _, d in parts if d.startswith(b"<smil")][0]
        self.assertNotIn(b"audio", smil)
        self.assertIn(b'<text src="t.txt"/>', smil)

    def test_cid_references_become_file_names(self):
        body = self.fetch(CID, {"User-Agent": "AllPhone/1.0"})
        self.assertNotIn("Malformed", enc.tshark_view([body]))
        parts = parts_by_name(body)
        self.assertIn(b'<img src="a.jpg"/>', parts["pres.smil"][1])
        self.assertNotIn(b"cid:", parts["pres.smil"][1])
        self.assertEqual(parts["a.jpg"], ("image/jpeg", self.media["small.jpg"]))

    def test_calendars_are_relabelled_or_dropped(self):
        parts = parts_by_name(self.fetch(CAL, {"User-Agent": "CalPhone/1.0"}))
        self.assertEqual(parts["cal.vcs"][0], "text/calendar")
        parts = parts_by_name(self.fetch(CAL, {"User-Agent": "AmrPhone/1.0"}))
        self.assertEqual(sorted(parts), ["pres.smil", "t.txt"])
        self.assertNotIn(b"cal.vcs", parts["pres.smil"][1])
        self.assertTrue("(14) Content type text/x-vCalendar not supported" in self.debug())


if __name__ == "__main__":
    unittest.main()
