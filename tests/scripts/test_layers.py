"""The layers hold: a wrong-way include stops the layer check with a clear
message, and the test programs of the low layers link nothing from above
(tests/util no object of core, tests/core_only none of routing,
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
    core/, gateway/, mmsc/, platform/ and tools/."""
    os.makedirs(os.path.join(dest, "cmake"))
    shutil.copy(os.path.join(SRC, "cmake", "check_layers.cmake"), os.path.join(dest, "cmake"))
    for top in ("core", "gateway", "mmsc", "platform", "tools"):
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


def has_library(name):
    return bool(glob.glob(os.path.join(BUILD, "**", "lib%s.a" % name), recursive=True))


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

        bad = os.path.join(self.tree, "core", "queue_file.cpp")
        with open(bad) as f:
            text = f.read()
        with open(bad, "w") as f:
            f.write('#include "gateway/delivery/queue_scan.h"\n' + text)
        r = check_layers(self.tree)
        self.assertNotEqual(r.returncode, 0)
        message = " ".join(r.stderr.split())  # cmake wraps long lines
        self.assertIn("Layer check failed", message)
        self.assertIn('core/queue_file.cpp: #include "gateway/delivery/queue_scan.h"', message)
        self.assertIn("the core layer may include only from", message)
        self.assertIn("docs/ARCHITECTURE.md", message)

    def test_util_including_core_fails(self):
        bad = os.path.join(self.tree, "core", "util", "base64.cpp")
        with open(bad, "a") as f:
            f.write('#include "gateway/settings/settings.h"\n')
        r = check_layers(self.tree)
        self.assertNotEqual(r.returncode, 0)
        message = " ".join(r.stderr.split())
        self.assertIn('core/util/base64.cpp: #include "gateway/settings/settings.h"', message)


# A small tree in the shape of the real one: every file includes what its
# room may include, so the check passes on it as it stands.
FIXTURE = {
    "core/util/strutil.h": [],
    "core/queue_file.cpp": ["core/util/strutil.h"],
    "core/wap/wsp_headers.cpp": ["core/queue_file.h"],
    "gateway/settings/gateway_settings.cpp": ["core/queue_file.h"],
    "gateway/routing/routing_db.cpp": ["gateway/settings/gateway_settings.h"],
    "gateway/web/web_auth.cpp": ["gateway/settings/gateway_settings.h", "gateway/routing/routing_db.h"],
    "gateway/inbound/smpp/smpp_session.cpp": ["gateway/settings/gateway_settings.h"],
    "gateway/admin/admin_login.cpp": ["gateway/web/web_auth.h", "gateway/settings/gateway_settings.h"],
    "mmsc/core/mmsc_settings.cpp": ["core/queue_file.h", "core/util/strutil.h"],
    "mmsc/accounting/quota.cpp": ["mmsc/core/mmsc_settings.h"],
    "mmsc/routing/recipients.cpp": ["mmsc/accounting/quota.h"],
    "mmsc/store/store.cpp": ["mmsc/routing/recipients.h"],
    "mmsc/adapt/adapt.cpp": ["mmsc/store/store.h"],
    "mmsc/delivery/deliver.cpp": ["mmsc/adapt/adapt.h", "mmsc/core/mmsc_settings.h"],
    "mmsc/web/mm1.cpp": ["mmsc/delivery/deliver.h", "core/wap/wsp_headers.h"],
    "mmsc/mail/smtp_server.cpp": ["mmsc/delivery/deliver.h"],
    "mmsc/vasp/route_thread.cpp": ["mmsc/delivery/deliver.h", "mmsc/core/mmsc_settings.h"],
    "mmsc/main/mmscmain.cpp": ["mmsc/web/mm1.h", "mmsc/mail/smtp_server.h", "mmsc/vasp/route_thread.h"],
    "gateway/main/gwmain.cpp": ["gateway/admin/admin_login.h", "core/queue_file.h"],
    "platform/base/osfile.cpp": [],
    "tools/bench.cpp": ["gateway/main/gwmain.h", "mmsc/main/mmscmain.h", "core/queue_file.h", "tools/bench.h"],
}

# (file, include) each of which alone must stop the check.
WRONG_WAY = [
    ("core/queue_file.cpp", "gateway/settings/gateway_settings.h"),
    ("core/wap/wsp_headers.cpp", "gateway/settings/gateway_settings.h"),
    ("gateway/settings/gateway_settings.cpp", "gateway/routing/routing_db.h"),
    ("mmsc/web/mm1.cpp", "mmsc/mail/smtp_server.h"),
    ("mmsc/mail/smtp_server.cpp", "mmsc/vasp/route_thread.h"),
    ("mmsc/vasp/route_thread.cpp", "mmsc/web/mm1.h"),
    ("mmsc/core/mmsc_settings.cpp", "gateway/web/web_auth.h"),
    ("mmsc/core/mmsc_settings.cpp", "gateway/settings/gateway_settings.h"),
    ("mmsc/core/mmsc_settings.cpp", "mmsc/accounting/quota.h"),
    ("mmsc/store/store.cpp", "mmsc/adapt/adapt.h"),
    ("mmsc/delivery/deliver.cpp", "gateway/wap/ota_push.h"),
    ("mmsc/main/mmscmain.cpp", "gateway/delivery/queue_scan.h"),
    ("mmsc/other/helper.cpp", "mmsc/core/mmsc_settings.h"),
    # The shared core stands on platform/ alone: never on either program,
    # and its pure helpers never on the rest of it.
    ("core/queue_file.cpp", "mmsc/core/mmsc_settings.h"),
    ("core/wap/wsp_headers.cpp", "gateway/main/gwmain.h"),
    ("core/util/strutil.h", "core/queue_file.h"),
    ("core/util/strutil.h", "gateway/settings/gateway_settings.h"),
    # The two programs never include each other.
    ("gateway/main/gwmain.cpp", "mmsc/main/mmscmain.h"),
    ("gateway/settings/gateway_settings.cpp", "mmsc/core/mmsc_settings.h"),
    ("mmsc/web/mm1.cpp", "gateway/web/web_auth.h"),
    # platform/ is the bottom: nothing above it, and no tool.
    ("platform/base/osfile.cpp", "core/util/strutil.h"),
    ("gateway/admin/admin_login.cpp", "tools/bench.h"),
]


def write_fixture(tree, extra=None):
    os.makedirs(os.path.join(tree, "cmake"))
    shutil.copy(os.path.join(SRC, "cmake", "check_layers.cmake"), os.path.join(tree, "cmake"))
    files = {name: list(incs) for name, incs in FIXTURE.items()}
    if extra:
        files.setdefault(extra[0], []).append(extra[1])
    for name, incs in files.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("".join('#include "%s"\n' % inc for inc in incs) + "int x;\n")


class LayerRulesTest(unittest.TestCase):
    """The rooms' rows on a fixture tree: the shared core never sees the
    gateway's settings room, mmsc's rooms include only downwards and never
    a gateway-only room, and web, mail and vasp stay apart."""

    def run_check(self, extra=None):
        tree = tempfile.mkdtemp(prefix="vantrel-layer-rules-")
        self.addCleanup(shutil.rmtree, tree, True)
        write_fixture(tree, extra)
        return check_layers(tree)

    def test_the_clean_fixture_passes(self):
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_each_wrong_way_include_fails(self):
        for name, include in WRONG_WAY:
            with self.subTest(file=name, include=include):
                r = self.run_check((name, include))
                self.assertNotEqual(r.returncode, 0)
                message = " ".join(r.stderr.split())
                self.assertIn('%s: #include "%s"' % (name, include), message)
                # Only the added line is named.
                self.assertEqual(message.count("#include"), 1, message)


class LinkedObjectsTest(unittest.TestCase):
    def assert_links_nothing_of(self, program, libraries):
        linked = strong_symbols(os.path.join(BIN, program))
        for lib in libraries:
            pulled = sorted(linked & strong_symbols(library(lib)))
            self.assertEqual(pulled, [], "%s links objects of %s" % (program, lib))

    def test_util_tests_link_no_object_of_core(self):
        self.assert_links_nothing_of("test_util", ["vcore", "gw_routing", "gw_delivery", "gw_web", "gw_main"])

    def test_core_only_program_links_no_routing_delivery_web_or_main(self):
        self.assert_links_nothing_of("test_core_only", ["gw_routing", "gw_delivery", "gw_web", "gw_main"])

    def test_mmsc_links_no_gateway_only_library(self):
        gateway_only = ["gw_settings", "gw_routing", "gw_delivery", "gw_web", "gw_wap", "gw_inbound", "gw_admin",
                        "gw_main"]
        self.assert_links_nothing_of("mmsc", [lib for lib in gateway_only if has_library(lib)])

    def test_the_check_sees_a_linked_library(self):
        # The same measure finds core in a program that does link it.
        linked = strong_symbols(os.path.join(BIN, "test_core_only"))
        self.assertTrue(linked & strong_symbols(library("vcore")))


if __name__ == "__main__":
    unittest.main()
