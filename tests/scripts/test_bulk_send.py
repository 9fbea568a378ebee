"""Large recipient lists, scheduled messages, quota refusals and distribution
lists on the running gateway, submitted with curl: 10,000 recipients become
queue files, 10,001 a bulk job that the gateway's bulk threads expand (this
test plays the sender that empties the queue buckets); the delay thread
releases a due scheduled file; a user over quota gets 403 and nothing is
written; a list named as a recipient expands to its members."""
import glob
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, free_port, read, stop  # noqa: E402


def queue_files(folder):
    """Queue files below folder (any depth), skipping names being written."""
    out = []
    for root, _, files in os.walk(folder):
        out += [os.path.join(root, f) for f in files if not f.startswith(".") and f.lower().endswith(".req")]
    return out


class BulkSendTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.gw = Gateway()
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            stop(self.proc)
        self.gw.cleanup()

    def start(self, extra=""):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nWebPort=%d\n%s" % (self.port, extra))
        self.proc = self.gw.launch()

    def send(self, fields, user=None):
        """POSTs the form (fields already URL-encoded) with curl; returns
        (status line, body)."""
        body = self.gw.path("request.txt")
        with open(body, "w") as f:
            f.write("&".join("%s=%s" % kv for kv in fields))
        args = ["curl", "-s", "-i", "--max-time", "240", "--data-binary", "@" + body,
                "http://127.0.0.1:%d/" % self.port]
        if user:
            args[1:1] = ["-u", user]
        r = subprocess.run(args, capture_output=True, timeout=250)
        out = r.stdout.decode("latin-1")
        head, _, rest = out.partition("\r\n\r\n")
        return head.split("\r\n", 1)[0], rest

    def test_ten_thousand_queue_files_and_one_more_makes_a_bulk_job(self):
        self.start()
        q = self.gw.path("Q")
        numbers = ["4477%07d" % i for i in range(10001)]
        status, body = self.send([("PhoneNumber", ",".join(numbers[:10000])), ("Text", "Hello")])
        self.assertIn("200 OK", status)
        self.assertEqual(len(queue_files(q)), 10000)
        self.assertEqual(body.count("MessageID="), 10000)
        self.assertEqual(self.gw.logs("SMSWEB-").count("\n"), 10000)
        shutil.rmtree(q)

        status, body = self.send([("PhoneNumber", ",".join(numbers)), ("Text", "Hello")])
        self.assertIn("200 OK", status)
        ids = set(re.findall(r"MessageID=([^,]+), Recipient=", body))
        self.assertEqual(len(ids), 10001)
        # The threads write the files into buckets; as the sender, take
        # them out so that the throttle lets the next block through.
        sent = {}
        deadline = time.time() + 180
        while len(sent) < 10001 and time.time() < deadline:
            for path in queue_files(q):
                self.assertRegex(os.path.relpath(path, q), r"^####[0-9A-F]{4}/")
                sent[os.path.basename(path)] = read(path)
                os.remove(path)
            time.sleep(0.05)
        self.assertEqual(set(sent), ids)
        recipients = {re.search(r"PhoneNumber=(\d+)\r\n", text).group(1) for text in sent.values()}
        self.assertEqual(recipients, set(numbers))
        self.assertTrue(all(text.startswith("[SMS]\r\n") and "Data=Hello\r\n" in text for text in sent.values()))
        self.gw.wait_for(lambda: not os.listdir(self.gw.path("BULKQ")), what="the finished job removed")
        rc, err = stop(self.proc)
        self.assertEqual(rc, 0, err[-2000:])

    def test_delay_quota_and_distribution_list(self):
        self.gw.run_tool("vantrel-accounts", "add", "dora", "--password", "Pw-1", check=True)
        self.start("WebAuth=Yes\nDefaultMsgLimitPerDay=2\nDefaultMsgLimitPerMonth=100\n")
        q = self.gw.path("Q")
        user = "dora:Pw-1"

        # Over the day's quota: 403 titled with the reason, nothing written.
        status, body = self.send([("PhoneNumber", "111,222,333"), ("Text", "Hi")], user)
        self.assertIn("403 Forbidden", status)
        self.assertIn("message quota exceeded", re.search(r"<TITLE>\r\n(.*)\r\n</TITLE>", body).group(1))
        self.assertEqual(queue_files(q), [])
        self.assertEqual(glob.glob(self.gw.path("LOGS", "SMSWEB-*.LOG")), [])

        # A list of the user named as a recipient gives its members.
        lists = self.gw.path("DLists", "dora")
        os.makedirs(lists)
        with open(os.path.join(lists, "pair.TXT"), "w", newline="") as f:
            f.write("447700900001 - Ann\r\n447700900002 - Bob\r\n")
        status, body = self.send([("PhoneNumber", "pair"), ("Text", "Hi")], user)
        self.assertIn("200 OK", status)
        got = sorted(re.search(r"PhoneNumber=(\d+)", read(p)).group(1) for p in queue_files(q))
        self.assertEqual(got, ["447700900001", "447700900002"])
        for p in queue_files(q):
            os.remove(p)

        # Scheduled: parked under DELAYQ, not in the queue.
        stop(self.proc)
        self.start("WebAuth=Yes\n")
        status, _ = self.send([("PhoneNumber", "444"), ("Text", "Later"), ("DelayUntil", "2099-12-31+23%3A59")], user)
        self.assertIn("200 OK", status)
        parked = queue_files(os.path.join(q, "DELAYQ"))
        self.assertEqual(len(parked), 1)
        self.assertIn("/DELAYQ/20991231/2359/", parked[0])
        # A file whose minute has come is released by the delay thread.
        self.gw.queue(os.path.join("DELAYQ", "20200101", "0000", "RT_-_X_-_"), "DUE.req", ["PhoneNumber=555"])
        self.gw.wait_for(lambda: os.path.exists(os.path.join(q, "RT_-_X_-_", "DUE.req")), timeout=60,
                         what="the due file released")
        self.gw.wait_for(lambda: not os.path.exists(os.path.join(q, "DELAYQ", "20200101")), timeout=60,
                         what="its folders removed")
        self.assertTrue(os.path.exists(parked[0]))
        # A DelayUntil that is no real time is refused.
        status, body = self.send([("PhoneNumber", "444"), ("Text", "x"), ("DelayUntil", "2025-02-30+10%3A00")], user)
        self.assertIn("400", status)
        self.assertIn("Invalid Parameter", body)
        rc, err = stop(self.proc)
        self.assertEqual(rc, 0, err[-2000:])


if __name__ == "__main__":
    unittest.main()
