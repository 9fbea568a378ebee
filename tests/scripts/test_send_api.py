"""The send API as a user meets it: curl submits text messages to the
running gateway, which answers with the submit reply and queues files in
the designed key order (one part, 153 + 8 septets, 67 + 4 UCS-2
characters) and logs them in SMSWEB; once an HTTP SMSC connection to a
Python stub is configured, the messages reach the stub as its GET."""
import glob
import os
import re
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, free_port, read, stop, stop_checked  # noqa: E402
from test_http_smsc_delivery import StubSMSC  # noqa: E402


def curl(*args):
    r = subprocess.run(["curl", "-s", "--max-time", "30"] + list(args), capture_output=True, timeout=60)
    return r.stdout.decode("utf-8", "replace")


def unpack_gsm7(hexdata, udh_octets):
    """GSM 7-bit septets (as code numbers) behind a header of udh_octets."""
    data = bytes.fromhex(hexdata)
    bits = udh_octets * 8
    skip = (bits + 6) // 7 * 7 - bits  # fill bits after the header
    value = int.from_bytes(data[::-1], "big") >> skip if data else 0
    count = (len(data) * 8 - skip) // 7
    codes = [(value >> (7 * i)) & 0x7F for i in range(count)]
    if codes and codes[-1] == 0 and (len(data) * 8 - skip) % 7 == 0:
        codes.pop()  # seven spare bits at the end are padding, not '@'
    return codes


class SendApiScriptTest(unittest.TestCase):
    def setUp(self):
        self.stub = StubSMSC()
        self.conn = "HTTP - 127.0.0.1:%d" % self.stub.port
        self.port = free_port()
        self.gw = Gateway()
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.stub.close()
        self.gw.cleanup()

    def start(self, with_smsc):
        ini = "[KORVEL]\nDebug=Yes\nWebPort=%d\n" % self.port
        if with_smsc:
            ini += ("Modem1=%s\n[%s]\nSendLongMessage=Yes\n"
                    "TemplateText=/send?to=@@PhoneNumber@@&text=@@Text@@&id=@@MessageID@@\n"
                    % (self.conn, self.conn))
        self.gw.write_ini("KORVEL.INI", ini)
        self.proc = self.gw.launch()

    def restart(self, with_smsc):
        rc, err = stop(self.proc)
        self.assertEqual(rc, 0, err[-2000:])
        self.start(with_smsc)

    def submit(self, query):
        reply = curl("http://127.0.0.1:%d/?%s" % (self.port, query))
        return re.findall(r"MessageID=([^,]+), Recipient=([^<]+)<", reply), reply

    def queued(self):
        return sorted(glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True))

    def test_curl_submits_queues_and_the_smsc_receives(self):
        self.start(with_smsc=False)
        ids, reply = self.submit("PhoneNumber=%2B447700900123&Text=Hello")
        self.assertEqual(len(ids), 1, reply)
        msgid, recipient = ids[0]
        self.assertEqual(recipient, "+447700900123")
        self.assertEqual([os.path.basename(p) for p in self.queued()], [msgid])
        self.assertEqual(read(self.queued()[0]),
                         "[SMS]\r\nSubmittedBy=127.0.0.1\r\nData=Hello\r\nPhoneNumber=+447700900123\r\n")
        web = self.gw.logs("SMSWEB-")
        self.assertRegex(web, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,127\.0\.0\.1,,%s,Text,"
                              r"Recip=\+447700900123;Text=\"Hello\"\r\n" % re.escape(msgid))

        # 160 GSM characters are one part; 161 are 153 + 8 septets.
        ids, reply = self.submit("PhoneNumber=4401&Text=" + "a" * 160)
        self.assertEqual(len(ids), 1, reply)
        long_text = "".join(chr(ord("a") + i % 26) for i in range(161))
        ids, reply = self.submit("PhoneNumber=4402&Text=" + long_text)
        self.assertEqual(len(ids), 2, reply)
        septets = []
        for k, (name, _) in enumerate(ids):
            record = read(self.gw.path("Q", name))
            m = re.search(r"Data=([0-9A-F]+)\r\nUDH=050003([0-9A-F]{2})02%02d\r\nBinary=1\r\nPhoneNumber=4402\r\n"
                          % (k + 1), record)
            self.assertIsNotNone(m, record)
            part = unpack_gsm7(m.group(1), 6)
            self.assertEqual(len(part), 153 if k == 0 else 8)
            septets += part
        self.assertEqual("".join(chr(c) for c in septets), long_text)

        # 71 characters that need UCS-2 are 67 + 4.
        text = "\u0416" * 70 + "\u20ac"
        ids, reply = self.submit("PhoneNumber=4403&Text=" + urllib.parse.quote(text))
        self.assertEqual(len(ids), 2, reply)
        datas = [re.search(r"Data=([0-9A-F]+)\r\n", read(self.gw.path("Q", n))).group(1) for n, _ in ids]
        self.assertEqual([len(d) // 4 for d in datas], [67, 4])
        self.assertEqual(bytes.fromhex("".join(datas)).decode("utf-16-be"), text)
        self.assertIn("dcs=08\r\nBinary=1\r\n", read(self.gw.path("Q", ids[0][0])))

        # A euro sign counts two septets: 159 letters and a euro are two parts.
        ids, reply = self.submit("PhoneNumber=4404&Text=" + "e" * 159 + "%E2%82%AC")
        self.assertEqual(len(ids), 2, reply)
        ids, reply = self.submit("PhoneNumber=4405&Text=" + "e" * 158 + "%E2%82%AC")
        self.assertEqual(len(ids), 1, reply)

        # With the HTTP SMSC configured, everything queued goes out as GETs.
        self.restart(with_smsc=True)
        self.gw.wait_for(lambda: not self.queued(), timeout=60, what="the queue to empty")
        got = self.stub.got()
        self.assertIn("/send?to=%%2B447700900123&text=Hello&id=%s" % msgid[:-len(".req")], got)
        self.assertTrue(any(g.startswith("/send?to=4402&text=%s&" % long_text) for g in got), got)
        self.assertEqual(len(got), 6, got)

    def test_a_message_that_cannot_be_queued_is_not_reported_as_submitted(self):
        self.start(with_smsc=False)
        ids, reply = self.submit("PhoneNumber=4406&Text=first")
        self.assertEqual(len(ids), 1, reply)
        # The queue folder replaced by a file: no queue file can be made.
        qdir = self.gw.path("Q")
        os.rename(qdir, qdir + ".away")
        with open(qdir, "w") as f:
            f.write("not a folder")
        reply = curl("-i", "http://127.0.0.1:%d/?PhoneNumber=4407&Text=lost" % self.port)
        self.assertTrue(reply.startswith("HTTP/1.1 503 ") or reply.startswith("HTTP/1.0 503 "), reply[:200])
        self.assertIn("Unable to queue the message", reply)
        self.assertNotIn("MessageID=", reply)
        os.remove(qdir)
        os.rename(qdir + ".away", qdir)
        ids, reply = self.submit("PhoneNumber=4408&Text=again")
        self.assertEqual(len(ids), 1, reply)
        self.assertEqual(len(self.queued()), 2)


if __name__ == "__main__":
    unittest.main()
