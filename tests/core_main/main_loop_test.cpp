// The main loop's minute check, settings reload and restart trigger.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/reload_lists.h"
#include "core/wait_knobs.h"
#include "gateway/main/gwmain.h"
#include "gateway/routing/routing_db.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

namespace {

class MainLoop : public TempHomeTest {
 protected:
  MainLoop() : TempHomeTest("main") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    ini_ = home_ + "KORVEL.INI";
    UseIniFilesIn(home_);
    core::WaitKnobsForTests().settingsReloadPauseMs = 0;
    core::ShutdownFlag = 0;
  }
  void TearDown() override {
    // The minute check starts sender threads for configured connections:
    // end them before the folder goes and the next test counts threads.
    core::ShutdownFlag = 1;
    for (int i = 0; i < 1000 && core::ActiveThreadCount > 0; ++i) SleepMs(10);
    EXPECT_EQ(core::ActiveThreadCount, 0);
    core::ShutdownFlag = 0;
    TempHomeTest::TearDown();
  }
  // Writes the file and moves its time stamp, as an editor saving it would.
  void WriteIni(const std::string& text, time_t stamp) {
    WriteText(ini_, text);
    struct utimbuf t = {stamp, stamp};
    utime(ini_.c_str(), &t);
  }
  static SystemTime At(unsigned hour, unsigned minute) {
    SystemTime t{};
    t.year = 2026;
    t.month = 12;
    t.day = 14;
    t.hour = hour;
    t.minute = minute;
    return t;
  }
  std::string ini_;
};

TEST_F(MainLoop, ReloadsOnFirstPassAndOnlyAtMinuteChangeAfterAnEdit) {
  WriteIni("[KORVEL]\r\nMaxQDirEntries=500\r\n", 1000);
  gw::MainLoopState state;
  ASSERT_TRUE(gw::RunMainLoopPass(state, At(10, 0)));
  EXPECT_EQ(gw::CurrentSettings()->MaxQDirEntries, 500);

  WriteIni("[KORVEL]\r\nMaxQDirEntries=700\r\n", 2000);
  ASSERT_TRUE(gw::RunMainLoopPass(state, At(10, 0)));  // same minute: not yet
  EXPECT_EQ(gw::CurrentSettings()->MaxQDirEntries, 500);
  ASSERT_TRUE(gw::RunMainLoopPass(state, At(10, 1)));
  EXPECT_EQ(gw::CurrentSettings()->MaxQDirEntries, 700);

  // No edit: a later minute leaves what an in-process change set.
  EditSettings()->MaxQDirEntries = 1;
  ASSERT_TRUE(gw::RunMainLoopPass(state, At(10, 2)));
  EXPECT_EQ(gw::CurrentSettings()->MaxQDirEntries, 1);
}

TEST_F(MainLoop, RestartTriggerOnlyWhenTheTextSortsAfter) {
  struct Case {
    const char* remembered;
    const char* now;
    bool restarts;
  } cases[] = {
      {"", "", false},
      {"", "1", true},
      {"20261214", "20261215", true},
      {"20261214", "20261213", false},
      {"abc", "ABC", false},      // letter case only
      {"abc", "abd", true},
      {"co-op", "coop", false},   // word sort: the hyphen only breaks ties
      {"2026-12-14", "2026-12-15", true},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[KORVEL]\r\nConfigurationUpdateTriggerRestart=") + c.now + "\r\n", 3000);
    gw::MainLoopState state;
    state.lastMinute = 5;  // no minute work in this pass
    state.lastHour = 10;
    state.restartTrigger = c.remembered;
    core::ShutdownFlag = 0;
    bool goOn = gw::RunMainLoopPass(state, At(10, 5));
    EXPECT_EQ(!goOn, c.restarts) << c.remembered << " -> " << c.now;
    EXPECT_EQ(core::ShutdownFlag != 0, c.restarts) << c.remembered << " -> " << c.now;
  }
}

TEST(ExtraHttpArgList, SplitsOnCommaAndSemicolon) {
  char out[16];
  gw::BuildExtraHttpArgList("A,B;Cc", out, sizeof out);
  EXPECT_EQ(0, memcmp(out, "A\0B\0Cc\0\0", 8));
  gw::BuildExtraHttpArgList("ABCDEFGHIJKLMNOPQRSTUVWXYZ", out, sizeof out);
  EXPECT_EQ(out[14], '\0');
  EXPECT_EQ(out[15], '\0');
  EXPECT_EQ(strlen(out), 14u);
}

}  // namespace

namespace {

// Accounts with the receive flag get RECV.FLG at start; clearing the flag
// removes it at the next start; a damaged store changes nothing.
TEST_F(MainLoop, RecvFlagFilesFollowTheAccounts) {
  SMSUserHandle store = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&store, GENERIC_READ | GENERIC_WRITE));
  auto add = [&](const char* name, bool receive) {
    SMSAccountRecord rec{};
    snprintf(rec.userName, sizeof rec.userName, "%s", name);
    rec.receiveFlag = receive ? 1 : 0;
    ASSERT_TRUE(SMSAddUser(store, &rec));
  };
  add("alice", true);
  add("bob", false);
  SMSCloseUserFile(store);
  std::string bobFlag = core::GetUserDirectory("bob") + "RECV.FLG";
  std::filesystem::create_directories(core::GetUserDirectory("bob"));
  std::ofstream(bobFlag).close();

  EXPECT_EQ(gw::ReconcileRecvFlags(), 2);
  EXPECT_TRUE(std::filesystem::exists(core::GetUserDirectory("alice") + "RECV.FLG"));
  EXPECT_FALSE(std::filesystem::exists(bobFlag));

  ASSERT_TRUE(SMSOpenUserFile(&store, GENERIC_READ | GENERIC_WRITE));
  add("alice", false);
  SMSCloseUserFile(store);
  EXPECT_EQ(gw::ReconcileRecvFlags(), 2);
  EXPECT_FALSE(std::filesystem::exists(core::GetUserDirectory("alice") + "RECV.FLG"));

  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  std::ofstream(std::string(dir) + "SMSUSERS.DB", std::ios::trunc) << "not a database at all";
  EXPECT_EQ(gw::ReconcileRecvFlags(), -1);
}

}  // namespace

namespace {

// An edited route reaches the preferred-route list at the next minute check
// and empties the routing database in that same pass.
TEST_F(MainLoop, RouteEditResetsTheRoutingDatabaseAtTheMinuteCheck) {
  const char* before = "[KORVEL]\r\nModem1=HTTP - 127.0.0.1:1\r\n[HTTP - 127.0.0.1:1]\r\nRoute1=+44\r\n";
  const char* after = "[KORVEL]\r\nModem1=HTTP - 127.0.0.1:1\r\n[HTTP - 127.0.0.1:1]\r\nRoute1=+49\r\n";
  WriteIni(before, 1000);
  gw::RoutingDbInit();
  gw::MainLoopState state;
  ASSERT_TRUE(gw::RunMainLoopPass(state, At(9, 0)));
  // The pass started the connection's sender; once it holds its slot lock
  // the next minute check sees it alive (a slot found dead is restarted
  // with a routing reset of its own).
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  std::string lock = std::string(dir) + "STATS/ROUTE-1-1.LCK";
  ASSERT_TRUE(WaitUntil([&] { return osf::FileExists(lock) && !osf::IsLockFree(lock); }, 10000));
  gw::RoutingDbResetFlag = 0;
  ASSERT_TRUE(gw::RoutingDbAdd("X0000001.req", "HTTP - 127.0.0.1:1"));
  ASSERT_EQ(gw::RoutingDbCount(), 1u);

  WriteIni(before, 2000);  // saved unchanged: nothing to reset
  ASSERT_TRUE(gw::RunMainLoopPass(state, At(9, 1)));
  EXPECT_EQ(gw::RoutingDbCount(), 1u);

  WriteIni(after, 3000);
  ASSERT_TRUE(gw::RunMainLoopPass(state, At(9, 2)));
  EXPECT_EQ(gw::RoutingDbResetFlag, 0);
  EXPECT_EQ(gw::RoutingDbCount(), 0u);
  auto routes = core::GetPreferredRouteList();
  ASSERT_FALSE(routes->empty());
  EXPECT_NE((*routes)[0].find("+49"), std::string::npos) << (*routes)[0];
  gw::RoutingDbFree();
  core::FreeReloadableLists();
}

}  // namespace
