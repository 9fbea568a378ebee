// The MMS service centre's settings block: the key table's rules on the
// edge values, the list form, the snapshot across reloads and the
// preferred-sender list from real VASPOUT folders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "mmsc/core/mmsc_settings.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

// Gives a test its own data folder, home_, and points the ini files there. Load writes the keys a
// test cares about below the right section header and returns the block built from them. The tests
// of published state go one step further: they call LoadMMSCSettings or LoadPreferredSenderList
// and then ask for the current snapshot.
class MMSCSettingsTest : public TempHomeTest {
 protected:
  MMSCSettingsTest() : TempHomeTest("mmscset") {}
  void SetUp() override {
    // A fatal failure inside a called function ends just that function; the wrapper ends SetUp as
    // well, before the ini files are pointed at a folder that was not made.
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
  }
  // Rewrites both files whole, so no key of an earlier case lingers. An empty argument leaves a
  // bare section, which is how the defaults are read; the lines given bring their own line ends.
  std::shared_ptr<mmsc::MMSCSettings> Load(const std::string& mmsc, const std::string& korvel = "") {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + mmsc);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + korvel);
    return mmsc::ReadMMSCSettings();
  }
};

TEST_F(MMSCSettingsTest, EdgeValuesFollowTheirRules) {
  // Neither section has a key, so these are the defaults. 0x90 is version 1.0 as MMS encodes it:
  // 0x80, plus the major number times 16, plus the minor, so 1.2 gives 0x92.
  auto d = Load("");
  EXPECT_EQ(d->MMSMessageSizeLimit, 0);
  EXPECT_EQ(d->DebugMaxSize, 512 * 1048576);
  EXPECT_EQ(d->MaxQDirEntries, 10000);
  EXPECT_EQ(d->BinaryDCS, 0xF5);
  EXPECT_EQ(d->DefaultMMSVersion, 0x90);
  EXPECT_EQ(d->MaxRecipsPerMMS, 1000);
  EXPECT_EQ(d->MSISDNHeaderAutoProvision, 0);
  EXPECT_STREQ(d->EMailAutoSmilParDurVideo, "<par dur=\"11s\">");

  struct Case {
    std::string mmsc;
    std::string korvel;
    std::function<void(const mmsc::MMSCSettings&)> check;
  };
  // Sizes are scaled before they are stored: MMSMessageSizeLimit=300 becomes 300 * 1024 = 307200.
  // DebugMaxSize=4096 would be 4096 * 1048576 = 4294967296, past a signed 32-bit field, and stops
  // at INT32_MAX, while an explicit 0 is kept. BinaryDCS is read as hexadecimal, and 00 falls back
  // to the default 0xF5.
  const Case cases[] = {
      {"MMSMessageSizeLimit=300\r\n", "", [](auto& s) { EXPECT_EQ(s.MMSMessageSizeLimit, 307200); }},
      // 4 GiB in kilobytes: 64-bit arithmetic, never wrapping to 0 ("no limit").
      {"MMSMessageSizeLimit=4194304\r\n", "", [](auto& s) { EXPECT_EQ(s.MMSMessageSizeLimit, 4294967296LL); }},
      {"DebugMaxSize=0\r\n", "", [](auto& s) { EXPECT_EQ(s.DebugMaxSize, 0); }},
      {"DebugMaxSize=4096\r\n", "", [](auto& s) { EXPECT_EQ(s.DebugMaxSize, INT32_MAX); }},
      {"", "MaxQDirEntries=0\r\n", [](auto& s) { EXPECT_EQ(s.MaxQDirEntries, 10000); }},
      {"", "MaxSMSSegmentLengthText=39\r\nMaxSMSSegmentLengthBinary=40\r\n",
       [](auto& s) {
         // 39 is refused and the length falls back to 160, while 40 is taken as given.
         EXPECT_EQ(s.MaxSMSSegmentLengthText, 160);
         EXPECT_EQ(s.MaxSMSSegmentLengthBinary, 40);
       }},
      {"", "BinaryDCS=04\r\n", [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0x04); }},
      {"", "BinaryDCS=F\r\n", [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0x0F); }},
      {"", "BinaryDCS=00\r\n", [](auto& s) { EXPECT_EQ(s.BinaryDCS, 0xF5); }},
      {"DefaultMMSVersion=1.2\r\n", "", [](auto& s) { EXPECT_EQ(s.DefaultMMSVersion, 0x92); }},
      {"DefaultMMSVersion=2.0\r\n", "", [](auto& s) { EXPECT_EQ(s.DefaultMMSVersion, 0x90); }},
      {"MSISDNHeaderDefaultCountryCode=++44\r\n", "",
       [](auto& s) { EXPECT_STREQ(s.MSISDNHeaderDefaultCountryCode, "44"); }},
      {"ForceRoutingCallback=No\r\nForceRoutingCallbackShortCodes=Yes\r\n", "",
       [](auto& s) { EXPECT_EQ(s.ForceRoutingCallbackShortCodes, 0); }},
      {"ForceRoutingCallback=Yes\r\n", "", [](auto& s) { EXPECT_EQ(s.ForceRoutingCallbackShortCodes, 1); }},
      {"MSISDNHeader=X-MSISDN\r\n", "", [](auto& s) { EXPECT_EQ(s.MSISDNHeaderAutoProvision, 1); }},
      {"LocalNumberPrefix=07\r\n", "", [](auto& s) { EXPECT_STREQ(s.LocalNumberPrefix, ""); }},
      {"LocalNumberPrefix=07\r\nLocalNumberMaxLength=8\r\n", "",
       [](auto& s) { EXPECT_STREQ(s.LocalNumberPrefix, "07"); }},
      {"EMailAutoSmilParDur=7s\r\nEMailAutoSmilParDurImage=2s\r\n", "",
       [](auto& s) {
         // The general key fills in for the part that has no key of its own; the image's own key
         // wins over it.
         EXPECT_STREQ(s.EMailAutoSmilParDurText, "<par dur=\"7s\">");
         EXPECT_STREQ(s.EMailAutoSmilParDurImage, "<par dur=\"2s\">");
       }},
      // No number, or a text past its field: the default.
      {"MaxRecipsPerMMS=lots\r\n", "", [](auto& s) { EXPECT_EQ(s.MaxRecipsPerMMS, 1000); }},
      {"MaxRecipsPerMMS=12x\r\n", "", [](auto& s) { EXPECT_EQ(s.MaxRecipsPerMMS, 1000); }},
      {"MMSMessageSizeLimit=12x\r\n", "", [](auto& s) { EXPECT_EQ(s.MMSMessageSizeLimit, 0); }},
      {"MMSMessageSizeLimit=0x10\r\n", "", [](auto& s) { EXPECT_EQ(s.MMSMessageSizeLimit, 0); }},
      {"MMSMessageSizeLimit= 12\r\n", "", [](auto& s) { EXPECT_EQ(s.MMSMessageSizeLimit, 12288); }},
      {"MSISDNHeaderLocalPrefix=" + std::string(80, '9') + "\r\n", "",
       [](auto& s) { EXPECT_STREQ(s.MSISDNHeaderLocalPrefix, "0"); }},
      {"", "AccountingKeepAlive=No\r\n",
       [](auto& s) {
         // The key below [KORVEL] reaches the SMS field and leaves the other at 1.
         EXPECT_EQ(s.AccountingKeepAliveSMS, 0);
         EXPECT_EQ(s.AccountingKeepAlive, 1);
       }},
  };
  for (const Case& c : cases) {
    // The checks run in lambdas, so the trace shows which keys a failing one was given.
    SCOPED_TRACE(c.mmsc + c.korvel);
    // The block Load returns lives until the end of this statement, long enough for the check that
    // borrows it.
    c.check(*Load(c.mmsc, c.korvel));
  }
}

TEST_F(MMSCSettingsTest, ConversionNeedsTheToolsWhereverTheyAre) {
  setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
  std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  // A search path that leads nowhere hides converters installed on the machine, which would
  // otherwise decide the result.
  setenv("PATH", (home_ + "nowhere").c_str(), 1);
  EXPECT_FALSE(mmsc::ConverterToolsPresent());
  // Yes in the file does not count while the tools are missing.
  EXPECT_EQ(Load("ConvertImages=Yes\r\n")->ConvertImages, 0);
  // Stubs are enough, since nothing here runs a conversion.
  for (const char* tool : {"ImageBin/convert", "ImageBin/identify", "AudioBin/ffmpeg"}) {
    WriteText(home_ + tool, "#!/bin/sh\n");
    chmod((home_ + tool).c_str(), 0755);
  }
  EXPECT_TRUE(mmsc::ConverterToolsPresent());
  EXPECT_EQ(Load("ConvertImages=Yes\r\n")->ConvertImages, 1);
  // The environment belongs to the whole process, so later tests would inherit the changes. The
  // checks above are all non-fatal, and a failed one still gets here.
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("VANTREL_PROGRAM_DIR");
}

TEST(MMSCSettingsList, EntriesEndAtCommasAndSemicolons) {
  char out[mmsc::kSettingsListSize];
  EXPECT_EQ(mmsc::ParseSettingsList("10.0.0.1, 10.0.0.2;192.168.*", out, sizeof out), 3u);
  EXPECT_EQ(mmsc::SettingsListEntries(out), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "192.168.*"}));
  // Separators with nothing between them make no entries.
  EXPECT_EQ(mmsc::ParseSettingsList(",,;", out, sizeof out), 0u);
  EXPECT_TRUE(mmsc::SettingsListEntries(out).empty());
  // Cut to the buffer, always closed by an empty entry.
  char small[8];
  std::string longList(100, 'a');
  mmsc::ParseSettingsList((longList + ",b").c_str(), small, sizeof small);
  // Eight bytes hold six characters, the NUL that ends them and the NUL of the empty closing
  // entry.
  EXPECT_EQ(mmsc::SettingsListEntries(small), (std::vector<std::string>{"aaaaaa"}));
}

TEST_F(MMSCSettingsTest, ListsAreStoredAsEntries) {
  auto s = Load("AdminIPAddressList=10.0.0.1, 10.0.0.2;192.168.*\r\n");
  EXPECT_EQ(mmsc::SettingsListEntries(s->AdminIPAddressList),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "192.168.*"}));
}

TEST_F(MMSCSettingsTest, ReaderKeepsItsSnapshotWhileAReloadPublishes) {
  Load("MaxRecipsPerMMS=5\r\n");
  // Load just returns a block; this call publishes the one CurrentMMSCSettings hands out.
  mmsc::LoadMMSCSettings();
  auto held = mmsc::CurrentMMSCSettings();
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nMaxRecipsPerMMS=7\r\n");
  mmsc::LoadMMSCSettings();
  // A reload puts a new block in place and does not write into the old one, so a reader sees one
  // consistent set for as long as it holds the pointer.
  EXPECT_EQ(held->MaxRecipsPerMMS, 5);
  EXPECT_EQ(mmsc::CurrentMMSCSettings()->MaxRecipsPerMMS, 7);
}

TEST_F(MMSCSettingsTest, PreferredSendersComeFromVASPOUTRoutes) {
  Load("");
  WriteText(home_ + "VASPOUT/Beta/VASP.INI", "[VASP]\r\nSenderAddress=+4477/TYPE=PLMN\r\n");
  WriteText(home_ + "VASPOUT/alpha/vasp.ini", "[vasp]\r\nsenderaddress=1234\r\n");
  WriteText(home_ + "VASPOUT/empty/VASP.INI", "[VASP]\r\n");
  WriteText(home_ + "VASPOUT/.hidden/VASP.INI", "[VASP]\r\nSenderAddress=9\r\n");
  EXPECT_TRUE(mmsc::LoadPreferredSenderList());
  // An entry is the sender without its /TYPE=PLMN, a comma and the folder name. The folder without
  // a sender and the hidden one give none. Byte order would put Beta before alpha, and "+4477"
  // before "1234", so the order expected here is that of folder names without regard to case.
  EXPECT_EQ(*mmsc::CurrentPreferredSenderList(), (std::vector<std::string>{"1234,alpha", "+4477,Beta"}));
  auto held = mmsc::CurrentPreferredSenderList();
  EXPECT_FALSE(mmsc::LoadPreferredSenderList());  // unchanged: no reload
  WriteText(home_ + "VASPOUT/alpha/vasp.ini", "[vasp]\r\nsenderaddress=5678\r\n");
  EXPECT_TRUE(mmsc::LoadPreferredSenderList());
  EXPECT_EQ(held->front(), "1234,alpha");  // the list a reader took stays whole
  EXPECT_EQ(mmsc::CurrentPreferredSenderList()->front(), "5678,alpha");
}

}  // namespace
