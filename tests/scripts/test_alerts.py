"""Operator alerts and the IP notification listener, end to end.

- The SMTP stand-in (tests/peers/smtp_peer.py) as the alert server with two
  recipients: when the npm "smpp" SMSC stops, one mail with both RCPTs says
  the interface is not available; when it comes back an "Information" mail
  says the error is resolved.
- A UDP datagram 01 06 03 sent with Python's socket to 127.0.0.1:2948
  becomes an SMS-IN file, and UID.DAT follows the id counter within 60 s.
- With port 2948 taken the gateway starts anyway and logs the bind error.
(These use the fixed port 2948: CTest gives this script a resource lock.)"""
import glob
import json
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC, Gateway, free_port, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402


class SmtpPeer:
    def __init__(self, log):
        self.log = log
        self.proc = subprocess.Popen([sys.executable, os.path.join(SRC, "tests", "peers", "smtp_peer.py"), log],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def mails(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [r for r in (json.loads(line) for line in f) if "mail_from" in r]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class AlertMailTest(unittest.TestCase):
    def setUp(self):
        require_smpp_peer()
        self.proc = None
        self.smsc = SmscPeer('{"password":"secret"}')
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.gw = Gateway()
        self.smtp = SmtpPeer(self.gw.path("smtp.jsonl"))
        self.gw.write_ini("KORVEL.INI",
                          "[KORVEL]\nDebug=Yes\nModem1=%s\nInitRetryDelayMax=1\n"
                          "AlertEMailRecip=ops@example.com, noc@example.com\n"
                          "AlertEMailSMTPServer=127.0.0.1\nAlertEMailSMTPPort=%d\n"
                          "[%s]\nUserName=vantrel\nPassword=secret\nKeepAlive=0\n"
                          % (self.conn, self.smtp.port, self.conn))

    def tearDown(self):
        stop_checked(self, self.proc)
        self.smsc.close()
        self.smtp.close()
        self.gw.cleanup()

    def mails_with(self, text):
        return [m for m in self.smtp.mails() if text in m["data"]]

    def test_smsc_down_and_back_is_mailed(self):
        self.proc = self.gw.launch()
        self.smsc.wait("bind")
        self.gw.wait_for(lambda: self.mails_with("service started."), timeout=30, what="start-up mail")
        port = self.smsc.port
        self.smsc.close()
        self.gw.wait_for(lambda: self.mails_with("Interface is not available."), timeout=120,
                         what="interface error mail")
        (down,) = self.mails_with("Interface is not available.")
        self.assertEqual(down["rcpts"], ["ops@example.com", "noc@example.com"])
        self.assertIn("Subject:  DudeZOV Alert - ERROR\r\n", down["data"])
        self.assertIn("Error initializing SMSC Interface '%s'.  Interface is not available.\r\n" % self.conn,
                      down["data"])

        self.smsc = SmscPeer('{"password":"secret","port":%d}' % port)
        self.gw.wait_for(lambda: self.mails_with("successfully initiaized"), timeout=120, what="resolved mail")
        (back,) = self.mails_with("successfully initiaized")
        self.assertIn("Subject:  DudeZOV Alert - Information\r\n", back["data"])
        self.assertEqual(back["rcpts"], ["ops@example.com", "noc@example.com"])


class IPNotifyTest(unittest.TestCase):
    def setUp(self):
        self.proc = None
        self.gw = Gateway("[KORVEL]\nDebug=Yes\nListenMMSNotificationIP=Yes\n")

    def tearDown(self):
        stop_checked(self, self.proc)
        self.gw.cleanup()

    def uid(self):
        path = self.gw.path("PRIVATE", "UID.DAT")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        return struct.unpack("<I", data[:4])[0] if len(data) >= 4 else None

    def test_datagram_becomes_an_inbound_file(self):
        self.proc = self.gw.launch()
        self.gw.wait_for(lambda: "Listen for MMS Notifications over IP active" in self.gw.read("LOGS", "SMSDEBUG.LOG"),
                         what="listener")
        seen = {}

        def capture():
            for p in glob.glob(self.gw.path("SMS-IN", "**", "*.in"), recursive=True):
                try:
                    with open(p, "rb") as f:
                        seen[p] = f.read()
                except OSError:
                    pass
            return bool(seen)

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"", ("127.0.0.1", 2948))  # ignored
            s.sendto(bytes([1, 6, 3]), ("127.0.0.1", 2948))
        end = time.time() + 30
        while time.time() < end and not capture():
            time.sleep(0.01)
        log = self.gw.read("LOGS", "SMSDEBUG.LOG")
        self.assertIn("Received 3 bytes WAP Push from 127.0.0.1", log)
        self.assertNotIn("Received 0 bytes", log)
        self.assertEqual(len(seen), 1, seen)
        (path, content), = seen.items()
        self.assertEqual(content, b"[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=010603\r\n")
        # A file's name is its message number. The number is not written at
        # every step (only ahead of a block of 1000), yet UID.DAT catches up
        # with a later one within a minute.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes([1, 6, 4]), ("127.0.0.1", 2948))
        self.gw.wait_for(lambda: capture() and len(seen) == 2, what="second file")
        number = max(int(os.path.basename(p).split(".")[0], 16) for p in seen)
        self.gw.wait_for(lambda: self.uid() == number, timeout=90, what="UID.DAT to follow")

    def test_port_taken_start_goes_on(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("0.0.0.0", 2948))
            self.proc = self.gw.launch()
            self.gw.wait_for(lambda: "binding to UDP Server socket 2948" in self.gw.read("LOGS", "SMSDEBUG.LOG"),
                             what="bind error line")
            self.assertIn("Error 98 binding to UDP Server socket 2948 to listen for MMS Notifications over IP",
                          self.gw.read("LOGS", "SMSDEBUG.LOG"))


if __name__ == "__main__":
    unittest.main()
