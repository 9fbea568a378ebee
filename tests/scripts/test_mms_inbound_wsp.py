"""An MMS fetched the way an operator's network without direct HTTP access
needs it: the npm "smpp" SMSC delivers a WAP push of an m-notification-ind
over the gateway's SMPP bind; the connection has WAPGatewayIP=127.0.0.1, so
the gateway fetches the MMS through Debian Kannel's wapbox (bearerbox on
UDP 127.0.0.1:9201) from a Python http.server, stores it in MMS-IN with its
parts as sent, and answers the operator's MMSC (a second http.server)
through wapbox with the m-notifyresp-ind. With a dial-up profile set the
fetch cannot start (dial-up does not exist on Linux): the notifications
wait for their retry, one warning event says why, and the gateway still
stops at once. Skipped where Kannel is not installed (fails with
VANTREL_REQUIRE_TEST_PEERS)."""
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from vantrel_harness import Gateway, end_processes, free_port, read, require_smpp_peer, stop, stop_checked  # noqa: E402,E501
from test_send_api_smpp import SmscPeer  # noqa: E402
from test_mms_inbound_smpp import NOTIFYRESP_RETRIEVED, PART_DATA, Web  # noqa: E402
import mms_encoder  # noqa: E402

HAVE_KANNEL = bool(shutil.which("bearerbox") and shutil.which("wapbox"))


def start_kannel(folder):
    conf = os.path.join(folder, "kannel.conf")
    with open(conf, "w") as f:
        f.write("group = core\nadmin-port = %d\nadmin-password = kannel-test\nwapbox-port = %d\n"
                "wdp-interface-name = 127.0.0.1\nbox-allow-ip = 127.0.0.1\nlog-file = %s/bearerbox.log\n"
                "log-level = 1\n\ngroup = wapbox\nbearerbox-host = 127.0.0.1\nlog-file = %s/wapbox.log\n"
                "log-level = 1\nsyslog-level = none\n" % (free_port(), free_port(), folder, folder))
    procs = [subprocess.Popen(["bearerbox", "-v", "4", conf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)]
    time.sleep(1)
    procs.append(subprocess.Popen(["wapbox", "-v", "4", conf], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL))
    end = time.time() + 15
    while time.time() < end:
        log = os.path.join(folder, "wapbox.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                if "Connected to bearerbox" in f.read() and wapbox_serving():
                    return procs
        time.sleep(0.2)
    end_processes(procs)
    raise AssertionError("wapbox did not connect to bearerbox")


def wapbox_serving(timeout=30):
    """True once wapbox answers a WSP Connect on 127.0.0.1:9201 (its
    "Connected to bearerbox" line comes before bearerbox passes it
    datagrams); the session is closed again."""
    end = time.time() + timeout
    tid = 0x0100
    while time.time() < end:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(1.0)
        try:
            s.connect(("127.0.0.1", 9201))
            # WTP Invoke (class 2, user acknowledgement) of a WSP Connect, version 1.0, no capabilities.
            s.send(bytes([0x0A, tid >> 8, tid & 0xFF, 0x12, 0x01, 0x10, 0x00, 0x00]))
            while True:
                r = s.recv(2048)
                if len(r) >= 5 and (r[0] >> 3) & 0x0F == 2 and r[3] == 0x02:  # Result: ConnectReply
                    s.send(bytes([0x18, tid >> 8, tid & 0xFF]))  # Ack
                    n = 4
                    while r[n] & 0x80:  # the session id, a uintvar
                        n += 1
                    # Disconnect as a class 0 Invoke.
                    s.send(bytes([0x0A, (tid + 1) >> 8, (tid + 1) & 0xFF, 0x00, 0x05]) + r[4:n + 1])
                    return True
        except OSError:
            pass
        finally:
            s.close()
        tid += 2
    return False


class InboundMMSOverWSPTest(unittest.TestCase):
    def setUp(self):
        if not HAVE_KANNEL:
            if os.environ.get("VANTREL_REQUIRE_TEST_PEERS"):
                self.fail("Debian kannel (bearerbox, wapbox) is required")
            self.skipTest("Debian kannel is not installed")
        require_smpp_peer()
        self.dir = tempfile.mkdtemp(prefix="vantrel-wsp-")
        self.kannel = start_kannel(self.dir)
        self.content = Web()
        self.mmsc = Web()
        self.smsc = SmscPeer()
        self.conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.gw = None
        self.proc = None

    def start_gateway(self, keys=""):
        """The gateway with the SMPP connection that receives MMS through wapbox."""
        self.gw = Gateway("[KORVEL]\nModem1=%s\nInitRetryDelayMax=1\nDebug=Yes\nReceiveSMS=Yes\n"
                          "[%s]\nSenderAddress=1234\nReceiveSingleConnection=Yes\nKeepAlive=0\n"
                          "ReceiveMMS=Yes\nMMSURL=127.0.0.1:%d/mmsc\nWAPGatewayIP=127.0.0.1\n%s"
                          % (self.conn, self.conn, self.mmsc.port, keys))
        self.proc = self.gw.start()
        self.gw.wait_for(self.gw.started, what="gateway start")
        self.smsc.wait("bind")

    def deliver_notification(self, path):
        """The SMSC delivers a WAP push announcing http://<content server><path>."""
        url = "http://127.0.0.1:%d%s" % (self.content.port, path)
        push = mms_encoder.wsp_push(mms_encoder.notification_for(url))
        self.smsc.proc.stdin.write(("{\"cmd\": \"deliver\", \"udh\": \"0605040B8423F0\", \"hex\": \"%s\", "
                                    "\"fields\": {\"source_addr\": \"4790000002\", \"destination_addr\": "
                                    "\"4790000001\", \"esm_class\": 64, \"data_coding\": 4}}\n"
                                    % push.hex()).encode())
        self.smsc.proc.stdin.flush()
        self.assertEqual(self.smsc.wait("deliver_resp")["status"], 0)

    def tearDown(self):
        stop_checked(self, self.proc)
        end_processes(self.kannel)
        self.smsc.close()
        self.content.close()
        self.mmsc.close()
        if self.gw:
            self.gw.cleanup()
        shutil.rmtree(self.dir, ignore_errors=True)

    def queued(self):
        return glob.glob(self.gw.path("PRIVATE", "MMSINQ", self.conn.replace(":", "-"), "*.Q"))

    def test_notification_is_fetched_and_answered_through_wapbox(self):
        self.start_gateway()
        self.deliver_notification("/m.mms")

        self.gw.wait_for(lambda: self.mmsc.posts, what="the m-notifyresp-ind through wapbox")
        self.gw.wait_for(lambda: not self.queued(), what="the MMSINQ file to go")
        self.assertEqual(self.content.gets, ["/m.mms"])
        path, ctype, body = self.mmsc.posts[0]
        self.assertEqual(path, "/mmsc")
        self.assertEqual(ctype, "application/vnd.wap.mms-message")
        self.assertEqual(body.hex(), NOTIFYRESP_RETRIEVED.hex())
        (hdr,) = glob.glob(self.gw.path("MMS-IN", "*.hdr"))
        for name, data in (("pic.jpg", PART_DATA[2]),):
            with open(os.path.join(hdr[:-4], name), "rb") as f:
                self.assertEqual(f.read(), data)
        # The MMS went through the WAP gateway, not around it.
        with open(os.path.join(self.dir, "wapbox.log"), errors="replace") as f:
            self.assertIn("127.0.0.1:%d/m.mms" % self.content.port, f.read())


    def test_dial_up_profile_waits_for_retry_with_one_event(self):
        self.start_gateway("UseDial=Yes\nDialUpProfile=GPRS\n")
        self.deliver_notification("/m1.mms")
        self.deliver_notification("/m2.mms")

        def retried():
            files = self.queued()
            return len(files) == 2 and all("RetryCount=1\r\n" in read(f) for f in files)
        self.gw.wait_for(retried, what="both notifications to wait for their retry")
        events = self.gw.read("LOGS", "EVENTLOG.TXT")
        self.assertEqual(events.count("Dial-up data connections are not available on this system"), 1, events)
        self.assertIn("dial-up profile GPRS (connection %s)" % self.conn, events)
        self.assertEqual(self.content.gets, [])
        self.assertEqual(self.mmsc.posts, [])
        # Nothing waits on the missing dial-up: the gateway stops at once.
        started = time.time()
        rc, err = stop(self.proc)
        self.assertEqual(rc, 0, err[-2000:])
        self.assertLess(time.time() - started, 15)


if __name__ == "__main__":
    unittest.main()
