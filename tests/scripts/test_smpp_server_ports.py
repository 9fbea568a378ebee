"""The gateway's SMPP server on its ports: TLS with the web server's
certificate (a failed handshake leaves the listener working), a port taken
by another program (status byte 4, one event), a changed port followed
while running, a changed password ending the session at the next check;
and Kannel's bearerbox as an independent client: its sendsms becomes a
queue file, the account's queued message reaches its service URL."""
import glob
import http.server
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, end_processes, free_port, read, require_smpp_peer, stop_checked  # noqa: E402
from test_smpp_server import Esme  # noqa: E402
from test_send_api_smpp import SmscPeer  # noqa: E402


class SmppServerPortsTest(unittest.TestCase):
    """Ports, TLS and re-validation, each on a gateway of its own."""

    def setUp(self):
        self.gw = Gateway()
        self.proc = None
        self.esmes = []

    def tearDown(self):
        for e in self.esmes:
            e.close()
        stop_checked(self, self.proc)
        self.gw.cleanup()

    def esme(self, **cfg):
        e = Esme(cfg)
        self.esmes.append(e)
        return e

    def launch(self, keys):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n" + keys)
        r = self.gw.run_tool("vantrel-accounts", "add", "alice", "--password", "Secret1", "--smpp")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.proc = self.gw.launch()

    def test_tls_port_and_a_failed_handshake(self):
        private = self.gw.path("PRIVATE")
        os.makedirs(private, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(private, "SSLKEY.PEM"),
                        "-out", os.path.join(private, "SSLCERT.PEM")], check=True, capture_output=True)
        port = free_port()
        self.launch("SMPPPortSSL=%d\n" % port)
        self.assertIn("Using SMPP SSL port %d." % port, self.gw.read("LOGS", "EVENTLOG.TXT"))
        # Not TLS at all: the handshake fails, the listener carries on.
        s = socket.create_connection(("127.0.0.1", port), timeout=40)
        s.sendall(b"\x00\x00\x00\x10\x00\x00\x00\x15" + b"\x00" * 8)
        try:
            while s.recv(100):  # perhaps an alert, then the close
                pass
        except OSError:
            pass
        s.close()
        self.gw.wait_for(lambda: "ThreadProcessSSLSMPPConnection" in self.gw.logs("SMSDEBUG"),
                         what="handshake failure line")
        e = self.esme(port=port, tls=True, system_id="alice", password="Secret1", bind="transmitter")
        self.assertEqual(e.wait("bind_resp")["status"], 0)
        r = e.submit(fields={"destination_addr": "4401"}, text="over tls")
        self.assertEqual(r["status"], 0)

    def test_port_change_taken_port_and_password_change(self):
        held = socket.socket()
        held.bind(("0.0.0.0", 0))
        held.listen(1)
        taken = held.getsockname()[1]
        self.launch("SMPPPort=%d\nSMPPServerValidateUserInterval=2\n" % taken)
        self.gw.wait_for(lambda: "unable to allocate SMPP port %d" % taken in self.gw.read("LOGS", "EVENTLOG.TXT"),
                         what="port event")
        r = self.gw.run_tool("vantrelctl", "status")
        self.assertEqual(r.stdout.split()[3:], ["0", "1"], r.stdout)  # not listening, port not had
        # A free port in its place: the listener moves there.
        held.close()
        port = free_port()
        ini = self.gw.read("KORVEL.INI").replace("SMPPPort=%d" % taken, "SMPPPort=%d" % port)
        with open(self.gw.path("KORVEL.INI"), "w", newline="") as f:
            f.write(ini)
        e = None
        end = time.time() + 30
        while time.time() < end:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
                break
            except OSError:
                time.sleep(0.5)
        e = self.esme(port=port, system_id="alice", password="Secret1", bind="transceiver")
        self.assertEqual(e.wait("bind_resp")["status"], 0)
        self.assertEqual(self.gw.read("LOGS", "EVENTLOG.TXT").count("unable to allocate SMPP port"), 1)
        # A changed password ends the session at the next check.
        r = self.gw.run_tool("vantrel-accounts", "change", "alice", "--password", "Other2")
        self.assertEqual(r.returncode, 0, r.stderr)
        e.wait("close", timeout=30)
        self.gw.wait_for(lambda: "account password is no longer valid" in self.gw.logs("SMSDEBUG"),
                         what="re-validation line")


class ReceiptRelayTest(unittest.TestCase):
    """A client's message out over an SMPP SMSC (npm "smpp") that answers
    with a receipt: receiving turned on while the client is bound takes
    effect at once, and the client's receipt names the id its
    submit_sm_resp gave it, not the upstream SMSC's."""

    def setUp(self):
        self.smsc = SmscPeer(json.dumps({"receipts": True}))
        self.port = free_port()
        conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.gw = Gateway("[KORVEL]\nSMPPPort=%d\nModem1=%s\nInitRetryDelayMax=1\nDebug=Yes\n"
                          "[%s]\nSenderAddress=1234\nKeepAlive=0\n" % (self.port, conn, conn))
        r = self.gw.run_tool("vantrel-accounts", "add", "k", "--password", "kpw", "--smpp")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.proc = self.gw.launch()
        self.esme = None

    def tearDown(self):
        if self.esme:
            self.esme.close()
        stop_checked(self, self.proc)
        self.smsc.close()
        self.gw.cleanup()

    def test_receipt_reaches_the_bound_client_with_its_own_id(self):
        self.smsc.wait("bind", timeout=60)
        self.esme = Esme({"port": self.port, "system_id": "k", "password": "kpw", "bind": "transceiver"})
        self.assertEqual(self.esme.wait("bind_resp")["status"], 0)
        r = self.gw.run_tool("vantrel-accounts", "change", "k", "--receive")
        self.assertEqual(r.returncode, 0, r.stderr)
        sent = self.esme.submit(fields={"source_addr": "4471", "destination_addr": "447700900123",
                                        "registered_delivery": 1}, text="track me")
        self.assertEqual(sent["status"], 0)
        upstream = self.smsc.wait("answered", timeout=60)["id"]
        got = self.esme.wait("deliver", timeout=60)
        self.assertEqual(got["esm_class"], 4)
        self.assertEqual(got["tlv_receipted_message_id"], sent["message_id"])
        self.assertTrue(got["text"].startswith("id:%s " % sent["message_id"]), got["text"])
        self.assertNotIn(upstream, got["text"])
        self.assertFalse(glob.glob(self.gw.path("SMS-IN", "**", "*.SMS"), recursive=True))


@unittest.skipUnless(shutil.which("bearerbox") and shutil.which("smsbox"), "Debian kannel is not installed")
class KannelAgainstSmppServer(unittest.TestCase):
    """Kannel's bearerbox binds to the gateway as a transceiver: its sendsms
    arrives as a queue file, the account's queued message reaches Kannel
    as MO and its service URL."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-kannel-")
        self.procs = []
        self.port = free_port()
        self.gw = Gateway("[KORVEL]\nSMPPPort=%d\n" % self.port)
        r = self.gw.run_tool("vantrel-accounts", "add", "kuser", "--password", "kpass", "--smpp")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.gateway = self.gw.launch()
        self.hits = queue.Queue()
        hits = self.hits

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.put(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.web = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.web.serve_forever, daemon=True).start()

    def tearDown(self):
        end_processes(self.procs)
        self.web.shutdown()
        self.web.server_close()
        stop_checked(self, self.gateway)
        self.gw.cleanup()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_kannel_submits_and_receives(self):
        admin, box, sendsms = free_port(), free_port(), free_port()
        conf = os.path.join(self.dir, "kannel.conf")
        with open(conf, "w") as f:
            f.write("group = core\nadmin-port = %d\nadmin-password = x\nsmsbox-port = %d\n"
                    "box-allow-ip = 127.0.0.1\nlog-file = %s/bearerbox.log\nlog-level = 0\n\n"
                    "group = smsc\nsmsc = smpp\nsmsc-id = gw\nhost = 127.0.0.1\nport = %d\n"
                    "transceiver-mode = true\nsmsc-username = kuser\nsmsc-password = kpass\n"
                    "system-type = \"\"\nenquire-link-interval = 30\n\n"
                    "group = smsbox\nbearerbox-host = 127.0.0.1\nsendsms-port = %d\n"
                    "log-file = %s/smsbox.log\nlog-level = 0\n\n"
                    "group = sendsms-user\nusername = u\npassword = p\n\n"
                    "group = sms-service\nkeyword = default\nget-url = \"http://127.0.0.1:%d/mo?from=%%p&text=%%a\"\n"
                    "omit-empty = true\n"
                    % (admin, box, self.dir, self.port, sendsms, self.dir, self.web.server_address[1]))
        for prog in ("bearerbox", "smsbox"):
            out = open(os.path.join(self.dir, prog + ".out"), "w")
            self.procs.append(subprocess.Popen([prog, conf], stdout=out, stderr=out))
            out.close()
            time.sleep(1)
        self.gw.wait_for(lambda: glob.glob(self.gw.path("PRIVATE", "SMPPData", "ActiveUsers", "*-T-kuser.FLG")),
                         timeout=60, what="Kannel bound")
        query = urllib.parse.urlencode({"username": "u", "password": "p", "from": "4477", "to": "447700900123",
                                        "text": "hello"})
        end = time.time() + 30
        while time.time() < end:
            reply = subprocess.run(["curl", "-s", "http://127.0.0.1:%d/cgi-bin/sendsms?%s" % (sendsms, query)],
                                   capture_output=True, text=True).stdout
            if "Accepted" in reply or "Sent" in reply:
                break
            time.sleep(0.5)
        self.gw.wait_for(lambda: glob.glob(self.gw.path("Q", "kuser*", "**", "*.req"), recursive=True),
                         timeout=30, what="queue file from Kannel")
        path = glob.glob(self.gw.path("Q", "kuser*", "**", "*.req"), recursive=True)[0]
        fields = dict(line.split("=", 1) for line in read(path).split("\r\n") if "=" in line)
        self.assertEqual((fields["Data"], fields["SubmitUser"], fields["PhoneNumber"]),
                         ("hello", "kuser", "447700900123"))
        d = self.gw.path("USERS", "kuser", "Q")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, ".~K1.req"), "w", newline="") as f:
            f.write("[SMS]\r\nSender=447700900555\r\nPhoneNumber=1234\r\nData=ping kannel\r\nBinary=0\r\n")
        os.rename(os.path.join(d, ".~K1.req"), os.path.join(d, "K1.req"))
        hit = self.hits.get(timeout=60)
        q = urllib.parse.parse_qs(urllib.parse.urlparse(hit).query)
        self.assertEqual((q["from"][0], q["text"][0]), ("447700900555", "ping kannel"))
        self.gw.wait_for(lambda: not os.path.exists(os.path.join(d, "K1.req")), what="delivered file removed")


@unittest.skipUnless(shutil.which("bearerbox") and shutil.which("smsbox"), "Debian kannel is not installed")
class KannelReceiptThroughSmppSmsc(unittest.TestCase):
    """Kannel bound to the SMPP server with dlr-mask=31 sends a message that
    leaves over an SMPP SMSC (npm "smpp") answering with a receipt: Kannel
    matches the final report to the message it sent."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-kannel-dlr-")
        self.procs = []
        self.smsc = SmscPeer(json.dumps({"receipts": True}))
        self.port = free_port()
        conn = "SMPP - 127.0.0.1:%d" % self.smsc.port
        self.gw = Gateway("[KORVEL]\nSMPPPort=%d\nModem1=%s\nInitRetryDelayMax=1\n[%s]\nKeepAlive=0\n"
                          % (self.port, conn, conn))
        r = self.gw.run_tool("vantrel-accounts", "add", "kuser", "--password", "kpass", "--smpp", "--receive")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.gateway = self.gw.launch()
        self.hits = queue.Queue()
        hits = self.hits

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.put(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.web = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.web.serve_forever, daemon=True).start()

    def tearDown(self):
        end_processes(self.procs)
        self.web.shutdown()
        self.web.server_close()
        stop_checked(self, self.gateway)
        self.smsc.close()
        self.gw.cleanup()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_final_report_matches_the_message_kannel_sent(self):
        admin, box, sendsms = free_port(), free_port(), free_port()
        conf = os.path.join(self.dir, "kannel.conf")
        with open(conf, "w") as f:
            f.write("group = core\nadmin-port = %d\nadmin-password = x\nsmsbox-port = %d\n"
                    "box-allow-ip = 127.0.0.1\nlog-file = %s/bearerbox.log\nlog-level = 0\n"
                    "access-log = %s/access.log\ndlr-storage = internal\n\n"
                    "group = smsc\nsmsc = smpp\nsmsc-id = gw\nhost = 127.0.0.1\nport = %d\n"
                    "transceiver-mode = true\nsmsc-username = kuser\nsmsc-password = kpass\n"
                    "system-type = \"\"\nenquire-link-interval = 30\n\n"
                    "group = smsbox\nbearerbox-host = 127.0.0.1\nsendsms-port = %d\n"
                    "log-file = %s/smsbox.log\nlog-level = 0\n\n"
                    "group = sendsms-user\nusername = u\npassword = p\n\n"
                    "group = sms-service\nkeyword = default\ntext = none\nomit-empty = true\n"
                    % (admin, box, self.dir, self.dir, self.port, sendsms, self.dir))
        for prog in ("bearerbox", "smsbox"):
            out = open(os.path.join(self.dir, prog + ".out"), "w")
            self.procs.append(subprocess.Popen([prog, conf], stdout=out, stderr=out))
            out.close()
            time.sleep(1)
        self.gw.wait_for(lambda: glob.glob(self.gw.path("PRIVATE", "SMPPData", "ActiveUsers", "*-T-kuser.FLG")),
                         timeout=60, what="Kannel bound")
        self.smsc.wait("bind", timeout=60)
        dlr = "http://127.0.0.1:%d/dlr?type=%%d&id=%%F" % self.web.server_address[1]
        query = urllib.parse.urlencode({"username": "u", "password": "p", "from": "4477", "to": "447700900123",
                                        "text": "track me", "dlr-mask": "31", "dlr-url": dlr})
        end = time.time() + 30
        while time.time() < end:
            reply = subprocess.run(["curl", "-s", "http://127.0.0.1:%d/cgi-bin/sendsms?%s" % (sendsms, query)],
                                   capture_output=True, text=True).stdout
            if "Accepted" in reply or "Sent" in reply:
                break
            time.sleep(0.5)
        types = []
        while 1 not in types:
            hit = self.hits.get(timeout=90)
            q = urllib.parse.parse_qs(urllib.parse.urlparse(hit).query)
            types.append(int(q["type"][0]))
        self.assertIn(1, types, "a final report (delivered) reached Kannel's dlr-url")
        log = read(os.path.join(self.dir, "bearerbox.log"))
        self.assertNotIn("could not find message", log)
        self.assertIn("DLR", read(os.path.join(self.dir, "access.log")))


if __name__ == "__main__":
    require_smpp_peer()
    unittest.main()
