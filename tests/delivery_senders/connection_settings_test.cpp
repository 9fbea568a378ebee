// Settings records of the connection kinds and their reload checks, read
// from a real KORVEL.INI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/key_table.h"
#include "gateway/delivery/connection_settings.h"
#include "platform/sarvek/bind.h"
#include "senders_fixture.h"

using namespace gw;

namespace {

const char* kSmpp = "SMPP - smsc.example:2775";

class ConnectionSettingsTest : public SendersTest {};

TEST_F(ConnectionSettingsTest, SmppDefaultsAndRules) {
  struct Case {
    const char* section;  // body of [SMPP - smsc.example:2775]
    const char* korvel;   // body of [KORVEL]
    uint32_t keepAlive, keepAliveMs, commandTimeout, throttleDelay;
    uint32_t senderLocal, senderRemote, transmitters, receivers, version;
  };
  const Case cases[] = {
      {"", "", 58, 58000, 120, 5, 0, 0, 1, 1, 0x34},
      {"KeepAlive=0\nCommandTimeout=0\n", "", 0, 0, 120, 5, 0, 0, 1, 1, 0x34},
      {"KeepAlive=30\nCommandTimeout=45\nSMPPVersion=V3.3\n", "", 30, 30000, 45, 5, 0, 0, 1, 1, 0x33},
      {"SenderPort=0:2776\n", "", 58, 58000, 120, 5, 0, 2776, 1, 1, 0x34},
      {"SenderPort=2000\n", "", 58, 58000, 120, 5, 2000, 0, 1, 1, 0x34},
      {"TransmitterCount=0\n", "", 58, 58000, 120, 5, 0, 0, 0, 1, 0x34},
      {"TransmitterCount=0\nReceiverCount=0\n", "", 58, 58000, 120, 5, 0, 0, 1, 1, 0x34},
      {"TransmitterCount=x\nReceiverCount= 2\n", "", 58, 58000, 120, 5, 0, 0, 1, 2, 0x34},
      {"TransmitterCount=-1\n", "", 58, 58000, 120, 5, 0, 0, 1, 1, 0x34},
      {"", "SMPPThrottleErrorDelay=9\n", 58, 58000, 120, 9, 0, 0, 1, 1, 0x34},
      {"SMPPThrottleErrorDelay=3\n", "SMPPThrottleErrorDelay=9\n", 58, 58000, 120, 3, 0, 0, 1, 1, 0x34},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[KORVEL]\n") + c.korvel + "[" + kSmpp + "]\n" + c.section);
    SmppSet s;
    LoadSmppSet(1, kSmpp, s);
    SCOPED_TRACE(c.section);
    EXPECT_EQ(s.KeepAlive, c.keepAlive);
    EXPECT_EQ(s.KeepAliveMs, c.keepAliveMs);
    EXPECT_EQ(s.CommandTimeout, c.commandTimeout);
    EXPECT_EQ(s.SMPPThrottleErrorDelay, c.throttleDelay);
    EXPECT_EQ(s.SenderPortLocal, c.senderLocal);
    EXPECT_EQ(s.SenderPortRemote, c.senderRemote);
    EXPECT_EQ(s.TransmitterCount, c.transmitters);
    EXPECT_EQ(s.ReceiverCount, c.receivers);
    EXPECT_EQ(s.InterfaceVersion, c.version);
  }
}

TEST_F(ConnectionSettingsTest, SenderAddressSwitchesAndTextWidths) {
  std::string longName(300, 'u');
  WriteIni(std::string("[") + kSmpp + "]\nSenderAddress=12345,67890\nUserName=" + longName +
           "\nSenderAddressOverride=No\nReceive=Yes\nUseTLV=on\n");
  SmppSet s;
  LoadSmppSet(1, kSmpp, s);
  EXPECT_STREQ(s.SenderAddressFirst, "12345");
  EXPECT_STREQ(s.SenderAddress, "12345,67890");
  EXPECT_EQ(std::string(s.UserName), longName.substr(0, 149));
  EXPECT_EQ(s.SenderAddressOverride, 0u);
  EXPECT_EQ(s.Receive, 1u);
  EXPECT_EQ(s.UseTLV, 1u);

  // Switches with a "Yes" default are on when the key is absent.
  WriteIni("[UCP - u:1]\nKeepAlive=\n");
  UcpSet u;
  LoadUcpSet(1, "UCP - u:1", u);
  EXPECT_EQ(u.SenderAddressOverride, 1u);
  EXPECT_EQ(u.KeepAlive, 0u);
}

TEST_F(ConnectionSettingsTest, HttpDefaultsAndSSLOnlyWhenAvailable) {
  WriteIni("[HTTP - h:80]\nCDMASizeLimit=0\nUseSSL=Yes\n");
  HttpSet h;
  LoadHttpSet(1, "HTTP - h:80", h);
  EXPECT_EQ(h.CDMASizeLimit, 112u);
  EXPECT_STREQ(h.TemplateText, "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@");
  EXPECT_STREQ(h.TemplateBinary,
               "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&dcs=@@dcs@@");
  EXPECT_STREQ(h.MessageIDResponsePrefix, "MessageID=");
  EXPECT_EQ(h.UseSSL, 0u) << "SSL library not available";
  SetSarvekTLSReadyForTests(true);
  LoadHttpSet(1, "HTTP - h:80", h);
  EXPECT_EQ(h.UseSSL, 1u);
}

TEST_F(ConnectionSettingsTest, ModemRulesAndFallbacksToKorvel) {
  struct Case {
    const char* name;
    const char* korvel;
    const char* section;
    uint32_t hardReset, workaround, pollMs, direct, receiveSMS, resetUSB, switchTimeout;
    const char* receiveTo;
  };
  const Case cases[] = {
      {"COM3", "", "", 1, 0, 2000, 0, 0, 0, 15, ""},
      {"COM3", "ModemHardResetAfterError=No\n", "ModemHardResetAfterError=Yes\n", 0, 0, 2000, 0, 0, 0, 15, ""},
      {"COM3", "", "ModemHardResetAfterError=No\n", 0, 0, 2000, 0, 0, 0, 15, ""},
      {"COM3", "", "ReceiveTo=direct\n", 1, 0, 3000, 1, 0, 0, 15, ""},
      {"COM3", "", "ReceiveTo=SM\nReceivePoll=0\n", 1, 0, 1000, 0, 0, 0, 15, "SM"},
      {"COM3", "", "ReceivePoll=7\n", 1, 0, 7000, 0, 0, 0, 15, ""},
      {"COM3", "ReceiveSMS=Yes\nMMSModeSwitchTimeout=40\n", "", 1, 0, 2000, 0, 1, 0, 40, ""},
      {"COM3", "ReceiveSMS=Yes\n", "ReceiveSMS=No\n", 1, 0, 2000, 0, 0, 0, 15, ""},
      {"COM3", "", "RebootOnModemError=Yes\n", 1, 0, 2000, 0, 0, 1, 15, ""},
      {"COM3", "", "RebootOnModemError=Yes\nResetUSBDevices=No\n", 1, 0, 2000, 0, 0, 0, 15, ""},
      {"Multitech CDMA Modem", "", "", 1, 1, 2000, 0, 0, 0, 15, ""},
      {"Multitech GSM Modem", "", "", 1, 0, 2000, 0, 0, 0, 15, ""},
      {"Multitech CDMA Modem", "", "ModemSendWorkaround=No\n", 1, 0, 2000, 0, 0, 0, 15, ""},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[KORVEL]\n") + c.korvel + "[Modem - " + c.name + "]\n" + c.section);
    ModemSet m;
    LoadModemSet(1, c.name, m);
    SCOPED_TRACE(std::string(c.name) + " / " + c.korvel + " / " + c.section);
    EXPECT_EQ(m.ModemHardResetAfterError, c.hardReset);
    EXPECT_EQ(m.ModemSendWorkaround, c.workaround);
    EXPECT_EQ(m.ReceivePollMs, c.pollMs);
    EXPECT_EQ(m.ReceiveDirect, c.direct);
    EXPECT_EQ(m.ReceiveSMS, c.receiveSMS);
    EXPECT_EQ(m.ResetUSBDevices, c.resetUSB);
    EXPECT_EQ(m.MMSModeSwitchTimeout, c.switchTimeout);
    EXPECT_STREQ(m.ReceiveTo, c.receiveTo);
    EXPECT_EQ(m.ModemSendResponseSimple, 1u);
  }

  WriteIni("[Modem - COM\\x5B1\\x5D]\nPhoneNumber=+4411,+4422\nSMSC=+44 (0) 7700-900\n");
  ModemSet m;
  LoadModemSet(1, "COM[1]", m);
  EXPECT_STREQ(m.PhoneNumber, "+4411");
  EXPECT_STREQ(m.SMSC, "+4407700900");
}

// One reload check: settings before, settings after, the verdict and what
// the record holds afterwards.
TEST_F(ConnectionSettingsTest, SmppReloadReconnectsOrUpdatesPerField) {
  struct Case {
    const char* before;
    const char* after;
    int verdict;
    const char* routeName;  // RouteName in the record afterwards
    const char* bindIP;     // BindIP in the record afterwards
    uint32_t windowSize;    // WindowSize in the record afterwards
  };
  const Case cases[] = {
      {"Password=Secret\n", "Password=Secret\n", 0, "", "", 0},
      // A password is case-sensitive: the new one needs a new bind.
      {"Password=Secret\n", "Password=SECRET\n", 1, "", "", 0},
      {"UserName=alice\n", "UserName=ALICE\n", 0, "", "", 0},
      {"WindowSize=10\n", "WindowSize=20\n", 0, "", "", 20},
      {"WindowSize=0\n", "WindowSize=10\n", 1, "", "", 0},
      {"WindowSize=10\n", "WindowSize=0\n", 1, "", "", 10},
      {"RouteName=R1\nValidity=60\n", "RouteName=R2\nValidity=90\n", 0, "R2", "", 0},
      {"BindIP=10.0.0.1\n", "BindIP=10.0.0.2\n", 1, "", "10.0.0.1", 0},
      {"TransmitterCount=\n", "TransmitterCount=1\n", 0, "", "", 0},
      {"TransmitterCount=1\n", "TransmitterCount=2\n", 1, "", "", 0},
      {"SenderPort=2000\n", "SenderPort=2000:2776\n", 1, "", "", 0},
      {"KeepAlive=30\n", "KeepAlive=60\nRouteName=R9\n", 0, "R9", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    WriteIni(std::string("[KORVEL]\nModem1=") + kSmpp + "\n[" + kSmpp + "]\n" + c.before);
    SmppSet s;
    LoadSmppSet(1, kSmpp, s);
    WriteIni(std::string("[KORVEL]\nModem1=") + kSmpp + "\n[" + kSmpp + "]\n" + c.after);
    EXPECT_EQ(CheckReloadSmppSet(1, kSmpp, s), c.verdict);
    EXPECT_STREQ(s.RouteName, c.routeName);
    EXPECT_STREQ(s.BindIP, c.bindIP);
    EXPECT_EQ(s.WindowSize, c.windowSize);
  }
  EXPECT_EQ(RoutingDbResetFlag.load(), 0);
}

TEST_F(ConnectionSettingsTest, ReplacedConnectionNeedsInitAndResetsRouting) {
  SetDebugLog(true);
  WriteIni(std::string("[KORVEL]\nModem3=") + kSmpp + "\n");
  SmppSet s;
  LoadSmppSet(3, kSmpp, s);
  EXPECT_EQ(CheckReloadSmppSet(3, kSmpp, s), 0);
  EXPECT_EQ(CheckReloadSmppSet(3, "smpp - SMSC.example:2775", s), 0) << "names compare ignoring case";

  WriteIni("[KORVEL]\nModem3=UCP - other:1\n");
  EXPECT_EQ(CheckReloadSmppSet(3, kSmpp, s), 1);
  EXPECT_EQ(RoutingDbResetFlag.load(), 1);
  std::string log = ReadText(home_ + "LOGS/SMSDEBUG.LOG");
  EXPECT_NE(log.find("Connection settings have changed for SMPP - smsc.example:2775, init required for UCP - other:1."),
            std::string::npos)
      << log;

  // The receive threads pass -1: no Modem<i> check.
  RoutingDbResetFlag = 0;
  EXPECT_EQ(CheckReloadSmppSet(-1, kSmpp, s), 0);
  EXPECT_EQ(RoutingDbResetFlag.load(), 0);
}

TEST_F(ConnectionSettingsTest, OtherKindsReloadChecks) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    int verdict;
  };
  const Case cases[] = {
      {"UCP - u:1", "ReceivePort=0\n", "ReceivePort=5000\n", 1},
      {"UCP - u:1", "KeepAlive=0\n", "KeepAlive=30\n", 0},
      {"CIMD - c:1", "LocalPort=1\n", "LocalPort=2\n", 1},
      {"HTTP - h:80", "HTTPProxy=p:3128\n", "HTTPProxy=P:3128\n", 0},
      {"HTTP - h:80", "HTTPProxy=p:3128\n", "HTTPProxy=q:3128\n", 1},
      {"HTTP - h:80", "TemplateText=/a\n", "TemplateText=/b\n", 0},
      {"HTTP - h:80", "UseKeepAlive=No\n", "UseKeepAlive=Yes\n", 1},
      {"COM3", "ReceiveTo=Direct\n", "ReceiveTo=SM\n", 1},
      {"COM3", "ReceiveTo=SM\n", "ReceiveTo=sm\n", 0},
      {"COM3", "ReceiveTo=\n", "ReceiveTo=Direct\n", 1},
      {"COM3", "ReceiveTo=Direct\n", "ReceiveTo=DIRECT\n", 0},
      // Leaving "Direct" for the default storage must reopen the modem too.
      {"COM3", "ReceiveTo=Direct\n", "ReceiveTo=\n", 1},
      {"COM3", "PIN=1234\nValidity=10\n", "PIN=4321\nValidity=20\n", 0},
      {"COM3", "SMSC=+441\n", "SMSC=+442\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.before + " -> " + c.after);
    std::string section = std::string(c.name).find(" - ") == std::string::npos ? std::string("Modem - ") + c.name
                                                                                 : std::string(c.name);
    std::string head = std::string("[KORVEL]\nModem1=") + c.name + "\n[" + section + "]\n";
    WriteIni(head + c.before);
    int verdict = -1;
    if (c.name[0] == 'U') {
      UcpSet u;
      LoadUcpSet(1, c.name, u);
      WriteIni(head + c.after);
      verdict = CheckReloadUcpSet(1, c.name, u);
      if (std::string(c.after) == "KeepAlive=30\n") {
        EXPECT_EQ(u.KeepAlive, 30u);
      }
    } else if (c.name[0] == 'C' && c.name[1] == 'I') {
      CimdSet u;
      LoadCimdSet(1, c.name, u);
      WriteIni(head + c.after);
      verdict = CheckReloadCimdSet(1, c.name, u);
    } else if (c.name[0] == 'H') {
      HttpSet h;
      LoadHttpSet(1, c.name, h);
      WriteIni(head + c.after);
      verdict = CheckReloadHttpSet(1, c.name, h);
      if (std::string(c.after) == "TemplateText=/b\n") {
        EXPECT_STREQ(h.TemplateText, "/b");
      }
    } else {
      ModemSet m;
      LoadModemSet(1, c.name, m);
      WriteIni(head + c.after);
      verdict = CheckReloadModemSet(1, c.name, m);
      if (std::string(c.after) == "PIN=4321\nValidity=20\n") {
        EXPECT_STREQ(m.PIN, "4321");
        EXPECT_STREQ(m.Validity, "20");
      }
    }
    EXPECT_EQ(verdict, c.verdict);
  }
}

TEST_F(ConnectionSettingsTest, SlotCountsAndSDKLinkEntries) {
  WriteIni(
      "[SMPP - a:1]\nTransmitterCount=3\n"
      "[SMPP - b:1]\nTransmitterCount=0\nReceiverCount=0\n"
      "[SMPP - c:1]\nTransmitterCount= 2\n"
      "[SMPP - d:1]\nTransmitterCount=two\n"
      "[SMPP - e:1]\nTransmitterCount=1\nReceiverCount=4\n"
      "[Modem - COM1]\nTransmitterCount=2\n"
      "[SDKLink]\n+4477001=127.0.0.1:9000\n");
  EXPECT_EQ(GetConnectionSlotCount("SMPP - a:1"), 3u);
  EXPECT_EQ(GetConnectionSlotCount("SMPP - b:1"), 1u);
  EXPECT_EQ(GetConnectionSlotCount("SMPP - c:1"), 2u);
  EXPECT_EQ(GetConnectionSlotCount("SMPP - d:1"), 1u);
  EXPECT_EQ(GetConnectionSlotCount("SMPP - e:1"), 4u);
  EXPECT_EQ(GetConnectionSlotCount("COM1"), 2u);
  EXPECT_EQ(GetConnectionSlotCount("SMPP - absent:1"), 1u);
  EXPECT_EQ(GetSDKLinkEntry("+4477001"), "127.0.0.1:9000");
  EXPECT_EQ(GetSDKLinkEntry("+4477002"), "");
}

// The reload diff of each connection names exactly the keys edited in its
// own section; an unchanged file names nothing.
TEST_F(ConnectionSettingsTest, ReloadDiffNamesTheChangedConnectionAndKey) {
  const char* kOther = "SMPP - other.example:2775";
  const char* kHttp = "HTTP - http.example";
  const std::string base = std::string("[KORVEL]\nSMPPThrottleErrorDelay=5\n[") + kSmpp +
                           "]\nUserName=gw\nPassword=pw\nSenderPort=2775\nWindowSize=5\n[" + kOther +
                           "]\nUserName=gw\nTransmitterCount=2\n[" + kHttp + "]\nUserName=gw\n";
  struct Case {
    const char* section;  // null: the file is rewritten unchanged
    const char* line;     // replaces the key's line in the section, or is added
    const char* smpp;     // keys each connection reports, comma-separated
    const char* other;
    const char* http;
  };
  const Case cases[] = {
      {nullptr, nullptr, "", "", ""},
      {kSmpp, "UserName=GW", "", "", ""},  // texts ignore case
      {kSmpp, "Password=PW", "Password", "", ""},
      {kSmpp, "SenderPort=2775:9", "SenderPort", "", ""},
      {kSmpp, "WindowSize=6", "WindowSize", "", ""},
      {kOther, "TransmitterCount=3", "", "TransmitterCount", ""},
      {kOther, "SenderAddress=1,2", "", "SenderAddress", ""},
      {kHttp, "TemplateText=/t", "", "", "TemplateText"},
      {"KORVEL", "SMPPThrottleErrorDelay=7", "SMPPThrottleErrorDelay", "SMPPThrottleErrorDelay", ""},
  };
  auto names = [](const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "" : ",") + k;
    return out;
  };
  struct Records {
    SmppSet smpp, other;
    HttpSet http;
  };
  auto load = [&](const std::string& ini) {
    WriteIni(ini);
    Records r;
    LoadSmppSet(1, kSmpp, r.smpp);
    LoadSmppSet(2, kOther, r.other);
    LoadHttpSet(3, kHttp, r.http);
    return r;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "unchanged");
    const Records before = load(base);
    std::string edited = base;
    if (c.section) {
      size_t begin = edited.find(std::string("[") + c.section + "]\n");
      size_t end = edited.find("\n[", begin);
      end = end == std::string::npos ? edited.size() : end + 1;
      std::string key = std::string("\n") + std::string(c.line).substr(0, std::strcspn(c.line, "=") + 1);
      size_t at = edited.find(key, begin);
      if (at != std::string::npos && at < end)
        edited.replace(at + 1, edited.find('\n', at + 1) - at - 1, c.line);
      else
        edited.insert(end, std::string(c.line) + "\n");
    }
    const Records after = load(edited);
    EXPECT_EQ(names(ChangedKeyNames(SmppSetKeys(), &before.smpp, &after.smpp)), c.smpp);
    EXPECT_EQ(names(ChangedKeyNames(SmppSetKeys(), &before.other, &after.other)), c.other);
    EXPECT_EQ(names(ChangedKeyNames(HttpSetKeys(), &before.http, &after.http)), c.http);
  }
}

TEST_F(ConnectionSettingsTest, DumpsMaskEveryKindsSecrets) {
  WriteIni(std::string("[") + kSmpp + "]\nUserName=gw\nPassword=S3cret!\nWindowSize=5\nSenderPort=2775:2776\n" +
           "[HTTP - h]\nPassword=S3cret!\nHTTPProxy=http://u:S3cret!@proxy.test:8080\n" +
           "[UCP - u]\nPassword=S3cret!\n[Modem - m]\nPIN=S3cret!\n");
  SmppSet s;
  LoadSmppSet(1, kSmpp, s);
  HttpSet h;
  LoadHttpSet(2, "HTTP - h", h);
  UcpSet u;
  LoadUcpSet(3, "UCP - u", u);
  ModemSet m;
  LoadModemSet(4, "m", m);
  const std::string dumps[] = {DumpSmppSet(s), DumpHttpSet(h), DumpUcpSet(u), DumpModemSet(m)};
  for (const std::string& dump : dumps) {
    EXPECT_EQ(dump.find("S3cret"), std::string::npos) << dump;
    EXPECT_NE(dump.find("********"), std::string::npos) << dump;
  }
  EXPECT_EQ(dumps[0].rfind("UserName=gw\r\nPassword=********\r\n", 0), 0u) << dumps[0];
  EXPECT_NE(dumps[0].find("\r\nWindowSize=5\r\n"), std::string::npos);
  EXPECT_NE(dumps[0].find("\r\nSenderPort=2775:2776\r\n"), std::string::npos);
  EXPECT_NE(dumps[0].find("\r\nKeepAlive=58\r\n"), std::string::npos);
}

}  // namespace
