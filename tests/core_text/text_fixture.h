// A fresh data folder per test with the debug log on, so tests can read
// the lines a conversion writes to SMSDEBUG.LOG.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/debug_log.h"
#include "gateway/settings/settings.h"
#include "tests/common/gateway_home.h"

class DebugLogTest : public TempHomeTest {
 protected:
  DebugLogTest() : TempHomeTest("text") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    RestartDebugLog(true);
  }
  void TearDown() override {
    StopDebugLog();
    TempHomeTest::TearDown();
  }
  std::string DebugLog() {
    core::CloseDebugLog();
    return ReadText(home_ + "LOGS/SMSDEBUG.LOG");
  }
};
