// The declarative key tables: loading each type with its default and rule,
// the reload diff, the masked dump and the reference, on a record of their
// own and on the settings block.
#include "core/key_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "gateway/settings/settings.h"
#include "tests/common/gateway_home.h"

namespace {

struct Block {
  int32_t flag;
  int32_t zero;
  int32_t below;
  int32_t mega;
  int32_t blank;
  int32_t count;
  uint16_t seg;
  uint16_t dcs;
  char name[8];
  char header[16];
  char prefix[16];
  char url[40];
  char secret[16];
  char smil[100];
  uint32_t portLocal;
  uint32_t portRemote;
  int32_t own;
  int32_t derived;
};

using core::KeyRule;
using core::KeyType;
constexpr core::OnChange U = core::OnChange::Update;
constexpr core::OnChange R = core::OnChange::Reconnect;
#define AT(f) GW_KEY_FIELD(Block, f)
constexpr core::KeySpec kBlockKeys[] = {
    {"Flag", AT(flag), KeyType::Bool, "Yes", KeyRule::None, 0, 0, U, 0},
    {"Zero", AT(zero), KeyType::Num, "", KeyRule::ZeroBecomes, 0, -1, U, 0},
    {"Below", AT(below), KeyType::Num, "", KeyRule::BelowBecomes, 11, 10, U, 0},
    {"Mega", AT(mega), KeyType::Num, "512", KeyRule::MegabytesToBytes, 0, 0, U, 0},
    {"Blank", AT(blank), KeyType::Num, "7", KeyRule::EmptyIsDefault, 0, 0, R, 0},
    {"Count", AT(count), KeyType::Num, "", KeyRule::NoDigitsBecomes, 0, 1, R, 0},
    {"Seg", AT(seg), KeyType::Num16, "160", KeyRule::BelowBecomes, 40, 160, U, 0},
    {"DCS", AT(dcs), KeyType::Hex16, "", KeyRule::None, 0, 0xF5, U, 0},
    {"Name", AT(name), KeyType::Text, "none", KeyRule::None, 0, 0, R, 0},
    {"Header", AT(header), KeyType::Text, "", KeyRule::UnescapeCRLF, 0, 0, U, 0},
    {"Prefix", AT(prefix), KeyType::Text, "", KeyRule::FileNamePart, 0, 0, U, 0},
    {"Url", AT(url), KeyType::Text, "", KeyRule::None, 0, 0, U, 1},
    {"Secret", AT(secret), KeyType::Secret, "", KeyRule::None, 0, 0, R, 0},
    {"Smil", AT(smil), KeyType::SmilTag, "3s", KeyRule::None, 0, 0, U, 0},
    {"Port", GW_KEY_PAIR(Block, portLocal), KeyType::PortPair, "", KeyRule::None, 0, 0, R, 0},
    {"Own", AT(own), KeyType::Num, "5", KeyRule::Own, 0, 0, U, 0},
    {nullptr, AT(derived), KeyType::Num, nullptr, KeyRule::None, 0, 0, U, 0},
};
#undef AT
static_assert(gw::KeyTableFits(kBlockKeys, std::size(kBlockKeys)));
constexpr const char* kSources[] = {"section", "elsewhere"};
constexpr core::KeyTable kBlock = {"Test block", "About the block.", kBlockKeys, std::size(kBlockKeys), kSources};

using Values = std::map<std::string, std::string>;

const core::KeySpec& Entry(const char* key) {
  for (const core::KeySpec& e : kBlockKeys)
    if (e.key && std::strcmp(e.key, key) == 0) return e;
  ADD_FAILURE() << "no entry " << key;
  return kBlockKeys[0];
}

class KeyTableTest : public GatewayHomeTest {
 protected:
  KeyTableTest() : GatewayHomeTest("keytable") {}

  // A block loaded from values (a key not in values is absent), starting
  // from a record the loader must overwrite or leave alone.
  static Block Load(const Values& values) {
    Block b;
    std::memset(&b, 0x5A, sizeof b);
    b.own = 42;
    b.derived = 99;
    core::LoadKeys(kBlock, &b, [&values](const core::KeySpec& e, const char* def) {
      auto it = values.find(e.key);
      return it == values.end() ? std::string(def ? def : "") : it->second;
    });
    return b;
  }
};

TEST_F(KeyTableTest, LoadsEveryTypeWithItsDefaultAndRule) {
  struct Case {
    const char* key;
    const char* value;  // null: the key is absent
    const char* stored;
  };
  const Case cases[] = {
      {"Flag", nullptr, "1"},
      {"Flag", "no", "0"},
      {"Flag", "On", "1"},
      {"Zero", nullptr, "-1"},
      {"Zero", "0", "-1"},
      {"Zero", "25", "25"},
      // Not wholly a number: the default, whatever the leading digits say.
      {"Zero", "12x", "-1"},
      {"Zero", "0x10", "-1"},
      {"Zero", " 12 ", "12"},
      {"Blank", "3x", "7"},
      {"Seg", "100x", "160"},
      {"Below", "5", "10"},
      {"Below", "11", "11"},
      {"Mega", nullptr, "536870912"},
      {"Mega", "0", "0"},
      {"Mega", "-3", "0"},
      {"Mega", "5000", "2147483647"},
      {"Blank", nullptr, "7"},
      {"Blank", "", "7"},
      {"Blank", "3", "3"},
      {"Count", nullptr, "1"},
      {"Count", "x", "1"},
      {"Count", "-2", "1"},
      {"Count", " 0", "0"},
      {"Count", "4", "4"},
      {"Seg", nullptr, "160"},
      {"Seg", "39", "160"},
      {"Seg", "70000", "65535"},
      {"DCS", nullptr, "245"},
      {"DCS", "1fz", "31"},
      {"DCS", "f", "15"},
      {"DCS", "z1", "245"},
      {"Name", nullptr, "none"},
      {"Name", "much too long", "much to"},
      {"Header", "a\\r\\nb", "a\r\nb"},
      {"Header", "0123456789abcd\\n", "0123456789abcd\\"},  // cut before the escape is read
      {"Prefix", "../x/y.z", "xyz"},
      {"Secret", "Pw", "Pw"},
      {"Smil", nullptr, "<par dur=\"3s\">"},
      {"Smil", "8s", "<par dur=\"8s\">"},
      {"Port", "2775:2776", "2775:2776"},
      {"Port", "2775", "2775"},
      {"Port", "", "0"},
      {"Own", "9", "42"},  // the block's own code reads it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(absent)"));
    Values values;
    if (c.value) values[c.key] = c.value;
    Block b = Load(values);
    EXPECT_EQ(core::KeyValueText(Entry(c.key), &b), c.stored);
    EXPECT_EQ(b.derived, 99) << "derived fields are the block's own";
  }
  std::string events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  EXPECT_NE(events.find("Prefix \"../x/y.z\" may not hold a folder part or \"..\": using \"xyz\""), std::string::npos)
      << events;
}

TEST_F(KeyTableTest, DiffNamesExactlyTheChangedKeys) {
  struct Case {
    Values before, after;
    std::vector<std::string> changed;
  };
  const Values base = {{"Name", "alpha"}, {"Secret", "pw"}, {"Port", "1:2"}, {"Count", "2"}};
  auto with = [&base](const char* key, const char* value) {
    Values v = base;
    v[key] = value;
    return v;
  };
  const Case cases[] = {
      {base, base, {}},
      {base, with("Name", "ALPHA"), {}},  // texts ignore case
      {base, with("Secret", "PW"), {"Secret"}},  // secrets do not
      {base, with("Port", "1:3"), {"Port"}},
      {base, with("Count", "x"), {"Count"}},
      {base, with("Blank", ""), {}},  // blank is the default
      {base, with("Own", "8"), {}},   // not read by the loader
  };
  for (const Case& c : cases) {
    Block a = Load(c.before), b = Load(c.after);
    EXPECT_EQ(core::ChangedKeyNames(kBlock, &a, &b), c.changed);
  }
  Block a = Load(base), b = Load(base);
  b.derived = 5;
  ASSERT_EQ(core::DiffKeys(kBlock, &a, &b).size(), 1u) << "a derived field counts";
  EXPECT_TRUE(core::ChangedKeyNames(kBlock, &a, &b).empty()) << "but has no key to name";
}

TEST_F(KeyTableTest, DumpNeverShowsSecretsInClear) {
  struct Case {
    const char* key;
    const char* value;
    const char* line;
    const char* hidden;  // never in the dump
  };
  const Case cases[] = {
      {"Secret", "hunter2", "Secret=********", "hunter2"},
      {"Secret", "", "Secret=", nullptr},
      {"Url", "http://user:pw@acct.test/x", "Url=http://********@acct.test/x", "user:pw"},
      {"Url", "https://tok@acct.test", "Url=https://********@acct.test", "tok"},
      {"Url", "http://acct.test/a@b", "Url=http://acct.test/a@b", nullptr},
      {"Url", "mail@example.test", "Url=mail@example.test", nullptr},
      {"Port", "10:20", "Port=10:20", nullptr},
      {"Own", "1", "Own=42", nullptr},
  };
  for (const Case& c : cases) {
    Block b = Load({{c.key, c.value}});
    std::string dump = core::DumpKeys(kBlock, &b);
    EXPECT_NE(dump.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << dump;
    if (c.hidden) {
      EXPECT_EQ(dump.find(c.hidden), std::string::npos) << dump;
    }
  }
  Block b = Load({});
  std::string dump = core::DumpKeys(kBlock, &b);
  EXPECT_EQ(dump.rfind("Flag=1\r\nZero=-1\r\n", 0), 0u) << dump;
  EXPECT_EQ(dump.find("=99"), std::string::npos) << "derived fields are not listed";
}

TEST_F(KeyTableTest, ReferenceRowsSayTypeDefaultRuleAndReloadEffect) {
  std::string md = core::KeyReferenceMarkdown(kBlock);
  EXPECT_EQ(md.rfind("## Test block\n\nAbout the block.\n\n| Key |", 0), 0u) << md;
  EXPECT_NE(md.find("| `Below` | section | number |  | below 11 means 10 | taken |\n"), std::string::npos) << md;
  EXPECT_NE(md.find("| `Name` | section | text, up to 7 characters | `none` |  | reconnects |\n"), std::string::npos);
  EXPECT_NE(md.find("| `DCS` | section | two hexadecimal digits | `F5` |"), std::string::npos);
  EXPECT_NE(md.find("| `Url` | elsewhere |"), std::string::npos);
  EXPECT_EQ(md.find("derived"), std::string::npos);
}

class SettingsTableTest : public GatewayHomeTest {
 protected:
  SettingsTableTest() : GatewayHomeTest("keytable") {}
};

TEST_F(SettingsTableTest, ChangedSettingsNamesTheKeysOfAReload) {
  Ini("[KORVEL]\nMaxQDirEntries=500\nSMSAccountingURL=http://a/\n");
  auto before = gw::ReadGatewaySettings();
  EXPECT_TRUE(gw::ChangedSettings(*before, *gw::ReadGatewaySettings()).empty());
  Ini("[KORVEL]\nMaxQDirEntries=700\nSMSAccountingURL=HTTP://A/\nUseQCache=Yes\n");
  auto after = gw::ReadGatewaySettings();
  EXPECT_EQ(gw::ChangedSettings(*before, *after), (std::vector<std::string>{"UseQCache", "MaxQDirEntries"}));
  std::string dump = gw::DumpGatewaySettings(*after);
  EXPECT_EQ(dump.rfind("Debug=0\r\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("\r\nMaxQDirEntries=700\r\n"), std::string::npos);
  EXPECT_NE(dump.find("\r\nSSLRedirect=0\r\n"), std::string::npos);
}

}  // namespace
