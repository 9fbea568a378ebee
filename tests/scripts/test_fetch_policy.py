"""URLs chosen outside the gateway never reach this host's own services:
the npm "smpp" SMSC pushes MMS notifications whose Content-Location is a
loopback URL (where a Python http.server listens), [::1], the link-local
metadata address and a private address; nothing is fetched, each ends as
a .BAD file with its event, and the operator's MMSC is told Rejected. A
send API MMSFile URL on 127.0.0.1 is refused the same way, and fetched
once FetchAllowedAddresses lists the address."""
import glob
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import Gateway, require_smpp_peer, stop_checked  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402
from test_mms_inbound_smpp import Web  # noqa: E402
from test_mms_submission import MMSCase  # noqa: E402
import mms_encoder  # noqa: E402


class NotificationFetchTest(unittest.TestCase):
    def setUp(self):
        require_smpp_peer()
        self.content = Web()  # a service on this host the notification points to
        self.mmsc = Web()     # the operator's MMSC, named by another name
        self.smsc = SmscPeer()
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.gw = Gateway("[KORVEL]\nModem1=%s\nInitRetryDelayMax=1\nDebug=Yes\nReceiveSMS=Yes\n"
                          "[%s]\nSenderAddress=1234\nReceiveSingleConnection=Yes\nKeepAlive=0\n"
                          "ReceiveMMS=Yes\nMMSURL=http://localhost:%d/mmsc\n" % (self.conn, self.conn, self.mmsc.port))
        self.proc = None

    def tearDown(self):
        stop_checked(self, self.proc)
        self.smsc.close()
        self.content.close()
        self.mmsc.close()
        self.gw.cleanup()

    def deliver(self, url, n):
        push = mms_encoder.wsp_push(mms_encoder.notification_for(url))
        cmd = {"cmd": "deliver", "udh": "0605040B8423F0", "hex": push.hex(),
               "fields": {"source_addr": "479000000%d" % n, "destination_addr": "4790000001",
                          "esm_class": 0x40, "data_coding": 4}}
        self.smsc.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.smsc.proc.stdin.flush()

    def files(self, ext):
        folder = self.conn.replace(":", "-")
        return glob.glob(self.gw.path("PRIVATE", "MMSINQ", folder, "*." + ext))

    def test_inside_content_locations_are_never_fetched(self):
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        self.smsc.wait("bind")
        urls = ["http://127.0.0.1:%d/m.mms" % self.content.port, "http://[::1]/", "http://169.254.169.254/",
                "http://10.0.0.1/"]
        for n, url in enumerate(urls):
            self.deliver(url, n)
        self.assertEqual([d["status"] for d in self.smsc.wait("deliver_resp", count=len(urls))], [0] * len(urls))
        self.gw.wait_for(lambda: len(self.files("BAD")) == len(urls), timeout=60, what="a .BAD file for each")
        self.assertEqual(self.files("Q"), [])
        events = self.gw.read("LOGS", "EVENTLOG.TXT")
        for url in urls:
            self.assertIn("MMS Message could not be retrieved.  URL = %s; Modem = %s" % (url, self.conn), events)
        self.gw.wait_for(lambda: len(self.mmsc.posts) == len(urls), what="the m-notifyresp-ind for each")
        for _, _, body in self.mmsc.posts:
            self.assertIn(bytes([0x95, 0x82]), body)  # Status: Rejected
        self.assertIn("Fetch refused by the address policy: 127.0.0.1", self.debug_log())
        time.sleep(1)
        self.assertEqual(self.content.gets, [], "a request reached the loopback server")

    def debug_log(self):
        text = ""
        for path in glob.glob(self.gw.path("LOGS", "*")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text


class MMSFileCase(MMSCase):
    """The send API's MMSFile URLs: one on a loopback server and
    http://127.0.0.1/ itself."""

    def setUp(self):
        self.content = Web()
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.content.close()

    def send_with_urls(self):
        url = "http://127.0.0.1:%d/pic.jpg" % self.content.port
        return self.send("-F", "PhoneNumber=+4790000001", "-F", "MMSText=Hello", "-F", "MMSFile=" + url,
                         "-F", "MMSFile=http://127.0.0.1/")

    def debug_log(self):
        return "".join(open(p, errors="replace").read() for p in glob.glob(self.gw.path("LOGS", "*")))


class MMSFileRefusedTest(MMSFileCase):
    def test_loopback_mmsfile_is_not_fetched(self):
        self.send_with_urls()
        self.assertEqual(self.content.gets, [])
        log = self.debug_log()
        self.assertIn("Fetch refused by the address policy: 127.0.0.1 (127.0.0.1)", log)
        self.assertEqual(log.count("RetrieveURL:  Fetch refused by the address policy"), 2, log[-3000:])


class MMSFileAllowedTest(MMSFileCase):
    """The same once FetchAllowedAddresses lists 127.0.0.1: fetched."""
    KORVEL = "FetchAllowedAddresses=127.0.0.1\n"

    def test_listed_loopback_mmsfile_is_fetched(self):
        self.send_with_urls()
        self.assertEqual(self.content.gets, ["/pic.jpg"])
        self.assertNotIn("Fetch refused by the address policy", self.debug_log())


if __name__ == "__main__":
    unittest.main()
