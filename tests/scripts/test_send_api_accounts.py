"""Accounts as the send API meets them on a running gateway with web login
and per-user queues: one account spelled in three cases is one account (one
queue folder, one user folder, one quota count); 10,000 accounts written
into the store while the gateway runs are each taken at their first
request; an account deleted while its requests are in flight keeps what was
answered queued once and refuses what comes after, while other accounts go
on being served."""
import datetime
import glob
import http.client
import os
import re
import sqlite3
import struct
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway  # noqa: E402

PASSWORD = "Pw-7x"


class Client:
    """One keep-alive HTTP connection to the gateway's send API."""

    def __init__(self, port, source="127.0.0.1"):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))

    def send(self, user, recipient, password=PASSWORD):
        query = urllib.parse.urlencode({"User": user, "Password": password, "PhoneNumber": recipient,
                                        "Text": "hello " + recipient})
        try:
            self.conn.request("GET", "/?" + query)
            r = self.conn.getresponse()
            body = r.read().decode("utf-8", "replace")
        except (http.client.HTTPException, OSError):
            # A connection the gateway closed after a refusal: once more on
            # a fresh one.
            self.conn.close()
            self.conn.request("GET", "/?" + query)
            r = self.conn.getresponse()
            body = r.read().decode("utf-8", "replace")
        if r.getheader("Connection", "").lower() == "close":
            self.conn.close()
        return r.status, re.findall(r"MessageID=([^,]+), Recipient=", body), body

    def close(self):
        self.conn.close()


class SendApiAccountsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        # Defaults for both limits: each account's own limits from its record
        # then apply (checked on every request).
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\nWebAuth=Yes\nSeparateUserQueues=Yes\nEnableKeepAlive=Yes\n"
                                       "DefaultMsgLimitPerDay=1000\nDefaultMsgLimitPerMonth=100000\n")
        cls.add("alice", "--daily", "5")
        cls.add("dora")
        cls.add("erin")
        cls.proc = cls.gw.launch()
        cls.port = cls.gw.web_port

    @classmethod
    def tearDownClass(cls):
        cls.gw.finish(cls.proc)

    @classmethod
    def add(cls, name, *options):
        r = cls.gw.run_tool("vantrel-accounts", "add", name, "--password", PASSWORD, *options)
        assert r.returncode == 0, r.stderr

    # What the data folder holds.
    def queue_files(self, account=None):
        """Queue file names by their folder below Q/ ("" for Q/ itself)."""
        out = {}
        for p in glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True):
            folder = os.path.relpath(os.path.dirname(p), self.gw.path("Q"))
            folder = "" if folder == "." else folder
            if account is None or folder.lower() == account.lower():
                out.setdefault(folder, []).append(os.path.basename(p))
        return out

    def user_folders(self, account):
        users = self.gw.path("USERS")
        return [n for n in (os.listdir(users) if os.path.isdir(users) else []) if n.lower() == account.lower()]

    def quota_today(self, folder):
        today = datetime.date.today()
        path = self.gw.path("USERS", folder, "%d.QTA" % today.year)
        with open(path, "rb") as f:
            data = f.read()
        slot = today.timetuple().tm_yday - 1
        return struct.unpack_from("<I", data, 4 * slot)[0] if len(data) >= 4 * slot + 4 else 0

    # The tests run in the order of their names: the last one leaves its
    # client address with failed logins, which the login throttle holds.
    def test_1_names_that_differ_only_in_case_are_one_account(self):
        c = Client(self.port)
        answers = [c.send(user, "4470090%04d" % i)
                   for i, user in enumerate(["Alice", "ALICE", "alice", "aLiCe", "Alice"])]
        for status, ids, body in answers:
            self.assertEqual(status, 200, body)
            self.assertEqual(len(ids), 1, body)
        # The sixth message of the day passes the account's limit of five,
        # whichever way the name is spelled.
        for user in ("ALICE", "alice"):
            status, ids, body = c.send(user, "447009009999")
            self.assertEqual(status, 403, body)
            self.assertIn("Account %s:  message quota exceeded.  Account can send no more than 5 messages per day."
                          % user, body)
        c.close()
        sent = sorted(i for _, ids, _ in answers for i in ids)
        queued = self.queue_files("alice")
        self.assertEqual(len(queued), 1, queued)
        self.assertEqual(sorted(next(iter(queued.values()))), sent)
        folders = self.user_folders("alice")
        self.assertEqual(len(folders), 1, folders)
        self.gw.wait_for(lambda: self.quota_today(folders[0]) == 5, timeout=10, what="the quota count of 5")

    def send_all(self, jobs, clients=3):
        """(user, recipient) jobs over a few keep-alive clients; the answers
        in the order of the jobs."""
        answers = [None] * len(jobs)

        def work(k):
            c = Client(self.port)
            for i in range(k, len(jobs), clients):
                answers[i] = c.send(*jobs[i])
            c.close()

        threads = [threading.Thread(target=work, args=(k,)) for k in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return answers

    def test_2_accounts_written_into_the_store_while_running_are_taken_at_once(self):
        # 10,000 accounts straight into the store (SQLite, as the other
        # programs write it), each a copy of one the tool made.
        self.add("u0000000")
        db = sqlite3.connect(self.gw.path("PRIVATE", "SMSUSERS.DB"), timeout=30)
        (template,) = db.execute("SELECT Record FROM SMSUsers WHERE NameKey = 'u0000000'").fetchone()
        names = ["u%07d" % i for i in range(1, 10001)]
        with db:
            db.executemany("INSERT INTO SMSUsers (NameKey, UserName, Record) VALUES (?, ?, ?)",
                           ((n, n, template.replace(b"u0000000", n.encode())) for n in names))
        db.close()
        # Every 50th account's first request, and the last one's.
        sample = names[::50] + names[-1:]
        answers = self.send_all([(n, "447700%06d" % i) for i, n in enumerate(sample)])
        queued = self.queue_files()
        for name, (status, ids, body) in zip(sample, answers):
            self.assertEqual(status, 200, name + ": " + body)
            self.assertEqual(len(ids), 1, body)
            self.assertEqual(queued.get(name), ids, name)

    def test_3_an_account_deleted_with_requests_in_flight(self):
        c = Client(self.port)
        status, _, body = c.send("erin", "447711000000")
        self.assertEqual(status, 200, body)
        results = []  # (started after the delete, status, ids)
        deleted = threading.Event()
        stop = threading.Event()

        # From an address of their own: the refusals after the delete hold it
        # (the login throttle), not the address the other accounts use.
        def client(k):
            own = Client(self.port, "127.0.0.3")
            n = 0
            while not stop.is_set():
                after = deleted.is_set()
                status, ids, _ = own.send("dora", "4478%02d%06d" % (k, n))
                results.append((after, status, ids))
                n += 1
            own.close()

        threads = [threading.Thread(target=client, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        try:
            self.gw.wait_for(lambda: len(results) >= 40, timeout=30, what="40 answers for dora")
            r = self.gw.run_tool("vantrel-accounts", "delete", "dora")
            self.assertEqual(r.returncode, 0, r.stderr)
            deleted.set()
            self.gw.wait_for(lambda: sum(1 for a, _, _ in results if a) >= 20, timeout=30,
                             what="20 answers after the delete")
        finally:
            stop.set()
            for t in threads:
                t.join()
        before = [(s, ids) for a, s, ids in results if not a]
        after = [s for a, s, _ in results if a]
        self.assertGreater(sum(1 for s, _ in before if s == 200), 0)
        self.assertTrue(all(s in (200, 401) for s, _ in before), before)
        self.assertEqual(set(after), {401})
        # What was answered is queued, once; nothing else is.
        answered = sorted(i for s, ids in before if s == 200 for i in ids)
        self.assertEqual(len(answered), len(set(answered)))
        self.assertEqual(sorted(self.queue_files("dora").get("dora", [])), answered)
        # The gateway goes on serving the other accounts.
        self.assertIsNone(self.proc.poll())
        status, ids, body = c.send("erin", "447711000001")
        self.assertEqual(status, 200, body)
        self.assertEqual(len(ids), 1, body)
        c.close()


if __name__ == "__main__":
    unittest.main()
