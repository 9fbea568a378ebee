// A fresh data folder per test with KORVEL.INI registered, the settings
// loaded from it and an empty routing database; helpers to drop queue files
// as the submit side does and to read files back.
#pragma once
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/reload_lists.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/delivery/segment_groups.h"
#include "gateway/routing/route_cache.h"
#include "gateway/routing/routing_db.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

class ScanTest : public TempHomeTest {
 protected:
  ScanTest() : TempHomeTest("scan") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    korvel_ = home_ + "KORVEL.INI";
    UseIniFilesIn(home_);
    qdir_ = home_ + "Q/";
    std::filesystem::create_directories(qdir_);
    core::ShutdownFlag = 0;
    core::WaitKnobsForTests().debugLogRotatePauseMs = 0;
    core::ResetDebugLog();
    core::CloseSMSOutLog();
    core::FreeReloadableLists();
    WriteIni("");
    gw::RoutingDbInit();
    gw::SetMessageRouteLister(gw::GetMessageRoutes);
  }
  void TearDown() override {
    core::CloseSMSOutLog();
    gw::CleanupSARLockFiles(1);  // forgets the lock files of this test
    core::ResetDebugLog();
    core::FreeReloadableLists();
    gw::RoutingDbFree();
    TempHomeTest::TearDown();
  }

  // Writes KORVEL.INI ([KORVEL] first, then the extra sections), reloads
  // the settings and the routing lists from it.
  void WriteIni(const std::string& korvel, const std::string& sections = "") const {
    WriteText(korvel_, "[KORVEL]\n" + korvel + sections);
    LoadSettingsAsMain();
    core::LoadPreferredRouteList();
    core::LoadPreferredSenderList();
  }

  // A queue file under Q/ (relative path "name.req" or "folder/name.req"),
  // published the way writers do.
  std::string Queue(const std::string& relative, const std::string& phone, const std::string& extra = "",
                    const std::string& data = "hello") const {
    std::string path = qdir_ + relative;
    PublishText(path, "[SMS]\r\nPhoneNumber=" + phone + "\r\nSender=1234\r\nData=" + data + "\r\n" + extra);
    return path;
  }
  // Every SMSOUT line written so far.
  std::string SmsOutLog() const { return ReadLogs(home_, "SMSOUT-"); }
  // Makes a folder look untouched for two minutes.
  static void Age(const std::string& path) {
    struct utimbuf times;
    times.actime = times.modtime = time(nullptr) - 120;
    utime(path.c_str(), &times);
  }
  std::string korvel_, qdir_;
};
