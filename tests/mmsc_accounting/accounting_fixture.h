// What the accounting tests share: a data folder with MMSC.INI and
// KORVEL.INI read at once and published, UTC as local time on a clock the
// test sets, short file-lock retries, and quota files read back through
// Python's struct module.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mmsc_paths.h"
#include "core/quota.h"
#include "core/user_files.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

class AccountingTest : public TempHomeTest {
 protected:
  AccountingTest() : TempHomeTest("mmscacct") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    UseIniFilesIn(home_);
    Mmsc("");
    Korvel("");
    core::SetUserFileOpenRetryForTests(300, 300);
    SetNow(2024, 3, 31, 12, 0);
  }
  void TearDown() override {
    core::SetUserFileOpenRetryForTests(0, 0);
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }
  // Writes the [MMSC] section of MMSC.INI and publishes the settings.
  void Mmsc(const std::string& lines) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + lines);
    mmsc::LoadMMSCSettings();
  }
  void Korvel(const std::string& lines) {
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + lines);
    mmsc::LoadMMSCSettings();
  }
  std::string UserQuotaPath(const std::string& user, int year = 2024) {
    return core::GetMMSCUserDirectory(user) + user + "-" + std::to_string(year) + ".QTA";
  }
  std::string VASPFolder(const std::string& account) { return home_ + "VASPIN/" + account + "/"; }

  // A quota file with the given counters (slot -> count).
  static void WriteQuotaFile(const std::string& path, const std::vector<std::pair<int, uint32_t>>& counts) {
    std::string bytes(core::kQuotaFileSize, '\0');
    for (auto [slot, n] : counts)
      for (int b = 0; b < 4; ++b) bytes[4 * slot + b] = static_cast<char>(n >> (8 * b));
    WriteText(path, bytes);
  }
  // One counter as Python reads the file: struct.unpack('<366I') of its
  // 1464 bytes (-1 when the file is missing or of another size).
  static long PySlot(const std::string& path, int slot) {
    std::string out = RunCommand("/usr/bin/python3 -c \"import struct,sys\ntry:\n d=open(sys.argv[1],'rb').read()\n"
                                 " print(struct.unpack('<366I', d)[int(sys.argv[2])])\nexcept Exception:\n print(-1)\" '" +
                                 path + "' " + std::to_string(slot));
    return std::atol(out.c_str());
  }
  static void WriteInt32(const std::string& path, int32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    WriteText(path, b);
  }
  static int32_t ReadInt32(const std::string& path) {
    std::string b = ReadText(path);
    if (b.size() < 4) return -999;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[i]);
    return static_cast<int32_t>(v);
  }
  std::string EventLog() { return ReadText(home_ + "LOGS/EVENTLOG.TXT"); }
};
