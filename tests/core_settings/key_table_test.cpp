// The declarative key tables: loading with defaults and rules, the reload
// diff and the dump, on a record of their own and on the settings block.
#include "gateway/core/key_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "gateway/core/settings.h"
#include "tests/common/gateway_home.h"

namespace {

struct Block {
  int32_t flag;
  int32_t count;
  uint16_t dcs;
  char name[8];
  char secret[16];
  int32_t derived;
};

#define AT(f) GW_KEY_FIELD(Block, f)
constexpr gw::KeySpec kBlockKeys[] = {
    {"Flag", AT(flag), gw::KeyType::Bool, "Yes", gw::KeyRule::None, 0, 0, gw::OnChange::Update, 0},
    {"Count", AT(count), gw::KeyType::Num, "7", gw::KeyRule::EmptyIsDefault, 0, 0, gw::OnChange::Reconnect, 0},
    {"DCS", AT(dcs), gw::KeyType::Hex16, "", gw::KeyRule::None, 0, 0xF5, gw::OnChange::Update, 0},
    {"Name", AT(name), gw::KeyType::Text, "none", gw::KeyRule::None, 0, 0, gw::OnChange::Reconnect, 0},
    {"Secret", AT(secret), gw::KeyType::Secret, "", gw::KeyRule::None, 0, 0, gw::OnChange::Reconnect, 0},
    {nullptr, AT(derived), gw::KeyType::Num, nullptr, gw::KeyRule::None, 0, 0, gw::OnChange::Update, 0},
};
#undef AT
static_assert(gw::KeyTableFits(kBlockKeys, std::size(kBlockKeys)));

Block LoadFrom(const std::map<std::string, std::string>& values) {
  Block b;
  std::memset(&b, 0x5A, sizeof b);
  b.derived = 99;
  gw::LoadKeys(kBlockKeys, &b, [&values](const gw::KeySpec& e, const char* def) {
    auto it = values.find(e.key);
    return it == values.end() ? std::string(def ? def : "") : it->second;
  });
  return b;
}

std::string Names(const std::vector<const gw::KeySpec*>& entries) {
  std::string out;
  for (const gw::KeySpec* e : entries) out += std::string(e->key ? e->key : "(derived)") + " ";
  return out;
}

TEST(KeyTableTest, LoadsDefaultsRulesAndCuts) {
  Block d = LoadFrom({});
  EXPECT_EQ(d.flag, 1);
  EXPECT_EQ(d.count, 7);
  EXPECT_EQ(d.dcs, 0xF5);
  EXPECT_STREQ(d.name, "none");
  EXPECT_STREQ(d.secret, "");
  EXPECT_EQ(d.derived, 99) << "entries without a key are the block's own";

  Block v = LoadFrom({{"Flag", "no"}, {"Count", ""}, {"DCS", "1fz"}, {"Name", "much too long"}, {"Secret", "Pw"}});
  EXPECT_EQ(v.flag, 0);
  EXPECT_EQ(v.count, 7) << "a blank value counts as the default";
  EXPECT_EQ(v.dcs, 0x1F);
  EXPECT_STREQ(v.name, "much to") << "cut to the field";
  EXPECT_STREQ(v.secret, "Pw");
}

TEST(KeyTableTest, DiffComparesTextsIgnoringCaseAndSecretsExactly) {
  Block a = LoadFrom({{"Name", "alpha"}, {"Secret", "pw"}});
  Block b = LoadFrom({{"Name", "ALPHA"}, {"Secret", "PW"}, {"Count", "8"}});
  b.derived = 5;
  EXPECT_EQ(Names(gw::DiffKeys(kBlockKeys, &a, &b)), "Count Secret (derived) ");
  EXPECT_TRUE(gw::DiffKeys(kBlockKeys, &a, &a).empty());
}

TEST(KeyTableTest, DumpListsKeysInOrderWithSecretsMasked) {
  Block b = LoadFrom({{"Secret", "hunter2"}, {"Name", "x"}});
  EXPECT_EQ(gw::DumpKeys(kBlockKeys, &b), "Flag=1\r\nCount=7\r\nDCS=245\r\nName=x\r\nSecret=********\r\n");
  Block empty = LoadFrom({});
  EXPECT_NE(gw::DumpKeys(kBlockKeys, &empty).find("Secret=\r\n"), std::string::npos);
}

class SettingsTableTest : public GatewayHomeTest {
 protected:
  SettingsTableTest() : GatewayHomeTest("keytable") {}
};

TEST_F(SettingsTableTest, ChangedSettingsNamesTheKeysOfAReload) {
  Ini("[KORVEL]\nMaxQDirEntries=500\nSMSAccountingURL=http://a/\n");
  auto before = gw::ReadGatewaySettings();
  Ini("[KORVEL]\nMaxQDirEntries=700\nSMSAccountingURL=HTTP://A/\nUseQCache=Yes\n");
  auto after = gw::ReadGatewaySettings();
  EXPECT_EQ(gw::ChangedSettings(*before, *after), (std::vector<std::string>{"MaxQDirEntries", "UseQCache"}));
  std::string dump = gw::DumpGatewaySettings(*after);
  EXPECT_EQ(dump.rfind("Debug=0\r\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("\r\nMaxQDirEntries=700\r\n"), std::string::npos);
  EXPECT_NE(dump.find("\r\nSSLRedirect=0\r\n"), std::string::npos);
}

}  // namespace
