// A fresh data folder per test with KORVEL.INI registered, written as an
// outside editor would, and the debug log on so that reload lines can be
// read back.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/debug_log.h"
#include "core/reload_lists.h"
#include "gateway/routing/routing_db.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

class ListsTest : public TempHomeTest {
 protected:
  ListsTest() : TempHomeTest("lists") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    korvel_ = home_ + "KORVEL.INI";
    UseIniFilesIn(home_);
    RestartDebugLog(true);
    core::FreeReloadableLists();
  }
  void TearDown() override {
    StopDebugLog();
    core::FreeReloadableLists();
    gw::RoutingDbFree();
    TempHomeTest::TearDown();
  }

  void WriteIni(const std::string& text) const { WriteText(korvel_, text); }

  // The debug log so far; each call starts the next one afresh.
  std::string TakeDebugLog() {
    std::string all = ReadText(home_ + "LOGS/SMSDEBUG.LOG");
    std::string text = all.substr(std::min(seen_, all.size()));
    seen_ += text.size();
    return text;
  }

  // True when a routing list was rebuilt (the gateway resets its routing
  // database then).
  static bool LoadAll() {
    core::LoadAllowedList();
    core::LoadBlockedList();
    const bool routes = core::LoadPreferredRouteList();
    const bool senders = core::LoadPreferredSenderList();
    return routes || senders;
  }

  std::string korvel_;
  size_t seen_ = 0;
};
