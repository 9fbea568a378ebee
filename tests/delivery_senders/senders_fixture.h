// A fresh data folder per test with KORVEL.INI registered and the routing
// lists emptied; helpers to write the INI file as an operator would and to
// read files back.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/reload_lists.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "tests/common/gateway_home.h"

class SendersTest : public TempHomeTest {
 protected:
  SendersTest() : TempHomeTest("senders") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    korvel_ = home_ + "KORVEL.INI";
    UseIniFilesIn(home_);
    RestartDebugLog(false);
    gw::RunState.SDKLinkEnabled = 0;
    SetSarvekTLSReadyForTests(false);
    core::FreeReloadableLists();
    gw::RoutingDbResetFlag = 0;
    core::CloseSMSOutLog();
  }
  void TearDown() override {
    core::CloseSMSOutLog();
    StopDebugLog();
    core::FreeReloadableLists();
    TempHomeTest::TearDown();
  }

  void WriteIni(const std::string& text) const { WriteText(korvel_, text); }
  // Writes the INI file and rebuilds the routing lists from it.
  void WriteIniAndLists(const std::string& text) const {
    WriteIni(text);
    core::LoadPreferredRouteList();
    core::LoadPreferredSenderList();
  }
  // Every SMSOUT line written so far (all days).
  std::string SmsOutLog() const { return ReadLogs(home_, "SMSOUT-"); }
  std::string PrivatePath(const std::string& name) const { return home_ + "PRIVATE/" + name; }

  std::string korvel_;
};
