// LoadGatewaySettings against real KORVEL.INI and MMSC.INI files.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gateway/settings/settings.h"
#include "home_fixture.h"


namespace {

struct Expect {
  const char* name;
  std::function<long()> get;
  long value;
};
#define FIELD(f) #f, [] { return static_cast<long>(gw::CurrentSettings()->f); }

void CheckDefaults() {
  const Expect expects[] = {
      {FIELD(Debug), 0},
      {FIELD(Debug2), 0},
      {FIELD(NoDebugProtocol), 0},
      {FIELD(DebugAsyncSMPP), 0},
      {FIELD(DefaultMsgLimitPerDay), -1},
      {FIELD(DefaultMsgLimitPerMonth), -1},
      {FIELD(SendLongMessagesAsIs), 0},
      {FIELD(AltLongText), 0},
      {FIELD(DebugXmlSettings), 0},
      {FIELD(ExcludeSmsDetailsFromLog), 0},
      {FIELD(DefaultCodePage), 0},
      {FIELD(OldModemHandler), 0},
      {FIELD(ModemSendDelay), 0},
      {FIELD(SeparateUserQueues), 1},
      {FIELD(UserQueueThreshold), 10},
      {FIELD(DisableInvalidStatusReportCheck), 0},
      {FIELD(DisableUserLog), 0},
      {FIELD(DisableUserQuota), 0},
      {FIELD(DisableInLog), 0},
      {FIELD(DisableWebLog), 0},
      {FIELD(DisableOutLog), 0},
      {FIELD(OMAProvisioningContentDisableLiterals), 0},
      {FIELD(MaxRingToneFragmentCount), 6},
      {FIELD(OldModemReceiptFormat), 0},
      {FIELD(DebugMaxSize), 536870912},
      {FIELD(FlushOutLog), 0},
      {FIELD(MaxQDirEntries), 10000},
      {FIELD(AccountingKeepAlive), 1},
      {FIELD(TwoWayKeepAlive), 1},
      {FIELD(EnableKeepAlive), 1},
      {FIELD(EnableThreadPool), 0},
      {FIELD(AccountingExtended), 1},
      {FIELD(SmppSubmitAsyncHelperThread), 1},
      {FIELD(EnableBulkQ), 1},
      {FIELD(OldRoutingLogic), 0},
      {FIELD(UseRouteQueues), 1},
      {FIELD(UseRouteCache), 1},
      {FIELD(UseRouteCacheOnSubmit), 1},
      {FIELD(UseQCache), 0},
      {FIELD(UseExperimentalLogic), 0},
      {FIELD(AllowAlphaRecip), 0},
      {FIELD(RepeatUDHAllSegments), 1},
      {FIELD(MessageThrottleDelay), 0},
      {FIELD(UseGlobalTAPI), 0},
      {FIELD(IPModemMaxBytes), 1},
      {FIELD(ModemMaxBytesPerSend), 16},
      {FIELD(UseTempFileAttribute), 0},
      {FIELD(ConcatRef16Bit), 0},
      {FIELD(UseSleepAPI), 0},
      {FIELD(MaxSMSSegmentLengthText), 160},
      {FIELD(MaxSMSSegmentLengthBinary), 140},
      {FIELD(BinaryDCS), 0xF5},
      {FIELD(LongTextDCS), 0},
      {FIELD(Nokia3510Compatible), 1},
      {FIELD(ShortMMSNotification), 0},
      {FIELD(MmsNotificationNoSubject), 0},
      {FIELD(MmsNotificationNoSender), 0},
      {FIELD(MMSNotificationHeaderMaxSize), 0},
      {FIELD(EMailAutoSmil), 1},
      {FIELD(EMailAutoSmilOldFormat), 0},
      {FIELD(SSLRedirect), 0},
  };
  for (const Expect& e : expects) EXPECT_EQ(e.get(), e.value) << e.name;
  EXPECT_STREQ(gw::CurrentSettings()->SMSAccountingURL, "");
  EXPECT_STREQ(gw::CurrentSettings()->MessageIDPrefix, "");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilHeader, "");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurText, "<par dur=\"3s\">");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurImage, "<par dur=\"5s\">");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurVideo, "<par dur=\"11s\">");
}

}  // namespace

class SettingsTest : public HomeTest {
 protected:
  // Publishes a block with a non-default value everywhere first, so that a
  // load that kept anything of the old block cannot pass by luck.
  static void PublishPoison() {
    auto poison = std::make_shared<gw::GatewaySettings>();
    memset(static_cast<void*>(poison.get()), 0x5A, sizeof *poison);
    gw::PublishSettings(poison);
  }
  int Load(const std::string& korvel, const std::string& mmsc = "") {
    WriteText(korvel_, korvel);
    WriteText(mmsc_, mmsc);
    PublishPoison();
    return LoadSettingsAsMain();
  }
};

TEST_F(SettingsTest, EmptyFilesGiveEveryDefault) {
  EXPECT_EQ(Load(""), 0);
  CheckDefaults();
}

TEST_F(SettingsTest, MissingFilesGiveEveryDefault) {
  PublishPoison();
  EXPECT_EQ(gw::LoadGatewaySettings(), 0);
  CheckDefaults();
}

TEST_F(SettingsTest, ValueRules) {
  const struct {
    const char* korvel;
    const char* name;
    std::function<long()> get;
    long value;
  } cases[] = {
      {"BinaryDCS=4", FIELD(BinaryDCS), 4},
      {"BinaryDCS=F5", FIELD(BinaryDCS), 245},
      {"BinaryDCS=f5", FIELD(BinaryDCS), 245},
      {"BinaryDCS=G1", FIELD(BinaryDCS), 245},
      {"BinaryDCS=04", FIELD(BinaryDCS), 4},
      {"BinaryDCS=123", FIELD(BinaryDCS), 0x12},
      {"BinaryDCS=0", FIELD(BinaryDCS), 0},
      {"LongTextDCS=08", FIELD(LongTextDCS), 8},
      {"LongTextDCS=F", FIELD(LongTextDCS), 15},
      {"LongTextDCS=x8", FIELD(LongTextDCS), 0},
      {"MaxSMSSegmentLengthText=39", FIELD(MaxSMSSegmentLengthText), 160},
      {"MaxSMSSegmentLengthText=40", FIELD(MaxSMSSegmentLengthText), 40},
      {"MaxSMSSegmentLengthText=-5", FIELD(MaxSMSSegmentLengthText), 160},
      {"MaxSMSSegmentLengthText=70000", FIELD(MaxSMSSegmentLengthText), 65535},
      {"MaxSMSSegmentLengthBinary=39", FIELD(MaxSMSSegmentLengthBinary), 140},
      {"MaxSMSSegmentLengthBinary=134", FIELD(MaxSMSSegmentLengthBinary), 134},
      {"UserQueueThreshold=0", FIELD(UserQueueThreshold), 10},
      {"UserQueueThreshold=10", FIELD(UserQueueThreshold), 10},
      {"UserQueueThreshold=5", FIELD(UserQueueThreshold), 10},
      {"UserQueueThreshold=11", FIELD(UserQueueThreshold), 11},
      {"UserQueueThreshold=500", FIELD(UserQueueThreshold), 500},
      {"DefaultMsgLimitPerDay=0", FIELD(DefaultMsgLimitPerDay), -1},
      {"DefaultMsgLimitPerDay=25", FIELD(DefaultMsgLimitPerDay), 25},
      {"DefaultMsgLimitPerMonth=abc", FIELD(DefaultMsgLimitPerMonth), -1},
      {"DefaultMsgLimitPerMonth=900", FIELD(DefaultMsgLimitPerMonth), 900},
      {"DebugMaxSize=1", FIELD(DebugMaxSize), 1048576},
      {"DebugMaxSize=0", FIELD(DebugMaxSize), 0},
      {"DebugMaxSize=2047", FIELD(DebugMaxSize), 2047L * 1048576},
      {"DebugMaxSize=4096", FIELD(DebugMaxSize), INT32_MAX},
      {"DebugMaxSize=-1", FIELD(DebugMaxSize), 0},
      {"MaxQDirEntries=0", FIELD(MaxQDirEntries), 10000},
      {"MaxQDirEntries=junk", FIELD(MaxQDirEntries), 10000},
      {"MaxQDirEntries=250", FIELD(MaxQDirEntries), 250},
      {"MaxRingToneFragmentCount=0", FIELD(MaxRingToneFragmentCount), 6},
      {"MaxRingToneFragmentCount=3", FIELD(MaxRingToneFragmentCount), 3},
      {"IPModemMaxBytes=0", FIELD(IPModemMaxBytes), 1},
      {"ModemMaxBytesPerSend=0", FIELD(ModemMaxBytesPerSend), 16},
      {"ModemMaxBytesPerSend=64", FIELD(ModemMaxBytesPerSend), 64},
      {"MessageThrottleDelay=+250", FIELD(MessageThrottleDelay), 250},
      {"MessageThrottleDelay=+250ms", FIELD(MessageThrottleDelay), 0},  // not wholly a number: the default
      {"Debug=yes", FIELD(Debug), 1},
      {"Debug2=On", FIELD(Debug2), 1},
      {"EnableThreadPool=TRUE", FIELD(EnableThreadPool), 1},
      {"SeparateUserQueues=No", FIELD(SeparateUserQueues), 0},
      {"SeparateUserQueues=", FIELD(SeparateUserQueues), 0},
      {"2WayKeepAlive=0", FIELD(TwoWayKeepAlive), 0},
      {"2waykeepalive=false", FIELD(TwoWayKeepAlive), 0},
      {"UseRouteCache=No", FIELD(UseRouteCache), 0},
      {"UseRouteCache=No", FIELD(UseRouteCacheOnSubmit), 0},
      {"UseRouteCache=No\nUseRouteCacheOnSubmit=Yes", FIELD(UseRouteCache), 0},
      {"UseRouteCache=No\nUseRouteCacheOnSubmit=Yes", FIELD(UseRouteCacheOnSubmit), 1},
      {"UseRouteCache=Yes\nUseRouteCacheOnSubmit=No", FIELD(UseRouteCacheOnSubmit), 0},
      {"SSLRedirect=Yes", FIELD(SSLRedirect), 1},
  };
  for (const auto& c : cases) {
    Load(std::string("[KORVEL]\n") + c.korvel + "\n");
    EXPECT_EQ(c.get(), c.value) << c.korvel << " -> " << c.name;
  }
}

TEST_F(SettingsTest, KeysOutsideTheirSectionAreNotRead) {
  // [KORVEL] keys in MMSC.INI and [MMSC] keys in KORVEL.INI are ignored.
  Load("[KORVEL]\nNokia3510Compatible=No\n[Other]\nDebug=Yes\n", "[MMSC]\nUseQCache=Yes\n");
  EXPECT_EQ(gw::CurrentSettings()->Nokia3510Compatible, 1);
  EXPECT_EQ(gw::CurrentSettings()->Debug, 0);
  EXPECT_EQ(gw::CurrentSettings()->UseQCache, 0);
}

TEST_F(SettingsTest, MmscKeysComeFromMmscIni) {
  Load("", "[MMSC]\nNokia3510Compatible=No\nShortMMSNotification=Yes\nMMSNotificationHeaderMaxSize=300\n"
           "EMailAutoSmil=0\nEMailAutoSmilOldFormat=1\n");
  EXPECT_EQ(gw::CurrentSettings()->Nokia3510Compatible, 0);
  EXPECT_EQ(gw::CurrentSettings()->ShortMMSNotification, 1);
  EXPECT_EQ(gw::CurrentSettings()->MMSNotificationHeaderMaxSize, 300);
  EXPECT_EQ(gw::CurrentSettings()->EMailAutoSmil, 0);
  EXPECT_EQ(gw::CurrentSettings()->EMailAutoSmilOldFormat, 1);
}

TEST_F(SettingsTest, MessageIDPrefixPrefersSharedVolume) {
  const struct {
    const char* korvel;
    const char* expected;
  } cases[] = {
      {"[KORVEL]\nMessageIDPrefix=LOCAL\n[SharedVolume]\nMessageIDPrefix=GW2\n", "GW2"},
      {"[SharedVolume]\nMessageIDPrefix=GW2\n[KORVEL]\nMessageIDPrefix=LOCAL\n", "GW2"},
      {"[KORVEL]\nMessageIDPrefix=LOCAL\n", "LOCAL"},
      {"[KORVEL]\nMessageIDPrefix=LOCAL\n[SharedVolume]\nMessageIDPrefix=\n", "LOCAL"},
      {"[SharedVolume]\nMessageIDPrefix=GW2\n", "GW2"},
  };
  for (const auto& c : cases) {
    Load(c.korvel);
    EXPECT_STREQ(gw::CurrentSettings()->MessageIDPrefix, c.expected) << c.korvel;
  }
}

TEST_F(SettingsTest, SmilParagraphTags) {
  Load("", "[MMSC]\nEMailAutoSmilParDur=7s\n");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurText, "<par dur=\"7s\">");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurImage, "<par dur=\"7s\">");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurVideo, "<par dur=\"7s\">");

  Load("", "[MMSC]\nEMailAutoSmilParDur=7s\nEMailAutoSmilParDurImage=2000ms\n");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurText, "<par dur=\"7s\">");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurImage, "<par dur=\"2000ms\">");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurVideo, "<par dur=\"7s\">");

  // An overlong value is cut so that the tag still closes.
  Load("", "[MMSC]\nEMailAutoSmilParDurVideo=" + std::string(150, '9') + "\n");
  std::string video = gw::CurrentSettings()->EMailAutoSmilParDurVideo;
  EXPECT_EQ(video.size(), 99u);
  EXPECT_EQ(video.substr(0, 10), "<par dur=\"");
  EXPECT_EQ(video.substr(video.size() - 2), "\">");
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilParDurText, "<par dur=\"3s\">");
}

TEST_F(SettingsTest, TextsAreCutToTheirFieldsAndHeaderUnescaped) {
  std::string url(700, 'u');
  Load("[KORVEL]\nSMSAccountingURL=" + url + "\nMessageIDPrefix=" + std::string(150, 'p') + "\n",
       "[MMSC]\nEMailAutoSmilHeader=<smil>\\r\\n<head>\\n\n");
  EXPECT_EQ(std::string(gw::CurrentSettings()->SMSAccountingURL), url.substr(0, 500));
  EXPECT_EQ(std::string(gw::CurrentSettings()->MessageIDPrefix), std::string(100, 'p'));
  EXPECT_STREQ(gw::CurrentSettings()->EMailAutoSmilHeader, "<smil>\r\n<head>\n");
}

TEST_F(SettingsTest, ReloadOverwritesEveryField) {
  EXPECT_EQ(Load("[KORVEL]\nDebug=Yes\nSSLRedirect=Yes\nMaxQDirEntries=5\nSMSAccountingURL=http://a/\n"
                 "UseRouteCache=No\n",
                 "[MMSC]\nEMailAutoSmilParDurText=1s\n"),
            1);
  EXPECT_EQ(gw::CurrentSettings()->Debug, 1);
  WriteText(korvel_, "[KORVEL]\n");  // every key removed
  WriteText(mmsc_, "[MMSC]\n");
  EXPECT_EQ(gw::LoadGatewaySettings(), 0);
  CheckDefaults();
}

TEST_F(SettingsTest, UseRouteCacheIsLoggedAsYesOrNo) {
  Load("[KORVEL]\nDebug=Yes\nUseRouteCache=off\n");
  Load("[KORVEL]\nDebug=Yes\n");
  std::string log = ReadText(LogPath());
  EXPECT_NE(log.find("] UseRouteCache:  No\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] UseRouteCache:  Yes\r\n"), std::string::npos) << log;
  EXPECT_LT(log.find("UseRouteCache:  No"), log.find("UseRouteCache:  Yes"));
}
