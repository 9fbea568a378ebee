"""GSM modem connections end to end: the running gateway against the fake
modem of tests/peers/fake_modem.py on a pseudo-terminal. The initialisation
as the trace shows it (the PIN sent once, never logged); queued messages
out as PDUs the fake checks strictly and Debian's python3-gammu reads back
(GSM text with a receipt request, UCS-2, a 3-part text with its headers, an
8-bit port message); status reports as +CDS and stored in SR turned into
receipts for the submitting account; messages made by gammu delivered as
+CMT and stored, each deleted only after its file exists; text mode; the
Wavecom 512 retries; learning the service centre after +CMS ERROR 330; a
modem that stops answering after the prompt; a PIN the SIM refused is not
sent again; garbage from the modem never holds the sender."""
import glob
import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, read, stop_checked  # noqa: E402

FAKE = os.path.join(SRC, "tests", "peers", "fake_modem.py")
DEBIAN_PYTHON = "/usr/bin/python3"
DECODE = """
import gammu, json, sys
out = []
for pdu in sys.argv[1:]:
    raw = bytes.fromhex(pdu)
    d = gammu.DecodePDU(raw, SMSC=True)
    text = d['Text']
    if isinstance(text, bytes):
        text = text.hex().upper()
    udh = d['UDH']
    out.append({'number': d['Number'], 'text': text, 'coding': d['Coding'], 'report': bool(raw[1 + raw[0]] & 0x20),
                'validity': d['SMSC']['Validity'], 'smsc': d['SMSC']['Number'], 'mr': d['MessageReference'],
                'udh_type': udh['Type'], 'udh_part': udh['PartNumber'], 'udh_all': udh['AllParts'],
                'udh': udh['Text'].hex().upper()})
print(json.dumps(out))
"""
# npm node-pdu, the second independent reader (tests/package.json).
NODE_DECODE = r"""
const pdu = require('node-pdu');
console.log(JSON.stringify(process.argv.slice(1).map(h => {
  const p = pdu.parse(h);
  return {number: (p.address.type._type === 1 ? '+' : '') + p.address.phone, text: p.data.getText(),
          report: p.type.statusReportRequest === 1,
          validity: p.validityPeriod ? p.validityPeriod._interval : null};
})));
"""
ENCODE = """
import datetime, gammu, sys
stamp = datetime.datetime(2025, 12, 14, 23, 45, 57)
sms = {'Number': sys.argv[1], 'Text': sys.argv[2], 'Coding': sys.argv[3], 'Type': 'Deliver', 'Folder': 1,
       'SMSC': {'Location': 0, 'Number': '+447785016005', 'Validity': 'NA', 'Format': 'Text'},
       'InboxFolder': 1, 'Memory': 'SM', 'Location': 0, 'Name': '', 'State': 'UnRead', 'Class': -1,
       'MessageReference': 0, 'ReplaceMessage': 0, 'RejectDuplicates': 0, 'DeliveryStatus': 0,
       'ReplyViaSameSMSC': 0, 'Length': 0, 'DateTime': stamp, 'SMSCDateTime': stamp,
       'UDH': {'Type': 'NoUDH', 'Text': b'', 'ID8bit': 0, 'ID16bit': 0, 'PartNumber': -1, 'AllParts': 0}}
print(gammu.EncodePDU(sms, Layout='Deliver').hex().upper())
"""


def gammu_missing():
    if not os.path.exists(DEBIAN_PYTHON):
        return True
    return subprocess.run([DEBIAN_PYTHON, "-c", "import gammu"], capture_output=True).returncode != 0


def decode(pdus):
    got = subprocess.run([DEBIAN_PYTHON, "-c", DECODE] + list(pdus), capture_output=True, text=True, check=True)
    return json.loads(got.stdout)


def node_decode(pdus):
    """node-pdu's reading, or None when it is not installed."""
    tests = os.path.join(SRC, "tests")
    probe = subprocess.run(["node", "-e", "require.resolve('node-pdu')"], cwd=tests, capture_output=True)
    if probe.returncode != 0:
        if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
            raise AssertionError("npm node-pdu is missing: run 'cd tests && npm ci'")
        return None
    got = subprocess.run(["node", "-e", NODE_DECODE] + list(pdus), cwd=tests, capture_output=True, text=True,
                         check=True)
    return json.loads(got.stdout)


def deliver_pdu(number, text, coding="Default_No_Compression"):
    got = subprocess.run([DEBIAN_PYTHON, "-c", ENCODE, number, text, coding], capture_output=True, text=True,
                         check=True)
    return got.stdout.strip()


class FakeModem:
    def __init__(self, folder, *args):
        self.link = os.path.join(folder, "modem")
        ctl = os.path.join(folder, "ctl")
        self.log = os.path.join(folder, "fake.log")
        self.proc = subprocess.Popen([sys.executable, FAKE, "--link", self.link, "--control-port-file", ctl,
                                      "--lifetime", "280", "--log", self.log] + list(args))
        deadline = time.time() + 60
        while not os.path.exists(ctl) and time.time() < deadline:
            time.sleep(0.05)
        with open(ctl) as f:
            self.sock = socket.create_connection(("127.0.0.1", int(f.read())))
        self.reader = self.sock.makefile("r")

    def ctl(self, line):
        self.sock.sendall((line + "\n").encode("latin-1"))
        answer = self.reader.readline().strip()
        return json.loads(answer) if answer[:1] in "[{" else answer

    def stop(self):
        self.sock.close()
        self.proc.terminate()
        self.proc.wait()


class ModemGatewayTest(unittest.TestCase):
    def setUp(self):
        if gammu_missing():
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail("python3-gammu is missing (scripts/packages installs it)")
            self.skipTest("python3-gammu is missing")
        self.gw = Gateway()
        self.fake = None
        self.proc = None

    def tearDown(self):
        if os.environ.get("KEEP_DEBUG"):
            print(self.debug()[-6000:])
        stop_checked(self, self.proc)
        if self.fake:
            self.fake.stop()
        self.gw.cleanup()

    def start(self, fake_args=(), section="", korvel=""):
        self.fake = FakeModem(self.gw.home, *fake_args)
        self.name = self.fake.link
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nModem1=%s\nDebug=Yes\nDebug2=Yes\nInitRetryDelayMax=1\n%s"
                          "[Modem - %s]\nRetryDelay=0\nReceivePoll=1\n%s" % (self.name, korvel, self.name, section))
        self.gw.env["VANTREL_MODEM_TIME_SCALE"] = "20"
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        self.wait_debug("Modem initialization complete:  %s" % self.name)

    def debug(self):
        return self.gw.read("LOGS", "SMSDEBUG.LOG")

    def wait_debug(self, text, count=1, timeout=60):
        self.gw.wait_for(lambda: self.debug().count(text) >= count, timeout=timeout, what=text)

    def sent(self, count):
        self.gw.wait_for(lambda: len(self.fake.ctl("sent")) >= count, timeout=60, what="%d sends" % count)
        return self.fake.ctl("sent")

    def queue(self, name, *lines):
        return self.gw.queue("", name, ["PhoneNumber=+447700900123", "SubmitUser=bob"] + list(lines))

    def wait_gone(self, path):
        self.gw.wait_for(lambda: not os.path.exists(path), timeout=60, what="%s to leave the queue" % path)

    def inbound(self, ext):
        return sorted(glob.glob(self.gw.path("SMS-IN", "**", "*." + ext), recursive=True))

    def wait_inbound(self, ext, count):
        self.gw.wait_for(lambda: len(self.inbound(ext)) >= count, timeout=60, what="%d .%s files" % (count, ext))
        return [read(p) for p in self.inbound(ext)]

    def wait_receipts(self, count):
        """The receipts in bob's queue (the account that submitted)."""
        def files():
            return sorted(glob.glob(self.gw.path("USERS", "bob", "Q", "**", "*.req"), recursive=True))
        self.gw.wait_for(lambda: len(files()) >= count, timeout=60, what="%d receipts for bob" % count)
        return [read(p) for p in files()]

    def test_pdu_mode_send_receive_and_receipts(self):
        os.makedirs(self.gw.path("USERS", "bob"))
        with open(self.gw.path("USERS", "bob", "RECV.FLG"), "w"):
            pass
        self.start(("--pin", "4321"), "PIN=4321\nAllowPhase2Plus=Yes\nReceiveSMS=Yes\nPollMemorySR=Yes\n")
        commands = self.fake.ctl("commands")
        order = ["AT+CPIN?", 'AT+CPIN="4321"', "AT+CPIN?", "ATE0V1", "ATE0V1", "ATI0", "AT+CSMS=1", "AT+CMGF=0",
                 "AT+CPMS?", "AT+CNMI=2,0", "AT+CNMI?", "AT+CPMS=?", 'AT+CPMS="SM","SM","SM"', "AT+CMEE=1",
                 "AT+COPS?", "AT+CSQ", "AT+CNUM"]
        at = 0
        for c in commands:
            if at < len(order) and c == order[at]:
                at += 1
        self.assertEqual(at, len(order), "init order, got %s" % commands)
        self.assertEqual(commands.count('AT+CPIN="4321"'), 1)
        logs = "".join(read(p) for p in glob.glob(self.gw.path("LOGS", "*")) if os.path.isfile(p))
        self.assertNotIn("4321", logs)
        self.assertIn('AT+CPIN=****', logs)

        hello = self.queue("M0000001.req", "Data=hello", "ReceiptRequested=Yes", "Validity=1h")
        ucs2 = self.queue("M0000002.req", "Data=\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac", "dcs=8")
        port = self.queue("M0000003.req", "Data=48656C6C6F", "UDH=06050415811581", "dcs=4", "Binary=1")
        for path in (hello, ucs2, port):
            self.wait_gone(path)
        sent = self.sent(3)
        for s in sent:
            self.assertNotIn("refused", s)
        d = decode([s["pdu"] for s in sent])
        self.assertEqual([x["number"] for x in d], ["+447700900123"] * 3)
        self.assertEqual((d[0]["text"], d[0]["coding"], d[0]["report"], d[0]["validity"]),
                         ("hello", "Default_No_Compression", True, "65M"))
        self.assertEqual((d[1]["text"], d[1]["coding"], d[1]["report"]),
                         ("\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac", "Unicode_No_Compression", False))
        self.assertEqual((d[2]["text"], d[2]["coding"], d[2]["udh"]), ("48656C6C6F", "8bit", "06050415811581"))
        nd = node_decode([s["pdu"] for s in sent])
        if nd is not None:
            self.assertEqual([(x["number"], x["text"], x["report"]) for x in nd],
                             [("+447700900123", "hello", True),
                              ("+447700900123", "\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac", False),
                              ("+447700900123", "Hello", False)])
            self.assertEqual(nd[0]["validity"], 65 * 60)
        smsout = self.gw.logs("SMSOUT-")
        self.assertEqual(smsout.count("OK -- %s" % self.name), 3, smsout)

        # A 3-part text through the send API goes out as three PDUs behind
        # one concatenation reference.
        long_text = "".join(chr(ord("a") + i % 26) for i in range(400))
        reply = subprocess.run(["curl", "-s", "--max-time", "30", "http://127.0.0.1:%d/?PhoneNumber=4477001&Text=%s"
                                % (self.gw.web_port, long_text)], capture_output=True, text=True).stdout
        self.assertIn("MessageID=", reply)
        parts = decode([s["pdu"] for s in self.sent(6)[3:]])
        self.assertEqual(sorted(p["udh_part"] for p in parts), [1, 2, 3])
        self.assertTrue(all(p["udh_all"] == 3 and p["udh_type"] == "ConcatenatedMessages" for p in parts))
        parts.sort(key=lambda p: p["udh_part"])
        self.assertEqual("".join(p["text"] for p in parts), long_text)

        # Status reports for the first message (the last one the fake saw
        # is the 3-part text's, so make the first the last again).
        again = self.queue("M0000004.req", "Data=hello again", "ReceiptRequested=Yes")
        self.wait_gone(again)
        self.fake.ctl("report 0")
        (receipt,) = self.wait_receipts(1)
        for line in ("RouteToLocalUser=bob\r\n", "ReceiptDelivered=Yes\r\n", "ReceiptMessageId=M0000004\r\n"):
            self.assertIn(line, receipt)
        self.assertRegex(receipt, r"Data=id:M0000004 sub:001 dlvrd:001 submit date:\d{10} done date:\d{10} "
                                  r"stat:DELIVRD err:000")
        self.fake.ctl("report 0x21")
        self.fake.ctl("report 0x40 stored")
        receipts = self.wait_receipts(2)
        self.assertTrue(any("ReceiptFailed=Yes" in r and "stat:REJECTD err:040" in r for r in receipts), receipts)
        self.gw.wait_for(lambda: self.fake.ctl("storage")["SR"] == {}, what="the report to leave SR")
        self.assertIn("Delivery report indicates temporary delivery error.  Delivery report suppressed.",
                      self.debug())
        self.assertEqual(len(self.wait_receipts(2)), 2)

        # Messages made by gammu: delivered directly and stored.
        self.fake.ctl("cmt " + deliver_pdu("+447700900555", "\u20ac[x] ok"))
        self.fake.ctl("store SM " + deliver_pdu("+447700900556", "\u041f\u0440\u0438", "Unicode_No_Compression"))
        self.fake.ctl("store ME " + deliver_pdu("Vantrel", "from a name"))
        texts = self.wait_inbound("in", 3)
        joined = "".join(texts)
        # UCS-2 is kept as its hex octets, with its coding.
        for sender, data in (("+447700900555", "Data=\u20ac[x] ok\r\n"),
                             ("+447700900556", "dcs=8\r\nData=041F04400438\r\nBinary=1\r\n"),
                             ("Vantrel", "Data=from a name\r\n")):
            self.assertIn("Sender=%s\r\nPhoneNumber=+447700900999\r\n" % sender, joined)
            self.assertIn(data, joined)
        self.gw.wait_for(lambda: all(not v for v in self.fake.ctl("storage").values()), what="storage emptied")
        commands = self.fake.ctl("commands")
        self.assertIn("AT+CNMA", commands)
        self.assertIn("AT+CMGD=1", commands)

    def test_text_mode(self):
        self.start((), "ModemTextMode=Yes\nReceiveSMS=Yes\n")
        path = self.queue("T0000001.req", "Data=hello (text) mode \u00fc")
        self.wait_gone(path)
        (s,) = self.sent(1)
        self.assertEqual((s["to"], s["text"]), ("+447700900123", "hello (text) mode ~"))
        # "[" needs the ESC that cancels a text: refused, not garbled.
        bad = self.queue("T0000002.req", "Data=[1]")
        self.gw.wait_for(lambda: "character not supported by the modem's character set (GSM)"
                         in self.gw.logs("SMSOUT-"), what="the refusal")
        self.assertEqual(len(self.fake.ctl("sent")), 1, "nothing garbled went out")
        self.assertTrue(os.path.exists(bad))
        self.fake.ctl("storetext SM +447700900777 stored ~")
        (text,) = self.wait_inbound("in", 1)
        self.assertIn("Sender=+447700900777\r\n", text)
        self.assertIn("Data=stored \u00fc\r\n", text)
        # Delivered directly, in the same character set.
        self.fake.ctl("cmttext +447700900778 direct \x02~")
        texts = self.wait_inbound("in", 2)
        self.assertTrue(any("Sender=+447700900778\r\n" in t and "Data=direct $\u00fc\r\n" in t for t in texts),
                        texts)

    def test_smsc_learning_after_cms_330(self):
        self.start()
        self.fake.ctl("requiresmsc on")
        path = self.queue("W0000001.req", "Data=learn")
        self.wait_debug("SMSC address learned:  +447785016005")
        self.wait_gone(path)
        sent = self.fake.ctl("sent")
        self.assertEqual(sent[0].get("refused"), 330)
        self.assertIn("AT+CSCA?", self.fake.ctl("commands"))
        self.assertIn("Retry Pending - ERROR - Modem Response (2):", self.gw.logs("SMSOUT-"))
        d = decode([sent[-1]["pdu"]])
        self.assertEqual(d[0]["smsc"], "+447785016005")
        self.assertNotIn("refused", sent[-1])

    def test_wavecom_512(self):
        self.fake = FakeModem(self.gw.home)
        self.fake.ctl("on ATI0 WAVECOM MODEM\\r\\n\\r\\nOK")
        self.fake.ctl("cms 512 3")
        self.name = self.fake.link
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nModem1=%s\nDebug=Yes\nInitRetryDelayMax=1\n"
                          "[Modem - %s]\nRetryDelay=0\n" % (self.name, self.name))
        self.gw.env["VANTREL_MODEM_TIME_SCALE"] = "20"
        path = self.queue("V0000001.req", "Data=wavecom")
        self.proc = self.gw.start()
        self.wait_gone(path)
        self.assertEqual(self.debug().count("Retry CMS ERROR 512 for Wavecom modems"), 3)
        sent = self.fake.ctl("sent")
        self.assertEqual([s.get("refused") for s in sent], [512, 512, 512, None])
        self.assertIn("OK -- %s" % self.name, self.gw.logs("SMSOUT-"))

    def test_modem_silent_after_the_prompt(self):
        self.start()
        self.fake.ctl("hangsend on")
        path = self.queue("H0000001.req", "Data=silence")
        self.gw.wait_for(lambda: "Retry Pending - ERROR - Error waiting for response from modem (2)"
                         in self.gw.logs("SMSOUT-"), what="the retry line")
        self.fake.ctl("hangsend off")
        self.wait_gone(path)
        debug = self.debug()
        after = debug[debug.index("Error waiting for response from modem (2)"):]
        self.assertIn("ModemTest", after)
        sent = self.fake.ctl("sent")
        self.assertEqual((sent[0].get("refused"), sent[-1].get("refused")), ("hang", None))

    def test_a_refused_pin_is_not_sent_again(self):
        self.fake = FakeModem(self.gw.home, "--pin", "1111")
        self.name = self.fake.link
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nModem1=%s\nDebug=Yes\nInitRetryDelayMax=1\n"
                          "[Modem - %s]\nPIN=4321\n" % (self.name, self.name))
        self.gw.env["VANTREL_MODEM_TIME_SCALE"] = "20"
        self.proc = self.gw.start()
        self.wait_debug("Re-initializing modem:  %s" % self.name, count=3)
        commands = self.fake.ctl("commands")
        self.assertEqual(sum(c.startswith("AT+CPIN=") for c in commands), 1, commands)
        self.assertIn("Modem Failure -- SIM refused the PIN; it is not sent again until the PIN setting changes",
                      self.gw.logs("SMSOUT-"))


    def test_garbage_from_the_modem_never_holds_the_thread(self):
        self.start((), "ReceiveSMS=Yes\n")
        # A listing without its final line, lying lengths, NUL and high
        # bytes, broken unsolicited messages.
        self.fake.ctl("on AT+CMGL=0 +CMGL: 1,0,,300\\r\\nZZ\\x00\\xff+CMT: ,999\\r\\n+CDS: x\\r\\n"
                      "+CMGL: 99999999999,0,,5\\r\\n00")
        self.fake.ctl("store SM 0011")
        self.fake.ctl("send \\r\\n+CMT: ,23\\r\\n00ZZ\\r\\n\\x01\\x02+CDS: 5\\r\\n12\\r\\n")
        self.wait_debug("AT+CMGL=0")
        path = self.queue("G0000001.req", "Data=after the noise")
        self.wait_gone(path)
        self.assertIn("OK -- %s" % self.name, self.gw.logs("SMSOUT-"))
        self.assertIn("Dropping malformed unsolicited message", self.debug())
        self.assertEqual(self.inbound("in"), [])
        self.assertEqual(len(self.fake.ctl("storage")["SM"]), 1, "an unreadable message is not deleted")


if __name__ == "__main__":
    unittest.main()
