// Sixteen threads count messages of one MMSC user at once: the quota file
// ends with every count (none lost to a read-modify-write race), and under
// ThreadSanitizer (where this program is also built) no access races.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/mmsc_paths.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace {

TEST(MMSCQuotaRace, SixteenThreadsLoseNoCount) {
  TempHome home("mmscquota");
  UseUtcAsLocalTime();
  SetNow(2024, 3, 31, 12, 0);
  MMSCIniSetFilename((home / "MMSC.INI").c_str());
  SMSIniSetFilename((home / "KORVEL.INI").c_str());
  ini::SetRecheckIntervalMs(0);
  WriteText(home / "MMSC.INI", "[MMSC]\r\nDefaultMsgLimitPerDay=100000\r\nDefaultMsgLimitPerMonth=100000\r\n");
  WriteText(home / "KORVEL.INI", "[KORVEL]\r\n");
  mmsc::LoadMMSCSettings();
  const std::string user = "+4790000001";
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) EXPECT_TRUE(mmsc::CheckMMSAccountQuota(user.c_str(), 1, false).allowed);
    });
  for (auto& t : threads) t.join();
  std::string path = core::GetMMSCUserDirectory(user) + user + "-2024.QTA";
  std::string out = RunCommand("/usr/bin/python3 -c \"import struct,sys\nprint(struct.unpack('<366I', "
                               "open(sys.argv[1],'rb').read())[90])\" '" + path + "'");
  EXPECT_EQ(std::atoi(out.c_str()), 8000) << out;
  ClockSetWallOverride(nullptr);
}

}  // namespace
