// IPv4 address texts and patterns, the client allow list built from
// [IPRestrictions], local addresses, restrict-IP lists and the [IPNotify]
// lookup.
#include "core/ip_patterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/reload_lists.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

using namespace gw;

namespace {

// Points the settings at a temporary folder and offers Restrict to swap the address lists in the
// middle of a test.
class IpPatternsTest : public TempHomeTest {
 protected:
  IpPatternsTest() : TempHomeTest("ip") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
  }
  void TearDown() override {
    // The lists belong to the process, not to the fixture, so entries left here would still apply
    // in later tests.
    FreeReloadableLists();
    TempHomeTest::TearDown();
  }
  void Write(const char* name, const std::string& text) { WriteText(home_ + name, text); }
  // Replaces the whole file, so entries from an earlier call are gone. Both lists are loaded again
  // because either may have changed.
  void Restrict(const std::string& lines) {
    Write("KORVEL.INI", "[IPRestrictions]\r\n" + lines);
    LoadAllowedList();
    LoadBlockedList();
  }
};

TEST(IpAddressText, ValidAddresses) {
  // An empty part counts as 0, but the first part must not be 0 or empty, and there must be
  // exactly three dots. Trailing spaces are cut from the caller's text even though leading ones
  // stay.
  struct Case {
    const char* text;
    int valid;
    const char* after;  // the caller's text afterwards
  } cases[] = {
      {"10.0.0.1", 1, "10.0.0.1"},
      {"  192.168.1.20  ", 1, "  192.168.1.20"},
      {"1..2.3", 1, "1..2.3"},
      {"1.2.3.", 1, "1.2.3."},
      {"0.1.2.3", 0, "0.1.2.3"},
      {".1.2.3", 0, ".1.2.3"},
      {"1.2.3", 0, "1.2.3"},
      {"1.2.3.4.5", 0, "1.2.3.4.5"},
      {"1.2.3.256", 0, "1.2.3.256"},
      {"1.2.3.4x", 0, "1.2.3.4x"},
      {"gateway.example", 0, "gateway.example"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    // The check edits its argument, so it needs a writable copy and not the literal.
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.text);
    EXPECT_EQ(IsValidIPAddress(buf), c.valid) << c.text;
    EXPECT_STREQ(buf, c.after) << c.text;
  }
}

TEST(IpAddressText, PatternsParseAndMatch) {
  int f[4];
  // A star is stored as -1 and missing parts as 0, which gives 10, -1, 0, 0 here. The short form
  // therefore does not cover the whole 10 network.
  ASSERT_EQ(ParseIPAddressPattern("10.*", f), 1);
  EXPECT_EQ(f[0], 10);
  EXPECT_EQ(f[1], -1);
  EXPECT_EQ(f[2], 0);
  EXPECT_EQ(f[3], 0);
  for (const char* bad : {"10.a.0.1", "1.2.3.4.5", "256.1.1.1", "1*.2.3.4", ""}) {
    EXPECT_EQ(ParseIPAddressPattern(bad, f), 0) << bad;
    // A failed parse overwrites the numbers with -2, so values from an earlier pattern cannot be
    // used by mistake.
    EXPECT_EQ(f[0], -2) << bad;
    EXPECT_EQ(f[3], -2) << bad;
  }
  struct Case {
    const char* pattern;
    const char* address;
    int match;
  } cases[] = {
      {"192.168.*.*", "192.168.5.7", 1},
      {"192.168.*.*", "192.169.5.7", 0},
      {"10.*", "10.5.0.0", 1},
      {"10.*", "10.5.0.1", 0},
      {"10.x.*.*", "10.1.2.3", 0},
      {"*.*.*.*", "8.8.8.8", 1},
      {"127.0.0.1", " 127.0.0.1\r\n", 1},
      {"10.*.*.*", "not an address", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchIPAddressPattern(c.pattern, c.address), c.match) << c.pattern << " ~ " << c.address;
  }
}

TEST_F(IpPatternsTest, AllowAndBlockLists) {
  Restrict("Blocked1=10.1.*.*\r\nAllowed1=10.*.*.*\r\n");
  EXPECT_EQ(IsIPAddressAllowed("10.1.2.3"), 0);
  EXPECT_EQ(IsIPAddressAllowed("10.2.2.3"), 1);
  EXPECT_EQ(IsIPAddressAllowed("11.0.0.1"), 0);
  // Without an allow list the rule turns round: whatever is not blocked may connect.
  Restrict("Blocked1=10.1.*.*\r\n");
  EXPECT_EQ(IsIPAddressAllowed("11.0.0.1"), 1);
  EXPECT_EQ(IsIPAddressAllowed("10.1.0.9"), 0);
  // The local host is never locked out, not even by an explicit entry.
  Restrict("Blocked1=127.0.0.1\r\nAllowed1=10.*.*.*\r\n");
  EXPECT_EQ(IsIPAddressAllowed("127.0.0.1"), 1);
  EXPECT_EQ(IsIPAddressAllowed("127.0.0.2"), 0);
}

TEST_F(IpPatternsTest, LocalAddressesAndListenAddress) {
  EXPECT_EQ(IsLocalIPAddress("127.0.0.1"), 1);
  EXPECT_EQ(IsLocalIPAddress("127.0.0.2"), 0);
  // This address comes from a range reserved for documentation, so no real host should own it.
  EXPECT_EQ(IsLocalIPAddress("192.0.2.77"), 0);
  EXPECT_EQ(IsLocalIPAddress(""), 0);
  // Not one of the host's own addresses: bind to any address.
  Write("KORVEL.INI", "[KORVEL]\r\nIPAddress=192.0.2.77\r\n");
  // Zero is the any address, so a wrong setting does not keep the server from binding.
  EXPECT_EQ(GetListenIPAddress(), 0u);
  Write("KORVEL.INI", "[KORVEL]\r\n");
  EXPECT_EQ(GetListenIPAddress(), 0u);
}

TEST(IpAddressText, RestrictLists) {
  // An empty list, or one of separators alone, means no restriction. Commas and semicolons both
  // separate, and spaces are ignored even inside an address.
  struct Case {
    const char* list;
    const char* address;
    int in;
  } cases[] = {
      {"", "10.0.0.1", 1},
      {" , ; ", "10.0.0.1", 1},
      {"10.0.0.*, 192.168.1.1", "10.0.0.9", 1},
      {"10.0.0.*; 192.168.1.1", "192.168.1.1", 1},
      {"10.0.0.* , 192.168.1.1", "192.168.1.2", 0},
      {"10. 0. 0. 1", "10.0.0.1", 1},
  };
  // The function takes the address first and the list second, the reverse of the order in the
  // table.
  for (const Case& c : cases) EXPECT_EQ(IsIPAddressInList(c.address, c.list), c.in) << c.list;
}

TEST_F(IpPatternsTest, IPNotifyLookupIgnoresTypeSuffix) {
  Write("MMSC.INI", "[IPNotify]\r\n+4477=10.0.0.5\r\n+4488=\r\n");
  // A writable array, so that the check below can show the number was left complete after the
  // lookup.
  char number[] = "+4477/TYPE=PLMN";
  char out[250];
  EXPECT_EQ(GetIPNotifyAddress(number, out, sizeof out), 1);
  EXPECT_STREQ(out, "10.0.0.5");
  EXPECT_STREQ(number, "+4477/TYPE=PLMN");
  // An entry with an empty value counts as not found.
  EXPECT_EQ(GetIPNotifyAddress("+4488", out, sizeof out), 0);
  // Without an entry nothing has to be written, so a null buffer of size 0 is accepted.
  EXPECT_EQ(GetIPNotifyAddress("+4499", nullptr, 0), 0);
}

}  // namespace
