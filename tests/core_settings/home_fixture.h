// A fresh data folder per test: VANTREL_HOME points at it and KORVEL.INI
// and MMSC.INI in it are registered with the settings library. The debug
// log starts as at process start, with rotation pauses shortened.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/debug_log.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

class HomeTest : public TempHomeTest {
 protected:
  HomeTest() : TempHomeTest("core") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    korvel_ = home_ + "KORVEL.INI";
    mmsc_ = home_ + "MMSC.INI";
    UseIniFilesIn(home_);
    RestartDebugLog(false);
  }
  void TearDown() override {
    StopDebugLog();
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }

  std::string LogPath() const { return home_ + "LOGS/SMSDEBUG.LOG"; }
  std::string BakPath() const { return home_ + "LOGS/SMSDEBUG.BAK"; }

  std::string korvel_, mmsc_;
};
