// Which local account a message belongs to: the requested account, "~SMSIN",
// and the [Inbound SMS Routing] section with its cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gateway/inbound/inbound_routing.h"
#include "inbound_fixture.h"

using namespace gw;

namespace {

std::atomic<uint64_t> g_tick{100000};
uint64_t TestTick() { return g_tick.load(); }

TEST(InboundRoutingMatchTest, LongestPatternServiceTypesAndExclusions) {
  InboundRoutingEntries entries = {
      {"sales", "+44*"},
      {"support", "+447*"},
      {"uk", "+44*,!+449*"},
      {"wap", "service_type=WAP*"},
      {"later", "+4412345*"},
  };
  struct Case {
    const char* recipient;
    const char* serviceType;
    const char* account;
  } cases[] = {
      {"+447700900123", "", "support"},     // longer pattern
      {"+441200900123", "", "sales"},       // earlier entry on equal length
      {"+449100000000", "", "sales"},       // uk never takes +449
      {"+441234567890", "", "later"},       // a longer pattern later in the file
      {"+447700900123", "WAPPUSH", "wap"},  // service type clears earlier choices
      {"+441234567890", "WAPPUSH", "later"},  // later entries still compete on length
      {"+33100", "", ""},
      {"+33100", "wap", "wap"},             // patterns ignore case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recipient) + " / " + c.serviceType);
    EXPECT_EQ(MatchInboundRoutingEntries(entries, c.recipient, c.serviceType), c.account);
  }
  // A service-type exclusion, and a service-type entry with recipients.
  InboundRoutingEntries more = {
      {"a", "+44*,!service_type=BULK"},
      {"b", "SERVICE_TYPE=CMT,+4477*"},
  };
  EXPECT_EQ(MatchInboundRoutingEntries(more, "+441", "BULK"), "");
  EXPECT_EQ(MatchInboundRoutingEntries(more, "+441", "CMT"), "");  // b matched by type only; a was cleared
  EXPECT_EQ(MatchInboundRoutingEntries(more, "+4477", "CMT"), "b");
  EXPECT_EQ(MatchInboundRoutingEntries(more, "+441", ""), "a");
}

TEST(InboundRoutingMatchTest, MalformedEntriesAreSkipped) {
  InboundRoutingEntries entries = {
      {"", "+44*"},                   // no account
      {"empty", ",,"},                // empty elements only
      {"bang", "!"},                  // a bare "!"
      {"st", "service_type="},        // an empty service type
      {"nost", "!service_type="},     // an empty excluded service type
      {"ok", "+1*"},
  };
  EXPECT_EQ(MatchInboundRoutingEntries(entries, "+1555", ""), "ok");
  EXPECT_EQ(MatchInboundRoutingEntries(entries, "+44", "x"), "");
  // An entry is cut to 8191 characters: the pattern loses its last "1"
  // and matches anything.
  EXPECT_EQ(MatchInboundRoutingEntries({{"long", std::string(9000, '*') + "1"}}, "+2", ""), "long");
}

class InboundRoutingTest : public InboundTest {};

TEST_F(InboundRoutingTest, RequestedAccountOrSection) {
  Receiver("bob");
  Korvel("", "[Inbound SMS Routing]\nsupport=+447*\nsales=+44*\nevil=+49*\n../x=+3*\n");
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", "bob"), "bob");  // RECV.FLG wins
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", "alice"), "support");
  EXPECT_EQ(LookupInboundSMSRouting("+441200900123", "", ""), "sales");
  EXPECT_EQ(LookupInboundSMSRouting("+1", "", "~smsin"), "~smsin");
  EXPECT_EQ(LookupInboundSMSRouting("+1", "", "alice"), "");
  // Names that would leave the users folder are no accounts.
  WriteText(home_ + "RECV.FLG", "");
  WriteText(home_ + "USERS/.hidden/RECV.FLG", "");
  for (const char* bad : {"..", "../..", ".hidden", "a/b", "a\\b", "c:", "x\ny"})
    EXPECT_EQ(LookupInboundSMSRouting("+1", "", bad), "") << bad;
  EXPECT_EQ(LookupInboundSMSRouting("+3", "", ""), "");
}

TEST_F(InboundRoutingTest, SectionIsReadAgainAfter15Seconds) {
  SetInboundRoutingTickSource(TestTick);
  // Written a while ago (agedSeconds in the past), as an operator's edit is
  // by the time the gateway looks.
  auto section = [&](const std::string& entries, int agedSeconds) {
    Korvel("", "[Inbound SMS Routing]\n" + entries);
    std::filesystem::last_write_time(home_ + "KORVEL.INI", std::filesystem::file_time_type::clock::now() -
                                                                std::chrono::seconds(agedSeconds));
  };
  section("support=+447*\n", 60);
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", ""), "support");
  section("help=+447*\n", 50);
  g_tick += 15000;
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", ""), "support");
  g_tick += 1;
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", ""), "help");
  // A file written just now may be half-written: it is read again after a
  // second.
  Korvel("", "[Inbound SMS Routing]\nfresh=+447*\n");
  g_tick += 15001;
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", ""), "fresh");
  section("final=+447*\n", 40);
  g_tick += 1001;
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", ""), "final");
  // A file that goes keeps the last section.
  std::filesystem::remove(home_ + "KORVEL.INI");
  g_tick += 20000;
  EXPECT_EQ(LookupInboundSMSRouting("+447700900123", "", ""), "final");
}

TEST_F(InboundRoutingTest, LookupsWhileTheSectionIsReplaced) {
  // Every lookup sees one whole section or the other, never a freed one.
  SetInboundRoutingTickSource(TestTick);
  Korvel("", "[Inbound SMS Routing]\nsupport=+447*\n");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        std::string a = LookupInboundSMSRouting("+447700900123", "", "");
        if (a != "support" && a != "help") ++wrong;
      }
    });
  for (int i = 0; i < 40; ++i) {
    // Replaced whole, as the gateway's own INI writes do.
    PublishText(home_ + "KORVEL.INI",
                std::string("[KORVEL]\n[Inbound SMS Routing]\n") + (i % 2 ? "support" : "help") + "=+447*\n");
    g_tick += 15001;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
