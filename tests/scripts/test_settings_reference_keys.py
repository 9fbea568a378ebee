"""docs/settings.md lists every key the code reads, and no key the code no
longer reads. The keys read are found in the sources: the entries of the
key tables, the calls of the INI readers and of their small wrappers with
a literal key, numbered keys made with "%u", and key constants. A key the
reference lacks must go into a key table or into
tools/settings_other_keys.h; the reference is then made again with
build/bin/settings-reference > docs/settings.md."""
import glob
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import SRC  # noqa: E402

KEY = r'"([A-Za-z0-9_]+)"'
# Readers whose key is the second argument (after the section or the
# connection), and wrappers that take the key first.
SECOND = ("SMSIniGetProfileString", "ReadSMSIniText", "MMSCIniGetProfileString", "SharedVolumeIniGetProfileString",
          "MMSCSectionValue",
          "GetConnectionSetting", "GetConnectionKey", "ConnectionValue", "Setting", "IsRejectErrorCode",
          "SectionValue")
FIRST = ("KorvelSwitch", "KorvelText", "KorvelValue", "Korvel", "ReadSwitch", "MMSCValue", "MMSCFolder", "MMSCText",
         "RetainDays")
PATTERNS = [
    re.compile(r"\b(?:%s)\(\s*(?:[^,;()]|\([^()]*\))*,\s*%s" % ("|".join(SECOND), KEY)),
    re.compile(r"\b(?:%s)\(\s*%s" % ("|".join(FIRST), KEY)),
    # Key table entries: {"Key", AT(...), GW_KEY_FIELD(...), GW_KEY_PAIR(...)
    re.compile(r"\{\s*%s,\s*(?:AT|GW_KEY_\w+)\(" % KEY),
    # A block's own reader of its section: in.Get("SMPPVersion", ...)
    re.compile(r"\bin\.(?:Get|Text|Switch|Number)\(\s*%s" % KEY),
    # Key constants: constexpr const char* kPasswordKey = "LocalSystemPassword";
    re.compile(r"\bk\w*Key\w*\s*=\s*%s" % KEY),
    # What a listener reads: its port key.
    re.compile(r"\bportKey\b.*?%s" % KEY),
]
# Numbered keys: made with "%u", or by the helpers that add the number.
NUMBERED = [re.compile(r'"([A-Za-z]+)%u"'), re.compile(r"\bPatternKey\(\s*" + KEY),
            re.compile(r"\bLoadAddressList\(\s*\w+,\s*" + KEY)]
# Literals the patterns meet that are not keys.
NOT_KEYS = {"KORVEL", "MMSC", "Yes", "No"}


def keys_read():
    """{key: first place it is read}, numbered keys as "Name<n>"."""
    found = {}
    paths = glob.glob(os.path.join(SRC, "core", "**", "*.cpp"), recursive=True)
    paths += glob.glob(os.path.join(SRC, "gateway", "**", "*.cpp"), recursive=True)
    paths += glob.glob(os.path.join(SRC, "mmsc", "**", "*.cpp"), recursive=True)
    paths += glob.glob(os.path.join(SRC, "platform", "**", "*.cpp"), recursive=True)
    # Key tables both programs share are declared in a header.
    paths += glob.glob(os.path.join(SRC, "core", "*_keys.h"))
    for path in sorted(paths):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        place = os.path.relpath(path, SRC)
        for pattern in PATTERNS:
            for m in pattern.finditer(text):
                if m.group(1) not in NOT_KEYS:
                    found.setdefault(m.group(1), place)
        for pattern in NUMBERED:
            for m in pattern.finditer(text):
                found.setdefault(m.group(1) + "<n>", place)
    return found


def keys_documented():
    with open(os.path.join(SRC, "docs", "settings.md"), encoding="utf-8") as f:
        return set(re.findall(r"^\| `([^`]+)` \|", f.read(), re.M))


def covered(key, documented):
    """A key is covered by its own row, or "Name1" by "Name<n>"."""
    if key in documented:
        return True
    m = re.fullmatch(r"(\D+)\d+", key)
    return bool(m) and m.group(1) + "<n>" in documented


class SettingsReferenceKeysTest(unittest.TestCase):
    maxDiff = None

    def test_every_key_read_is_documented(self):
        read = keys_read()
        self.assertGreater(len(read), 150, "the source scan found too few keys: its patterns are out of date")
        documented = keys_documented()
        missing = sorted("%s (%s)" % (k, place) for k, place in read.items() if not covered(k, documented))
        self.assertEqual(missing, [], "keys the code reads that docs/settings.md does not list; add them to a key "
                         "table or tools/settings_other_keys.h and run build/bin/settings-reference > "
                         "docs/settings.md")

    def test_every_key_documented_is_read(self):
        read = keys_read()
        numbered = {re.sub(r"\d+$", "<n>", k) for k in read}
        # "ParseSuccess" is also the first of the numbered "ParseSuccess<n>".
        stale = sorted(k for k in keys_documented()
                       if not k.startswith("<") and k not in read and k not in numbered and k + "<n>" not in read)
        self.assertEqual(stale, [], "keys docs/settings.md lists that no code reads")


if __name__ == "__main__":
    unittest.main()
