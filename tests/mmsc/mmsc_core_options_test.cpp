// The shared core takes mmsc's own settings: what mmsc loads from MMSC.INI
// and its [KORVEL] reads reaches the queue naming, the folder limits, the
// accounting target and the SMS splitters, not the gateway's values (which
// mmsc never loads) nor zeros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/accounting.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/sms_segments.h"
#include "mmsc/core/mmsc_core_options.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

class MMSCCoreOptionsTest : public TempHomeTest {
 protected:
  MMSCCoreOptionsTest() : TempHomeTest("mmscopt") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
  }
  void TearDown() override {
    // The next test starts from all-0 options, as a program before its load.
    core::SetQueueNamingOptions({});
    core::SetAccountingOptions({});
    TempHomeTest::TearDown();
  }
  void Load(const std::string& korvel) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + korvel);
    mmsc::LoadMMSCSettings();
  }
};

TEST_F(MMSCCoreOptionsTest, LoadHandsMMSCsValuesToTheCore) {
  Load("MaxQDirEntries=3\r\nMessageIDPrefix=GW1-\r\nUseRouteQueues=Yes\r\n"
       "SMSAccountingURL=http://127.0.0.1:9/acct\r\nAccountingKeepAlive=No\r\n");
  EXPECT_EQ(core::MaxQDirEntries(), 3u);
  // A bucket per 3 files, and no route folder: mmsc reads no UseRouteQueues.
  const std::string q = core::GetQueueBaseDirectory();
  EXPECT_EQ(core::GetOutboundQueueDirectory("SMPP - a", "", 7, nullptr), q + "###0002/");
  // mmsc names its files without the gateway's MessageIDPrefix.
  EXPECT_EQ(core::QueueFileName(q, 0x1A, "req"), q + "0000001A.req");
  EXPECT_EQ(core::CurrentAccountingOptions().url, "http://127.0.0.1:9/acct");
  EXPECT_FALSE(core::CurrentAccountingOptions().keepAlive);

  // A reload hands the new values in.
  Load("");
  EXPECT_EQ(core::MaxQDirEntries(), 10000u);
  EXPECT_EQ(core::GetOutboundQueueDirectory("SMPP - a", "", 7, nullptr), q);
  EXPECT_TRUE(core::CurrentAccountingOptions().url.empty());
  EXPECT_TRUE(core::CurrentAccountingOptions().keepAlive);
}

TEST_F(MMSCCoreOptionsTest, SplittersCutByMMSCsSegmentingRules) {
  const std::string text161(161, 'a');
  struct Case {
    const char* korvel;
    size_t parts;
    const char* firstHeader;
  } cases[] = {
      {"", 2, "0500032A0201"},
      {"ConcatRef16Bit=Yes\r\n", 2, "060804002A0201"},
      {"MaxSMSSegmentLengthText=60\r\n", 4, "0500032A0401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.korvel);
    Load(c.korvel);
    const core::SegmentRules rules = mmsc::SegmentRulesOf(*mmsc::CurrentMMSCSettings());
    std::vector<core::Segment> parts = core::SplitGSMText(text161.c_str(), rules, 0x2A);
    ASSERT_EQ(parts.size(), c.parts);
    EXPECT_EQ(parts[0].udh, c.firstHeader);
  }
  // A long Unicode text with SendLongMessagesAsIs stays one part.
  std::string cyrillic;
  for (int i = 0; i < 71; ++i) cyrillic += "\xD0\x96";
  Load("SendLongMessagesAsIs=Yes\r\n");
  EXPECT_EQ(core::SplitUnicodeText(cyrillic.c_str(), mmsc::SegmentRulesOf(*mmsc::CurrentMMSCSettings()), 1).size(), 1u);
  Load("");
  EXPECT_EQ(core::SplitUnicodeText(cyrillic.c_str(), mmsc::SegmentRulesOf(*mmsc::CurrentMMSCSettings()), 1).size(), 2u);
}

}  // namespace
