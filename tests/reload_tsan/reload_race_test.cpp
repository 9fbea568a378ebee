// Settings reloads while sender and web threads read them. KORVEL.INI is
// rewritten in a loop between two configurations and loaded as main loads
// it; meanwhile sender-side threads read their connection records and run
// the reload checks, and web clients are served by real connection
// threads. Every snapshot must be one of the two configurations field by
// field, no reader may see a torn text, and (under ThreadSanitizer, where
// this program is also built) no access may race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/queue_paths.h"
#include "core/quota.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/settings/core_options.h"
#include "gateway/settings/settings.h"
#include "gateway/web/send_text.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/web/web_fixture.h"

namespace {

constexpr const char* kConnection = "SMPP - smsc.test:2775";

std::string Configuration(char which) {
  const bool a = which == 'a';
  // The debug log is switched on and off by the reloads as well.
  std::string text = a ? "[KORVEL]\r\nDebug=Yes\r\nModem1=" : "[KORVEL]\r\nDebug=No\r\nModem1=";
  text += kConnection;
  text += a ? "\r\nMaxQDirEntries=500\r\nSMSAccountingURL=http://accounting-a.test/count\r\n"
            : "\r\nMaxQDirEntries=700\r\nSMSAccountingURL=http://b.test/\r\n";
  text += a ? "MessageIDPrefix=AAAA-\r\nAltLongText=Yes\r\n" : "MessageIDPrefix=B-\r\nAltLongText=No\r\n";
  text += "[" + std::string(kConnection) + "]\r\n";
  text += a ? "UserName=alpha\r\nWindowSize=10\r\n" : "UserName=bravo-user\r\nWindowSize=20\r\n";
  return text;
}

// One snapshot is whole when each field holds one configuration's value.
void CheckSnapshot(const gw::GatewaySettings& s, std::atomic<int>& bad) {
  const std::string url = s.SMSAccountingURL;
  const std::string prefix = s.MessageIDPrefix;
  bool ok = (s.MaxQDirEntries == 500 || s.MaxQDirEntries == 700) &&
            (url == "http://accounting-a.test/count" || url == "http://b.test/") &&
            (prefix == "AAAA-" || prefix == "B-");
  if (!ok) {
    ++bad;
    ADD_FAILURE() << "snapshot not whole: " << s.MaxQDirEntries << " " << url << " " << prefix;
  }
}

class ReloadRaceTest : public WebServerTest {};

TEST_F(ReloadRaceTest, ReadersSeeWholeSnapshotsWhileKorvelIniIsRewritten) {
  const std::string korvel = home_ + "KORVEL.INI";
  PublishText(korvel, Configuration('a'));
  LoadSettingsAsMain();
  StartServer();

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, served{0}, failedReplies{0}, checks{0};
  std::vector<std::thread> readers;
  // Sender side: the connection record, its reload check and the settings
  // a queue pass reads.
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      gw::SmppSet set;
      gw::LoadSmppSet(1, kConnection, set);
      while (!stop) {
        gw::CheckReloadSmppSet(1, kConnection, set);
        std::string user = set.UserName;
        if (user != "alpha" && user != "bravo-user") {
          ++bad;
          ADD_FAILURE() << "connection record's UserName: '" << user << "'";
        }
        auto s = gw::CurrentSettings();
        CheckSnapshot(*s, bad);
        if (uint32_t n = core::MaxQDirEntries(); n != 500 && n != 700) {
          ++bad;
          ADD_FAILURE() << "MaxQDirEntries: " << n;
        }
        gw::GatewayIniGeneration();
        if (checks++ % 64 == 0) core::WriteDebugLog("Sender", s->MessageIDPrefix);
      }
    });
  }
  // Web side: requests served by connection threads, and the send path's
  // text splitting and limits.
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        Client c(port_);
        HttpReply r = c.Get("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        if (r.statusLine == "HTTP/1.1 200 OK") ++served; else ++failedReplies;
        std::vector<core::Segment> parts =
            core::SplitGSMText(std::string(300, 'x').c_str(), gw::SegmentRulesOf(*gw::CurrentSettings()), 7);
        if (parts.size() < 2) {
          ++bad;
          ADD_FAILURE() << "a 300-character text in " << parts.size() << " part(s)";
        }
        uint32_t daily = 0, monthly = 0;
        core::GetUserMessageLimits("", daily, monthly);
        CheckSnapshot(*gw::CurrentSettings(), bad);
      }
    });
  }

  // Main: rewrite and reload, as the minute check does, many times over.
  for (int i = 0; i < 60; ++i) {
    PublishText(korvel, Configuration(i % 2 ? 'a' : 'b'));
    LoadSettingsAsMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let every reader make progress under the last configuration too.
  WaitUntil([&] { return served.load() > 4 && checks.load() > 4; }, 60000);
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(failedReplies.load(), 0);
  EXPECT_GT(served.load(), 0);
  EXPECT_GT(checks.load(), 0);
}

// The INI cache: a file is read once per change, not once per lookup.
TEST_F(ReloadRaceTest, IniFileIsReadOncePerChange) {
  const std::string korvel = home_ + "KORVEL.INI";
  PublishText(korvel, Configuration('a'));
  ini::SetRecheckIntervalMs(60000);
  ini::Forget(korvel);
  const uint64_t before = ini::ReadCount(korvel);
  for (int i = 0; i < 200; ++i) {
    gw::LoadGatewaySettings();
    gw::SmppSet set;
    gw::LoadSmppSet(1, kConnection, set);
  }
  EXPECT_LE(ini::ReadCount(korvel) - before, 1u);
  const uint64_t generation = gw::GatewayIniGeneration();
  // Our own write is seen at once; another program's only after a recheck.
  ASSERT_TRUE(SMSIniWriteProfileString(kConnection, "UserName", "charlie"));
  EXPECT_NE(gw::GatewayIniGeneration(), generation);
  gw::SmppSet set;
  gw::LoadSmppSet(1, kConnection, set);
  EXPECT_STREQ(set.UserName, "charlie");
  PublishText(korvel, Configuration('b'));
  gw::LoadSmppSet(1, kConnection, set);
  EXPECT_STREQ(set.UserName, "charlie") << "trusted until the recheck";
  ini::Forget(korvel);
  gw::LoadSmppSet(1, kConnection, set);
  EXPECT_STREQ(set.UserName, "bravo-user");
  ini::SetRecheckIntervalMs(0);
}

}  // namespace
