"""MMS through the send API as a user sends it with curl: the gateway
composes the MMS with jaspel and posts it to a stub MMS service centre
(Python http.server holding mmsc's instance lock), which reads the PDU back
with tshark's MMS dissector and the decoder in tests/peers; the error pages
when the centre refuses or does not run; outside values that try to add
parts; a picture and a ring tone handed over as MMS; an answer cut short;
a login and the account's log; an MMS published in the service
centre's data folder and announced by a notification when MMS is not routed
through the centre; and jaspel on its own."""
import fcntl
import glob
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import BIN, Gateway, free_port, stop_checked  # noqa: E402
from test_send_api import curl  # noqa: E402
import mms_encoder  # noqa: E402

JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000") + bytes(range(256)) + b"\xff\xd9"
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
       b"\x02\x02D\x01\x00;")
SEND_CONF = bytes([0x8C, 0x81, 0x98]) + b"T1\x00" + bytes([0x8D, 0x92, 0x92, 0x80, 0x8B]) + b"abc@mmsc\x00"


def have_tshark():
    return subprocess.run(["sh", "-c", "command -v tshark && command -v text2pcap"],
                          capture_output=True).returncode == 0


class StubMMSC:
    """The MMS service centre as the gateway sees it: mmsc's instance lock
    held, and one HTTP port taking the posted MMS."""

    def __init__(self, instance):
        self.requests = []
        self.gets = []
        self.files_root = None  # GET serves the MMS files below it
        self.status = 200
        self.answer = SEND_CONF
        self.lock = open("/dev/shm/ORVO_MMSC_ShMem_" + instance, "a+")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-length", "0"))
                body = self.rfile.read(length)
                stub.requests.append((self.requestline, dict(self.headers), body))
                self.send_response(stub.status)
                self.send_header("Content-Type", "application/vnd.wap.mms-message")
                self.send_header("Content-Length", str(len(stub.answer)))
                self.end_headers()
                self.wfile.write(stub.answer)

            def do_GET(self):
                stub.gets.append(self.path)
                path = os.path.normpath(os.path.join(stub.files_root or "/nonexistent", self.path.lstrip("/")))
                body = None
                if stub.files_root and path.startswith(stub.files_root) and os.path.isfile(path):
                    with open(path, "rb") as f:
                        body = f.read()
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "application/vnd.wap.mms-message")
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def release(self):
        if self.lock:
            fcntl.flock(self.lock, fcntl.LOCK_UN)
            os.unlink(self.lock.name)
            self.lock.close()
            self.lock = None

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.release()


def media_of(ct):
    """The media type of a raw Content-type value (short, text or general
    form), as a well-known code or a text."""
    if ct[0] <= 31:
        ct = ct[1:] if ct[0] < 31 else ct[mms_encoder.read_uintvar(ct, 1)[1]:]
    if ct[0] >= 0x80:
        return ct[0] & 0x7F
    return ct[:ct.index(0)].decode()


def part_data(parts, media):
    return [data for ct, _, data in parts if media_of(ct) in (media, mms_encoder.CONTENT_TYPE.get(media))]


class MMSCase(unittest.TestCase):
    """A gateway with the stub centre; KORVEL and MMSC add to their INI files."""
    KORVEL = ""
    MMSC = ""

    def setUp(self):
        self.gw = Gateway()
        self.stub = StubMMSC(self.gw.instance)
        self.gw.write_ini("MMSC.INI", "[MMSC]\nWebPort=%d\n%s" % (self.stub.port, self.MMSC))
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n" + self.KORVEL)
        self.proc = self.gw.launch()
        self.files = tempfile.mkdtemp(prefix="vantrel-mms-")
        with open(os.path.join(self.files, "pic.jpg"), "wb") as f:
            f.write(JPEG)
        with open(os.path.join(self.files, "pic.gif"), "wb") as f:
            f.write(GIF)

    def tearDown(self):
        stop_checked(self, self.proc)
        self.stub.close()
        subprocess.run(["rm", "-rf", self.files])
        self.gw.cleanup()

    def send(self, *args):
        return curl(*args, "http://127.0.0.1:%d/" % self.gw.web_port)

    def left_over(self):
        """Files left in TEMP and in the MMS store."""
        return [p for p in glob.glob(self.gw.path("PRIVATE", "TEMP", "**"), recursive=True) +
                glob.glob(self.gw.path("MMSCDATA", "**"), recursive=True) if os.path.isfile(p)]

    def posted(self, index=-1):
        line, headers, body = self.stub.requests[index]
        fields, parts = mms_encoder.split_pdu(body)
        return line, headers, body, fields, parts


class MMSSubmissionTest(MMSCase):
    def test_text_and_image_reach_the_centre_as_one_send_req(self):
        reply = self.send("-F", "PhoneNumber=+4790000001", "-F", "MMSText=Hello", "-F", "MMSSUBJECT=Test",
                          "-F", "MMSFile=@" + os.path.join(self.files, "pic.jpg"))
        self.assertIn("MMSMessageID=abc", reply)
        self.assertNotIn("abc@", reply)
        self.assertEqual(len(self.stub.requests), 1)
        line, headers, body, fields, parts = self.posted()
        self.assertRegex(line, r"^POST /localSystem=[^ ?&]+ HTTP/1\.0$")
        password = line.split("=", 1)[1].split(" ")[0]
        for log in glob.glob(self.gw.path("LOGS", "*")):
            with open(log, errors="replace") as f:
                self.assertNotIn(password, f.read(), log)
        self.assertEqual(headers.get("Content-Type"), "application/vnd.wap.mms-message")
        self.assertEqual(int(headers.get("Content-length")), len(body))
        self.assertEqual(fields[0], (0x8C, b"\x80"))
        self.assertEqual(len(parts), 3)
        self.assertEqual(part_data(parts, "image/jpeg"), [JPEG])
        self.assertEqual(part_data(parts, "text/plain"), [b"Hello"])
        self.assertEqual(len(part_data(parts, "application/smil")), 1)
        self.assertEqual(self.left_over(), [])
        if not have_tshark():
            self.skipTest("tshark and text2pcap are needed for the dissector check")
        shown = mms_encoder.tshark_view([body])
        self.assertNotIn("Malformed", shown)
        self.assertIn("X-Mms-Message-Type: m-send-req", shown)
        self.assertIn("To: +4790000001/TYPE=PLMN", shown)
        self.assertIn("Subject: Test", shown)
        self.assertRegex(shown, r"Content-Type: application/vnd\.wap\.multipart\.related; type=application/smil; "
                                r"Start=<[^>]+\.smil>")
        self.assertEqual(len(re.findall(r"Part: \d+, content-type", shown)), 3)
        self.assertIn("Charset: UTF-8", shown)

    def test_two_images_and_a_text_make_three_pars_with_priority_and_class(self):
        reply = self.send("-F", "PhoneNumber=+4790000001", "-F", "MMSText=Hi", "-F", "MMSPriority=Highest",
                          "-F", "MMSMessageClass=Info", "-F", "MMSFile=@" + os.path.join(self.files, "pic.jpg"),
                          "-F", "MMSFile=@" + os.path.join(self.files, "pic.gif"))
        self.assertIn("MMSMessageID=abc", reply)
        _, _, body, fields, parts = self.posted()
        smil = part_data(parts, "application/smil")[0].decode()
        self.assertEqual(re.findall(r'<par dur="(\d+s)">', smil), ["3s", "5s", "5s"])
        self.assertEqual(len(re.findall(r"<img ", smil)), 2)
        self.assertEqual(part_data(parts, "image/gif"), [GIF])
        if not have_tshark():
            self.skipTest("tshark and text2pcap are needed for the dissector check")
        shown = mms_encoder.tshark_view([body])
        self.assertIn("X-Mms-Priority: High", shown)
        self.assertIn("X-Mms-Message-Class: Informational", shown)

    def test_refusal_and_a_stopped_centre_give_their_pages(self):
        self.stub.status = 403
        reply = self.send("-F", "PhoneNumber=4711", "-F", "MMSText=Hello")
        self.assertIn("Internal Error (unable to connect to MMSC)", reply)
        self.assertEqual(len(self.stub.requests), 1)
        self.assertEqual(self.left_over(), [])
        self.stub.release()
        reply = self.send("-F", "PhoneNumber=4711", "-F", "MMSText=Hello",
                          "-F", "MMSFile=@" + os.path.join(self.files, "pic.jpg"))
        self.assertIn("MMSC Service Not Active", reply)
        self.assertEqual(len(self.stub.requests), 1)
        self.assertEqual(self.left_over(), [])

    def test_an_answer_cut_short_is_success_without_an_id(self):
        # No Message-ID value, an id without its end, a header cut short, no body.
        for answer in [SEND_CONF[:SEND_CONF.index(b"\x8b") + 1], SEND_CONF[:-7], SEND_CONF[:4], b""]:
            self.stub.answer = answer
            reply = self.send("-F", "PhoneNumber=4711", "-F", "MMSText=Hello")
            self.assertNotIn("Error", reply, answer)
            self.assertNotIn("MMSMessageID", reply, answer)
        self.assertEqual(len(self.stub.requests), 4)
        self.assertEqual(self.left_over(), [])

    def test_outside_values_add_no_part(self):
        other = self.gw.path("PRIVATE", "TEMP", "other.jpg")
        os.makedirs(os.path.dirname(other), exist_ok=True)
        with open(other, "wb") as f:
            f.write(JPEG)
        with open(self.gw.path("secret.mms"), "wb") as f:
            f.write(SEND_CONF)
        reply = self.send("-F", "PhoneNumber=4711", "-F", "MMSText=Hello",
                          "-F", "MMSSUBJECT=a\r\nX-OrvoMMS-Content-Location: ../../KORVEL.INI",
                          "-F", "MMSFile=../../secret.mms", "-F", "MMSFile=other.jpg",
                          "-F", "MMSHeaders=X-OrvoMMS-Content-Location: ../KORVEL.INI\r\nX-Extra: 1")
        self.assertIn("MMSMessageID=abc", reply)
        _, _, body, fields, parts = self.posted()
        subjects = [v for c, v in fields if c == 0x96]
        self.assertEqual(len(subjects), 1)
        self.assertNotIn(b"\r", subjects[0])
        self.assertIn(("X-Extra", b"1"), fields)
        self.assertEqual(len(parts), 2)  # the text and its presentation
        self.assertNotIn(b"[KORVEL]", body)
        self.assertTrue(os.path.exists(other))
        self.assertTrue(os.path.exists(self.gw.path("secret.mms")))

    def test_picture_as_mms_reaches_the_centre_with_both_recipients(self):
        reply = self.send("-F", "PhoneNumber=4790000001,4790000002", "-F", "PictureMessageOut=MMS",
                          "-F", "PictureMessageDataFile=@" + os.path.join(self.files, "pic.gif"))
        self.assertIn("MMSMessageID=abc", reply)
        self.assertEqual(len(self.stub.requests), 1)
        _, _, body, fields, parts = self.posted()
        to = [v for c, v in fields if c == 0x97]
        self.assertEqual(len(to), 2, fields)
        self.assertTrue(to[0].startswith(b"4790000001/TYPE=") or to[0].startswith(b"+4790000001/TYPE="), to)
        self.assertIn((0x96, b"Picture Delivery\x00"), fields)
        self.assertEqual(part_data(parts, "image/gif"), [GIF])
        self.assertEqual(self.left_over(), [])


    def test_ring_tone_as_mms_reaches_the_centre_as_midi(self):
        reply = self.send("-F", "PhoneNumber=4790000001", "-F", "RingToneOut=MIDI",
                          "-F", "RingToneDataText=Tune:d=4,o=5,b=125:c,d,e,f,g,a,b,c6")
        self.assertIn("MMSMessageID=abc", reply)
        self.assertEqual(len(self.stub.requests), 1)
        _, _, body, fields, parts = self.posted()
        self.assertEqual(fields[0], (0x8C, b"\x80"))
        self.assertIn((0x96, b"Ringtone Delivery\x00"), fields)
        midi = [data for _, _, data in parts if data.startswith(b"MThd")]
        self.assertEqual(len(midi), 1, [ct for ct, _, _ in parts])
        self.assertEqual(self.left_over(), [])


class MMSAccountTest(MMSCase):
    """With logins on, the account that sent the MMS is in its log; a wrong
    password sends nothing."""
    KORVEL = "WebAuth=Yes\n"

    def setUp(self):
        super().setUp()
        self.gw.run_tool("vantrel-accounts", "add", "bob", "--password", "Pw-1", check=True)

    def test_an_account_sends_and_its_log_shows_it(self):
        reply = curl("-u", "bob:Pw-1", "-F", "PhoneNumber=+4790000001", "-F", "MMSText=Hello",
                     "http://127.0.0.1:%d/" % self.gw.web_port)
        self.assertIn("MMSMessageID=abc", reply)
        logs = glob.glob(self.gw.path("**", "SMS-*.LOG"), recursive=True)
        text = ""
        for log in logs:
            with open(log, errors="replace") as f:
                text += f.read()
        self.assertIn("bob,SendMMS,+4790000001,", text, logs)
        self.assertNotIn("MMSMessageID", curl("-u", "bob:wrong", "-F", "PhoneNumber=4711", "-F", "MMSText=Hi",
                                               "http://127.0.0.1:%d/" % self.gw.web_port))
        self.assertEqual(len(self.stub.requests), 1)


class MMSPublishedTest(MMSCase):
    """RouteMMSViaMMSC=No and no routing in MMSC.INI: the MMS is stored where
    the centre's web server publishes it and a notification points to it."""
    KORVEL = "RouteMMSViaMMSC=No\n"
    MMSC = "HostName=127.0.0.1\n"

    def test_stored_in_the_data_folder_and_announced(self):
        self.stub.files_root = self.gw.path("MMSCDATA")
        reply = self.send("-F", "PhoneNumber=+4790000001", "-F", "MMSText=Hello", "-F", "MMSSUBJECT=Test",
                          "-F", "MMSFile=@" + os.path.join(self.files, "pic.jpg"))
        names = re.findall(r"MessageID=([^,]+), Recipient=", reply)
        self.assertEqual(len(names), 1, reply)
        self.assertEqual(self.stub.requests, [])  # nothing posted to the centre
        stored = glob.glob(self.gw.path("MMSCDATA", "*", "*", "*a.MMS"))
        self.assertEqual(len(stored), 1, self.left_over())
        location = os.path.relpath(stored[0], self.gw.path("MMSCDATA"))
        self.assertRegex(location, r"^\d{8}/\d{2}/[0-9A-F]{8}a\.MMS$")
        # The notification fetched the published MMS to copy its fields.
        self.assertEqual(self.stub.gets, ["/" + location])
        with open(stored[0], "rb") as f:
            fields, parts = mms_encoder.split_pdu(f.read())
        self.assertEqual(fields[0], (0x8C, b"\x84"))  # m-retrieve-conf: published, not sent
        self.assertNotIn(0x97, [c for c, _ in fields])
        self.assertEqual(part_data(parts, "image/jpeg"), [JPEG])
        self.assertEqual(part_data(parts, "text/plain"), [b"Hello"])

        (queued,) = glob.glob(self.gw.path("Q", "**", names[0]), recursive=True)
        with open(queued, errors="replace", newline="") as f:
            data = re.search(r"\r\nData=([0-9A-F]+)\r\n", f.read()).group(1)
        push = bytes.fromhex(data)
        url = "http://127.0.0.1:%d/%s" % (self.stub.port, location)
        self.assertIn(bytes([0x83]) + url.encode() + b"\x00", push)
        self.assertIn(bytes([0x96]) + b"Test\x00", push)
        self.assertEqual([p for p in self.left_over() if p != stored[0]], [])


class JaspelTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-jaspel-")
        os.makedirs(os.path.join(self.dir, "sub"))
        with open(os.path.join(self.dir, "sub", "pic.jpg"), "wb") as f:
            f.write(JPEG)
        with open(os.path.join(self.dir, "t.txt"), "w") as f:
            f.write("Hello")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir])

    def compose(self, name, text):
        path = os.path.join(self.dir, name + ".hdr")
        with open(path, "w", newline="") as f:
            f.write(text)
        r = subprocess.run([os.path.join(BIN, "jaspel"), "-z", path], capture_output=True, text=True)
        out = os.path.join(self.dir, name + ".MMS")
        if not os.path.exists(out):
            return r, None
        with open(out, "rb") as f:
            return r, f.read()

    def test_spellings_headers_only_and_refused_parts(self):
        body = ("To: +4711/TYPE=PLMN\r\nX-MMS-Transaction-ID: 42\r\nSubject: Hi\r\n"
                "X-OrvoMMS-Content-Location: t.txt;text/plain\r\nX-OrvoMMS-Content-Location: sub\\pic.jpg\r\n")
        outputs = []
        for i, name in enumerate(["X-MMS-Message-type", "X-Mms-Message-Type", "Message-type"]):
            r, data = self.compose("s%d" % i, name + ": m-send-req\r\n" + body)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("unknown option -z", r.stderr)
            outputs.append(data)
        self.assertEqual(outputs[0], outputs[1])
        self.assertEqual(outputs[1], outputs[2])
        fields, parts = mms_encoder.split_pdu(outputs[0])
        self.assertEqual([c for c, _ in fields[:3]], [0x8C, 0x98, 0x8D])
        self.assertEqual(fields[-1][0], 0x84)
        self.assertEqual([d for _, _, d in parts], [b"Hello", JPEG])

        r, note = self.compose("n", "X-Mms-Message-Type: m-notification-ind\nX-Mms-Transaction-ID: 7\n"
                                    "X-Mms-MMS-Version: 1.2\nX-Mms-Message-Class: Personal\nX-Mms-Message-Size: 1000\n"
                                    "X-Mms-Expiry: 86400\nX-Mms-Content-Location: http://h/m.MMS\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        fields, parts = mms_encoder.split_pdu(note)
        self.assertNotIn(0x84, [c for c, _ in fields])
        self.assertEqual(fields[0], (0x8C, b"\x82"))

        for bad in ["../t.txt", "/etc/passwd", "sub/../../x"]:
            r, data = self.compose("bad", "Message-type: m-send-req\r\nX-OrvoMMS-Content-Location: %s\r\n" % bad)
            self.assertNotEqual(r.returncode, 0, bad)
            self.assertIsNone(data, bad)
            self.assertEqual(len([x for x in r.stderr.splitlines() if "unknown option" not in x]), 1, r.stderr)
        if subprocess.run(["sh", "-c", "command -v tshark"], capture_output=True).returncode != 0:
            self.skipTest("tshark is needed for the dissector check")
        shown = mms_encoder.tshark_view([outputs[0], note])
        self.assertNotIn("Malformed", shown)
        self.assertIn("X-Mms-Message-Type: m-notification-ind", shown)
        self.assertIn("X-Mms-Content-Location: http://h/m.MMS", shown)
        self.assertIn("Subject: Hi", shown)

    def test_encoded_subject_words_in_any_charset(self):
        r, data = self.compose("subj", "Message-type: m-send-req\r\nTo: +4711/TYPE=PLMN\r\n"
                                       "Subject: =?iso-8859-1?Q?Caf=E9_menu?= today\r\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        fields, _ = mms_encoder.split_pdu(data)
        (subject,) = [v for c, v in fields if c == 0x96]
        self.assertTrue(subject.endswith(b"\xea" + "Café menu today".encode() + b"\x00"), subject)
        if subprocess.run(["sh", "-c", "command -v tshark"], capture_output=True).returncode != 0:
            self.skipTest("tshark is needed for the dissector check")
        shown = mms_encoder.tshark_view([data])
        self.assertNotIn("Malformed", shown)
        # The view is read in the test's locale: é may come as its two bytes.
        self.assertRegex(shown, "Subject: Caf(é|\ufffd\ufffd) menu today\n")


if __name__ == "__main__":
    unittest.main()
