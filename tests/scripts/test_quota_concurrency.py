"""Quotas at their edge under concurrency: 16 threads submitting through
the send API for an account with a daily quota of 100, and 8 npm "smpp"
client connections of an account with 200, queue exactly 100 and 200
messages; the rest are refused with the quota's text or 0x58. The
account's own limit applies because both default limits are set; with
DefaultMsgLimitPerDay empty it does not."""
import glob
import os
import sys
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, free_port, require_smpp_peer, stop_checked  # noqa: E402
from test_smpp_server import Esme, THROTTLED  # noqa: E402


class QuotaCase(unittest.TestCase):
    """A gateway with the accounts webq (100 a day) and smppq (200 a day,
    SMPP); DEFAULTS are the [KORVEL] default limits."""
    DEFAULTS = "DefaultMsgLimitPerDay=100000\nDefaultMsgLimitPerMonth=1000000\n"

    def setUp(self):
        self.port = free_port()
        self.gw = Gateway("[KORVEL]\nSMPPPort=%d\nWebAuth=Yes\nSMPPServerMaxConnectionsPerUser=8\n%s" % (self.port, self.DEFAULTS))
        for args in (["webq", "--password", "pw", "--daily", "100"],
                     ["smppq", "--password", "pw", "--smpp", "--daily", "200"]):
            r = self.gw.run_tool("vantrel-accounts", "add", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.proc = self.gw.launch()
        self.esmes = []

    def tearDown(self):
        for e in self.esmes:
            e.close()
        stop_checked(self, self.proc)
        self.gw.cleanup()

    def queued(self, user):
        return [p for p in glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True)
                if ("%s%s%s" % (os.sep, user, os.sep)).lower() in p.lower()]

    def web_burst(self, threads=16, each=10):
        """threads x each single-recipient submits; the replies."""
        replies = []
        lock = threading.Lock()

        def run(t):
            for i in range(each):
                query = urllib.parse.urlencode({"PhoneNumber": "4477009%02d%02d" % (t, i), "Text": "q",
                                                "User": "webq", "Password": "pw"})
                try:
                    with urllib.request.urlopen("http://127.0.0.1:%d/?%s" % (self.gw.web_port, query),
                                                timeout=60) as r:
                        text = r.read().decode("utf-8", "replace")
                except urllib.error.HTTPError as e:
                    text = e.read().decode("utf-8", "replace")
                with lock:
                    replies.append(text)

        workers = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        return replies


class QuotaEdgeTest(QuotaCase):
    def test_send_api_and_smpp_stop_exactly_at_the_quota(self):
        replies = self.web_burst()
        self.assertEqual(sum("MessageID=" in r for r in replies), 100)
        refused = [r for r in replies if "MessageID=" not in r]
        self.assertEqual(len(refused), 60)
        for r in refused:
            self.assertIn("Account webq:  message quota exceeded.  Account can send no more than 100 messages per day.",
                          r)
        self.assertEqual(len(self.queued("webq")), 100)

        require_smpp_peer()
        conns = [Esme({"port": self.port, "system_id": "smppq", "password": "pw"}) for _ in range(8)]
        self.esmes += conns
        for e in conns:
            self.assertEqual(e.wait("bind_resp")["status"], 0)
        statuses = []
        lock = threading.Lock()

        def run(n, e):
            for i in range(40):
                s = e.submit(fields={"destination_addr": "4478%d%03d" % (n, i)}, text="q")["status"]
                with lock:
                    statuses.append(s)

        workers = [threading.Thread(target=run, args=(n, e)) for n, e in enumerate(conns)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        self.assertEqual(statuses.count(0), 200)
        self.assertEqual(statuses.count(THROTTLED), 120)
        self.assertEqual(len(self.queued("smppq")), 200)


class OwnLimitNeedsBothDefaultsTest(QuotaCase):
    """DefaultMsgLimitPerDay empty: the account's own 100 a day is not
    applied, so all 160 are queued."""
    DEFAULTS = "DefaultMsgLimitPerMonth=1000000\n"

    def test_own_limit_is_not_applied(self):
        replies = self.web_burst()
        self.assertEqual(sum("MessageID=" in r for r in replies), 160)
        self.assertEqual(len(self.queued("webq")), 160)


if __name__ == "__main__":
    unittest.main()
