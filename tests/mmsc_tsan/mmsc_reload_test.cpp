// The MMS service centre's settings and preferred-sender list reloaded
// while worker threads read them: MMSC.INI and a route's VASP.INI are
// rewritten between two configurations and loaded as main loads them.
// Every snapshot a reader holds must be one configuration field by field,
// and (under ThreadSanitizer, where this program is also built) no access
// may race, nor may a reader ever touch a list that was freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mmsc/core/mmsc_settings.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace {

void Configure(const std::string& home, bool a) {
  PublishText(home + "MMSC.INI", a ? "[MMSC]\r\nMaxRecipsPerMMS=11\r\nMSISDNHeader=X-A\r\n"
                                   : "[MMSC]\r\nMaxRecipsPerMMS=22\r\nMSISDNHeader=X-Bee-Header\r\n");
  PublishText(home + "VASPOUT/route/VASP.INI", a ? "[VASP]\r\nSenderAddress=111\r\n" : "[VASP]\r\nSenderAddress=2222\r\n");
}

TEST(MMSCReloadRace, ReadersSeeWholeSnapshots) {
  TempHome home("mmsctsan");
  MMSCIniSetFilename((home / "MMSC.INI").c_str());
  SMSIniSetFilename((home / "KORVEL.INI").c_str());
  ini::SetRecheckIntervalMs(0);
  Configure(home.dir(), true);
  mmsc::LoadMMSCSettings();
  mmsc::LoadPreferredSenderList();

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto s = mmsc::CurrentMMSCSettings();
        bool a = s->MaxRecipsPerMMS == 11 && std::strcmp(s->MSISDNHeader, "X-A") == 0;
        bool b = s->MaxRecipsPerMMS == 22 && std::strcmp(s->MSISDNHeader, "X-Bee-Header") == 0;
        if (!a && !b) ++torn;
        auto list = mmsc::CurrentPreferredSenderList();
        for (const std::string& entry : *list)
          if (entry != "111,route" && entry != "2222,route") ++torn;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    Configure(home.dir(), round % 2 == 1);
    mmsc::LoadMMSCSettings();
    mmsc::LoadPreferredSenderList();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
