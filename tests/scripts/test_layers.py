"""The layers hold: a wrong-way include stops the layer check with a clear
message, and the test programs of the low layers link nothing from above
(tests/util no object of gateway/core, tests/core_only none of routing,
delivery, web or main)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import BIN, SRC  # noqa: E402

BUILD = os.path.dirname(os.path.abspath(BIN))
SOURCES = (".h", ".cpp")


def copy_sources(dest):
    """The layer check's view of the tree: its script and every source of
    gateway/, mmsc/ and platform/."""
    os.makedirs(os.path.join(dest, "cmake"))
    shutil.copy(os.path.join(SRC, "cmake", "check_layers.cmake"), os.path.join(dest, "cmake"))
    for top in ("gateway", "mmsc", "platform"):
        for folder, _, files in os.walk(os.path.join(SRC, top)):
            rel = os.path.relpath(folder, SRC)
            for name in files:
                if name.endswith(SOURCES):
                    os.makedirs(os.path.join(dest, rel), exist_ok=True)
                    shutil.copy(os.path.join(folder, name), os.path.join(dest, rel, name))


def check_layers(tree):
    return subprocess.run(["cmake", "-DSOURCE_DIR=" + tree, "-P", os.path.join(tree, "cmake", "check_layers.cmake")],
                          capture_output=True, text=True, timeout=120)


def strong_symbols(path):
    """Names the file defines for good (text, data, read-only, bss): what
    linking one of its objects brings in. Weak and inline ones are left
    out, since every user has its own copy."""
    out = subprocess.run(["nm", "--defined-only", "-C", path], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "TDRB":
            names.add(parts[2])
    return names


def library(name):
    found = glob.glob(os.path.join(BUILD, "**", "lib%s.a" % name), recursive=True)
    if not found:
        raise AssertionError("lib%s.a not found below %s" % (name, BUILD))
    return found[0]


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="vantrel-layers-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        copy_sources(self.tree)

    def test_the_tree_passes_and_a_core_file_including_delivery_fails(self):
        r = check_layers(self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)

        bad = os.path.join(self.tree, "gateway", "core", "queue_file.cpp")
        with open(bad) as f:
            text = f.read()
        with open(bad, "w") as f:
            f.write('#include "gateway/delivery/queue_scan.h"\n' + text)
        r = check_layers(self.tree)
        self.assertNotEqual(r.returncode, 0)
        message = " ".join(r.stderr.split())  # cmake wraps long lines
        self.assertIn("Layer check failed", message)
        self.assertIn('gateway/core/queue_file.cpp: #include "gateway/delivery/queue_scan.h"', message)
        self.assertIn("the core layer may include only from", message)
        self.assertIn("docs/ARCHITECTURE.md", message)

    def test_util_including_core_fails(self):
        bad = os.path.join(self.tree, "gateway", "core", "util", "base64.cpp")
        with open(bad, "a") as f:
            f.write('#include "gateway/core/settings.h"\n')
        r = check_layers(self.tree)
        self.assertNotEqual(r.returncode, 0)
        message = " ".join(r.stderr.split())
        self.assertIn('gateway/core/util/base64.cpp: #include "gateway/core/settings.h"', message)


class LinkedObjectsTest(unittest.TestCase):
    def assert_links_nothing_of(self, program, libraries):
        linked = strong_symbols(os.path.join(BIN, program))
        for lib in libraries:
            pulled = sorted(linked & strong_symbols(library(lib)))
            self.assertEqual(pulled, [], "%s links objects of %s" % (program, lib))

    def test_util_tests_link_no_object_of_core(self):
        self.assert_links_nothing_of("test_util", ["gw_core", "gw_routing", "gw_delivery", "gw_web", "gw_main"])

    def test_core_only_program_links_no_routing_delivery_web_or_main(self):
        self.assert_links_nothing_of("test_core_only", ["gw_routing", "gw_delivery", "gw_web", "gw_main"])

    def test_the_check_sees_a_linked_library(self):
        # The same measure finds core in a program that does link it.
        linked = strong_symbols(os.path.join(BIN, "test_core_only"))
        self.assertTrue(linked & strong_symbols(library("gw_core")))


if __name__ == "__main__":
    unittest.main()
