// A fresh data folder per test for the inbound side: KORVEL.INI written by
// the test, the statistics counters and logs of that folder, the inbound
// hooks installed, the routing section's cache forgotten; helpers to find
// the files the inbound writers leave.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/reload_lists.h"
#include "core/stat_counters.h"
#include "core/wait_knobs.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/inbound_setup.h"
#include "gateway/routing/routing_db.h"
#include "gateway/settings/inbound_events.h"
#include "tests/common/gateway_home.h"

class InboundTest : public GatewayHomeTest {
 protected:
  InboundTest() : GatewayHomeTest("inbound") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayHomeTest::SetUp());
    core::WaitKnobsForTests().debugLogRotatePauseMs = 0;
    core::ResetDebugLog();
    SetDebugLog(getenv("INBOUND_TEST_DEBUG") != nullptr);
    core::CloseSMSOutLog();
    core::CloseSMSInLog();
    core::CloseUserSMSLog();
    gw::ResetInboundRoutingCache();
    core::ResetBucketCountersForTests();
    gw::RoutingDbInit();
    gw::InstallInboundHooks();
    Korvel("");
    core::InitStatCounters();
    gw::InboundSMSEvent.Reset();
    gw::InboundReceiptEvent.Reset();
  }
  void TearDown() override {
    core::CloseStatCounters();
    core::CloseSMSOutLog();
    core::CloseSMSInLog();
    core::CloseUserSMSLog();
    gw::ResetInboundRoutingCache();
    gw::SetInboundRoutingTickSource(nullptr);
    gw::RoutingDbFree();
    StopDebugLog();
    GatewayHomeTest::TearDown();
  }

  // KORVEL.INI: the [KORVEL] keys given, then further sections; the
  // settings reloaded as main does.
  void Korvel(const std::string& keys, const std::string& sections = "") {
    Ini("[KORVEL]\n" + keys + sections);
    LoadSettingsAsMain();
  }

  // An account that receives into its own queue.
  void Receiver(const std::string& account) { WriteText(home_ + "USERS/" + account + "/RECV.FLG", ""); }

  // Published files below folder (relative to home_) whose extension is
  // ext (any case), as full paths.
  std::vector<std::string> Files(const std::string& folder, const std::string& ext) const {
    std::vector<std::string> out;
    for (const std::string& rel : FilesBelow(home_ + folder)) {
      std::string e = std::filesystem::path(rel).extension().string();
      if (strcasecmp(e.c_str(), ("." + ext).c_str()) == 0) out.push_back(home_ + folder + rel);
    }
    return out;
  }
  // The only such file's text ("" and a failure when not exactly one).
  std::string Only(const std::string& folder, const std::string& ext) const {
    std::vector<std::string> f = Files(folder, ext);
    EXPECT_EQ(f.size(), 1u) << folder << " *." << ext;
    return f.size() == 1 ? ReadText(f[0]) : "";
  }

  std::string SmsOutLog() const { return ReadLogs(home_, "SMSOUT-"); }
  std::string SmsInLog() const { return ReadLogs(home_, "SMSIN-"); }
};
