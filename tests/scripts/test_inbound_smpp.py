"""Received messages and local accounts as an operator sees them: the
running gateway bound to an npm "smpp" SMSC (tests/plomet/peers/smsc.js).
A deliver_sm "hi" becomes an SMS-IN file with an SMSIN log line; a text
submitted with curl to a number that [Inbound SMS Routing] gives to a local
account is delivered into that account's queue instead of leaving, with a
2-way copy in SMS-IN, and never reaches the SMSC."""
import glob
import json
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api import curl, free_port, read  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402


class InboundSmppTest(unittest.TestCase):
    def setUp(self):
        require_smpp_peer()
        self.smsc = SmscPeer()
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.port = free_port()
        self.gw = Gateway("[KORVEL]\nWebPort=%d\nModem1=%s\nInitRetryDelayMax=1\nDuplicateUserMessagesFor2Way=Yes\n"
                          "[%s]\nSenderAddress=1234\nReceiveSingleConnection=Yes\nKeepAlive=0\n"
                          "[Inbound SMS Routing]\nsupport=+447*\n" % (self.port, self.conn, self.conn))
        os.makedirs(self.gw.path("USERS", "support"))
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.smsc.close()
        self.gw.cleanup()

    def deliver(self, source, dest, text):
        cmd = {"cmd": "deliver", "fields": {"source_addr": source, "destination_addr": dest}, "text": text}
        self.smsc.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.smsc.proc.stdin.flush()

    def inbound(self, ext):
        return sorted(glob.glob(self.gw.path("SMS-IN", "**", "*." + ext), recursive=True))

    def test_received_and_local_messages(self):
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        self.smsc.wait("bind")

        # A message from the SMSC lands in SMS-IN.
        self.deliver("447700900999", "1234", "hi")
        self.assertEqual(self.smsc.wait("deliver_resp")["status"], 0)
        self.gw.wait_for(lambda: len(self.inbound("in")) == 1, what="the inbound file")
        self.assertEqual(read(self.inbound("in")[0]),
                         "[SMS-IN]\r\nModemName=%s\r\nSender=447700900999\r\nPhoneNumber=1234\r\nData=hi\r\n"
                         % self.conn)
        self.assertIn(",447700900999,%s," % self.conn, self.gw.logs("SMSIN-"))
        os.remove(self.inbound("in")[0])

        # A text for a number of the account "support" stays here.
        reply = curl("http://127.0.0.1:%d/?PhoneNumber=%s&Text=hi" % (self.port, urllib.parse.quote("+447700900123")))
        names = re.findall(r"MessageID=([^,]+), Recipient=", reply)
        self.assertEqual(len(names), 1, reply)
        self.gw.wait_for(lambda: glob.glob(self.gw.path("USERS", "support", "Q", "**", "*.req"), recursive=True),
                         what="the account's queue file")
        self.gw.wait_for(lambda: not glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True),
                         what="the queue file to go")
        (local,) = glob.glob(self.gw.path("USERS", "support", "Q", "**", "*.req"), recursive=True)
        self.assertIn("PhoneNumber=+447700900123\r\nData=hi\r\n", read(local))
        self.gw.wait_for(lambda: len(self.inbound("in")) == 1, what="the 2-way copy")
        self.assertIn("\r\nDuplicateMessageFor2Way=Yes\r\n", read(self.inbound("in")[0]))
        self.assertIn("OK -- LocalUser:support", self.gw.logs("SMSOUT-"))
        self.assertEqual(self.smsc.drain("submit"), [])


if __name__ == "__main__":
    unittest.main()
