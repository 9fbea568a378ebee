"""queue-fs-bench in its smallest runs: each mode publishes, picks up and
unlinks every file, and the program works in a folder of its own inside
--dir, removed at the end, leaving --dir itself as it was."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN  # noqa: E402

PROGRAM = os.path.join(BIN, "queue-fs-bench")


class QueueFsBenchTest(unittest.TestCase):
    def run_bench(self, *args):
        return subprocess.run([PROGRAM] + list(args), capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def test_smallest_runs_count_every_file_and_leave_dir_as_it_was(self):
        cases = [
            (["--folders", "3"], ["200 unlinked", "3 folders made up front"]),
            (["--folders", "3", "--cold", "--producers", "4"], ["200 unlinked", "made on first use"]),
            (["--aged", "0", "--unlink-threads", "1,4"],
             ["200 files unlinked by 1 thread", "200 files unlinked by 4 threads"]),
            (["--aged", "1", "--unlink-threads", "2", "--folders", "3", "--cold"],
             ["aged 1 s: 200 files unlinked by 2 threads"]),
        ]
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "keep.txt"), "w") as f:
                f.write("mine")
            for args, expected in cases:
                with self.subTest(args=args):
                    r = self.run_bench("--n", "200", "--dir", d, *args)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertIn("files/s", r.stdout)
                    for text in expected:
                        self.assertIn(text, r.stdout)
                    self.assertEqual(os.listdir(d), ["keep.txt"])

    def test_bad_options_and_missing_dir_are_refused(self):
        for args in (["--folders", "0"], ["--n"], ["--whatever"]):
            with self.subTest(args=args):
                r = self.run_bench(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("Usage: queue-fs-bench", r.stderr)
        r = self.run_bench("--n", "10", "--dir", "/nonexistent-queue-fs-bench")
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot make a folder in /nonexistent-queue-fs-bench", r.stderr)


if __name__ == "__main__":
    unittest.main()
