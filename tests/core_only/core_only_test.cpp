// A program made of core and its helpers alone, as mmsc will be:
// no routing, delivery, web or main is linked (tests/CMakeLists.txt maps
// this folder to vcore only), yet it starts the debug log, loads the
// settings from KORVEL.INI and walks a queue folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/debug_log.h"
#include "core/queue_walk.h"
#include "gateway/settings/settings.h"
#include "tests/core_settings/home_fixture.h"

namespace {

// A fresh data folder with its settings files and the debug log restarted.
using CoreOnly = HomeTest;

TEST_F(CoreOnly, StartsTheDebugLogLoadsSettingsAndWalksAQueueFolder) {
  // Debug comes from the file, not from the test: the settings were loaded
  // and, as main does, handed to the debug log.
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nDebug=Yes\r\n");
  LoadSettingsAsMain();
  core::WriteDebugLog("coreonly", "settings loaded");

  std::string log = ReadText(home_ + "LOGS/SMSDEBUG.LOG");
  EXPECT_NE(log.find("coreonly:  settings loaded\r\n"), std::string::npos) << log;

  const std::string q = home_ + "Q/";
  WriteText(q + "A0000001.REQ", "[SMS]\r\nPhoneNumber=1\r\nData=a\r\n");
  WriteText(q + "RT_-_X_-_/B0000002.req", "[SMS]\r\nPhoneNumber=2\r\nData=b\r\n");
  WriteText(q + ".~C0000003.REQ", "half written");
  WriteText(q + "notes.txt", "not a queue file");

  std::set<std::string> seen;
  core::QueueWalk walk;
  for (int more = core::FindFirstQueueFile(walk, q.c_str(), 1, "*.REQ"); more; more = core::FindNextQueueFile(walk))
    seen.insert(walk.result);
  EXPECT_EQ(seen, (std::set<std::string>{"A0000001.REQ", "RT_-_X_-_/B0000002.req"}));
}

}  // namespace
