// A fresh data folder per test for the bulk and delay queue tests: UTC as
// local time, a wall clock the test sets, short thread pauses, the
// statistics counters started as main starts them.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process_frame.h"
#include "core/stat_counters.h"
#include "core/wait_knobs.h"
#include "gateway/settings/settings.h"
#include "gateway/web/bulk_delay_threads.h"
#include "tests/common/gateway_home.h"

class BulkQueueTest : public TempHomeTest {
 protected:
  BulkQueueTest() : TempHomeTest("bulk") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    UseIniFilesIn(home_);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
    LoadSettingsAsMain();
    EditSettings()->MaxQDirEntries = 10000;
    core::WaitKnobsForTests().bulkDelaySleepMs = 5;
    SetNow(2024, 3, 10, 9, 30);
    core::InitStatCounters();
  }
  void TearDown() override {
    core::CloseStatCounters();
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }

  std::string Q() const { return home_ + "Q/"; }
  std::string Job(const std::string& name) const { return home_ + "BULKQ/" + name + "/"; }

  // The bucket folders "####xxxx" made in QDir.
  std::vector<std::string> Buckets() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(Q())) return out;
    for (auto& e : std::filesystem::directory_iterator(Q()))
      if (e.is_directory() && e.path().filename().string().rfind("####", 0) == 0)
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};
