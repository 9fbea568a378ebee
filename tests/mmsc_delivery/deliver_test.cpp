// DeliverMMSMessage into a temporary store: the stored message (tshark and
// Python's configparser), the SMS notification (tshark), versions from the
// user store, compact URLs, the PAP and UDP transports, reports pushed to
// phones, refusals that leave nothing, send options and "~MMSIN"; and a
// running gateway sending the SMS notification to an npm "smpp" SMSC.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "mmsc/core/mmsc_state.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/ip_notify.h"
#include "mmsc/delivery/pap_push.h"
#include "mmsc/store/store_id.h"
#include "mmsc/store/store_record.h"
#include "platform/dravon/dravon.h"
#include "platform/tobrin/bind.h"
#include "platform/wsp/wsp_numbers.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_store/store_fixture.h"
#include "tests/plomet/smpp_test_util.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

// The short push header, so a notification fits one SMS.
constexpr const char* kIni = "[MMSC]\r\nHostName=mmsc.example\r\nNokia3510Compatible=No\r\n";

// Deliver() fills three members that the tests read afterwards: list_, d_ and pdu_. d_ refers to
// the other two instead of owning their contents, so they live in the fixture and stay valid for
// as long as a test looks at d_.
class DeliverTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Ini(kIni);
    // The clock is fixed because message ids carry the date and hour: 31 January 2024, 07:10,
    // gives ids that begin with 20240131/07/, and later checks spell that folder out.
    SetNow(2024, 1, 31, 7, 10);
    // An empty URL is set here so that deliveries go out by SMS or [IPNotify]; the transport test
    // puts a real one in its place.
    mmsc::SetPPGURLForTests(std::string());
  }
  // The URL override and the user count are process-wide, so both are put back before the base
  // class tears down. Otherwise the next test in the same binary would start with this one's
  // values.
  void TearDown() override {
    mmsc::SetPPGURLForTests(std::nullopt);
    mmsc::MMSCUserCount = 0;
    StoreTest::TearDown();
  }
  // Delivers one PDU to the given recipient entries as a fresh message and returns the result of
  // DeliverMMSMessage. On a refusal the text is in d_.error; on success d_.localId names the
  // stored files. Account and sender are the same string here, so tests that need them to differ
  // fill d_ themselves.
  bool Deliver(const std::string& pdu, std::vector<std::string> entries, const std::string& sender = "+4790000001",
               std::vector<std::string> options = {}) {
    list_ = std::move(entries);
    // A new MMSDelivery clears the error and ids of the previous call, which matters to tests that
    // deliver several times in a loop.
    d_ = mmsc::MMSDelivery{};
    d_.recipients = &list_;
    d_.account = sender;
    d_.sender = sender;
    d_.source = "127.0.0.1";
    d_.submittedBy = "LocalSystem";
    mmsc::MMSCMessageId id = mmsc::NewMMSCMessageId();
    // Number and localId come from one NewMMSCMessageId call and belong together: the compact URL
    // is checked against the number, file names against localId, and the Message-Id against
    // localId plus the host name.
    d_.messageNumber = id.number;
    d_.localId = id.localId;
    d_.referencedId = id.localId + "@mmsc.example";
    // The bytes are copied into pdu_ before U() takes their address, since a later assignment
    // could move the buffer.
    pdu_ = pdu;
    d_.pdu = U(pdu_);
    d_.pduSize = pdu_.size();
    d_.options = std::move(options);
    return mmsc::DeliverMMSMessage(d_);
  }
  // Every file below the data folder except the settings and logs.
  std::vector<std::string> Written() {
    std::vector<std::string> out;
    // rfind with position 0 can match at the very start only, so this drops the top-level LOGS and
    // PRIVATE folders but would still list a folder of that name further down.
    for (const std::string& f : FilesBelow(home_))
      if (f != "MMSC.INI" && f != "KORVEL.INI" && f.rfind("LOGS/", 0) != 0 && f.rfind("PRIVATE/", 0) != 0)
        out.push_back(f);
    return out;
  }
  // Returns the full path of the first .req file that FilesBelow lists under Q/, or an empty
  // string when there is none. A test that delivers again must remove Q first, or it may read the
  // earlier notification.
  std::string QueuedSMS() {
    for (const std::string& f : FilesBelow(home_ + "Q/"))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".req") return home_ + "Q/" + f;
    return "";
  }
  // Reads one key from CRLF text. The search includes the line break before the key, so a key
  // inside another value does not match, and neither does one on the very first line.
  static std::string Value(const std::string& text, const std::string& key) {
    size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) return "";
    // Skips the two line-break characters, the key and the equals sign: for Data that is 4 + 3 = 7
    // characters.
    at += key.size() + 3;
    // If no line break follows, the count wraps to a huge number and substr simply stops at the
    // end of the text.
    return text.substr(at, text.find("\r\n", at) - at);
  }
  std::vector<std::string> list_;
  mmsc::MMSDelivery d_;
  std::string pdu_;
};

// One delivery is checked from three sides: the record file, the queued SMS files, and the decoded
// push together with the stored message. The tshark part comes last, so the other checks still run
// where it is not installed.
TEST_F(DeliverTest, AStoredMessageAndItsSMSNotificationAsIndependentReadersSeeThem) {
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN"})) << d_.error;
  std::string mms = home_ + "MMSCDATA/" + d_.localId + ".MMS";
  ASSERT_TRUE(Exists(mms));
  EXPECT_EQ(d_.localId.substr(0, 12), "20240131/07/");
  // The record, as Python reads it.
  std::string record = RunCommand(
      "python3 -c \"import configparser,sys; c = configparser.ConfigParser(strict=False, interpolation=None); "
      "c.optionxform = str; c.read(sys.argv[1]); print(c['Message']['Subject'], c['Message']['DeliveryNotification'], "
      "c['Recipient Status']['+4790000002'], c['Recipient MMS Version']['+4790000002'], "
      "c['NotifyID']['+4790000002'], len(c['NotifyPDU']['+4790000002']))\" " +
      home_ + "MMSCDATA/" + d_.localId + ".INI");
  // NotifyID and the PDU length vary, so the text is compared only up to the version. If " 1.0 "
  // is missing, npos + 5 wraps to 4 and the four characters left cannot match.
  EXPECT_EQ(record.substr(0, record.find(" 1.0 ") + 5), "=?utf-8?Q?Gr=C3=BC=C3=9Fe?= Yes Pending 1.0 ") << record;
  // The SMS files for the gateway: a 1.0 notification with sender and
  // subject needs two segments of a SAR group.
  std::vector<std::string> files;
  // The Data values are joined in the order in which FilesBelow lists the files. That has to be
  // segment order, or the joined push would not decode.
  for (const std::string& f : FilesBelow(home_ + "Q/MMSQ__/")) files.push_back(home_ + "Q/MMSQ__/" + f);
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(Written());
  std::string data, text;
  for (const std::string& f : files) {
    text = ReadText(f);
    // The UDH is checked only up to 0003, the start of the concatenation element; the reference,
    // total and segment number after it are left open because they differ between files.
    for (const char* line : {"SubmitUser=localsystem-mmsc\r\n", "PhoneNumber=+4790000002\r\n", "UDH=0B05040B8423F00003",
                             "pid=00\r\n", "dcs=F5\r\n", "Binary=1\r\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    data += Value(text, "Data");
  }
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  // The push is decoded ahead of the stored message, and the last check of this test relies on
  // that order in the text.
  std::string shown = TsharkPushes({data}) + TsharkPDUs({mms});
  std::string url = "X-Mms-Content-Location: http://mmsc.example:8080/" + d_.localId + ".MMS?id=%2b4790000002";
  for (std::string line : {std::string("X-Wap-Application-Id: x-wap-application:mms.ua"),
                           std::string("X-Mms-Message-Type: m-notification-ind"), std::string("X-Mms-MMS-Version: 1.0"),
                           std::string("X-Mms-Message-Class: Personal"),
                           "X-Mms-Message-Size: " + std::to_string(fs::file_size(mms)), url,
                           std::string("X-Mms-Message-Type: m-retrieve-conf"),
                           "Message-Id: " + d_.localId + "@mmsc.example", std::string("From: +4790000001/TYPE=PLMN"),
                           std::string("To: +4790000002/TYPE=PLMN")})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown.substr(0, 6000);
  // The first delivery report field after the notification's type must be the same one that is
  // first after the stored message's type. A field in the 1.0 notification itself would be found
  // earlier and make the two positions differ.
  EXPECT_EQ(shown.find("X-Mms-Delivery-Report", shown.find("m-notification-ind")),
            shown.find("X-Mms-Delivery-Report", shown.find("m-retrieve-conf")));
}

// With local numbers on, a message between home-country phones shows both
// in national form; one recipient abroad keeps every address international.
TEST_F(DeliverTest, HomeCountryMessagesShowNationalNumbers) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  // These keys follow kIni directly and so fall into its [MMSC] section.
  Ini(std::string(kIni) +
      "MSISDNHeaderConvertToLocalNumber=Yes\r\nMSISDNHeaderDefaultCountryCode=44\r\nMSISDNHeaderLocalPrefix=0\r\n");
  // Country code 44 is replaced by the prefix 0, so +447700900002 is shown as 07700900002. In the
  // second case the +33 recipient keeps even the two 44 numbers in international form.
  struct Case {
    std::vector<std::string> to;
    std::vector<std::string> shown;
  } cases[] = {
      {{"+447700900002/TYPE=PLMN", "+447700900003/TYPE=PLMN"},
       {"From: 07700900001/TYPE=PLMN", "To: 07700900002/TYPE=PLMN", "To: 07700900003/TYPE=PLMN"}},
      {{"+447700900002/TYPE=PLMN", "+33612345678/TYPE=PLMN"},
       {"From: +447700900001/TYPE=PLMN", "To: +447700900002/TYPE=PLMN", "To: +33612345678/TYPE=PLMN"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Deliver(Fixture("send_req.bin"), c.to, "+447700900001")) << d_.error;
    std::string shown = TsharkPDUs({home_ + "MMSCDATA/" + d_.localId + ".MMS"});
    for (const std::string& line : c.shown) EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  }
}

// Stores a phone with MMS version 1.2 and checks that the version reaches both the message record
// and the pushed PDU, and that the compact URL has its exact form.
TEST_F(DeliverTest, VersionsFromTheUserStoreAndCompactURLs) {
  MMSCUserRecord user{};
  std::strcpy(user.phoneNumber, "+4790000002");
  user.versionMarker = kMMSVersionMarker;
  // The version octet has its top bit set, then the major number in three bits and the minor in
  // four: 0x80 + 0x10 + 2 = 0x92, which the record shows as 1.2.
  user.mmsVersion = 0x92;
  ASSERT_TRUE(MMSCMigrateUserDB());
  ASSERT_TRUE(MMSCAddUser(&user));
  // The count is set by hand to match the single record just added; TearDown returns it to 0.
  mmsc::MMSCUserCount = 1;
  Ini(std::string(kIni) + "CompactMMSURL=Yes\r\n");
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN"})) << d_.error;
  std::string record = ReadText(home_ + "MMSCDATA/" + d_.localId + ".INI");
  EXPECT_NE(record.find("[Recipient MMS Version]\r\n+4790000002=1.2\r\n"), std::string::npos) << record;
  // The compact URL makes the 1.2 notification one SMS.
  ASSERT_EQ(FilesBelow(home_ + "Q/MMSQ__/").size(), 1u) << ::testing::PrintToString(Written());
  std::string sms = ReadText(QueuedSMS());
  // With line breaks on both sides the whole UDH value is compared: six octets of port addressing
  // and no concatenation element, as fits a push that travels in one piece.
  EXPECT_NE(sms.find("\r\nUDH=0605040B8423F0\r\n"), std::string::npos) << sms;
  std::string push = Value(sms, "Data");
  char compact[64];
  std::snprintf(compact, sizeof compact, "181V7%08X?I4790000002", d_.messageNumber);
  std::string hex;
  for (char ch : std::string("http://mmsc.example:8080/") + compact) {
    char two[4];
    // The cast to unsigned char keeps a negative char from being widened into more than two hex
    // digits, which would not fit the buffer.
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(ch));
    hex += two;
  }
  // 8D is the version field with the value 0x92 behind it; 83 opens the content location, which is
  // a text closed by a zero octet.
  EXPECT_NE(push.find("8D92"), std::string::npos) << push;
  EXPECT_NE(push.find("83" + hex + "00"), std::string::npos) << push;
}

// Each case must fail with exactly the given error and leave nothing that Written() lists. The
// store is not emptied between cases, so a file left by one would fail the following ones too.
TEST_F(DeliverTest, RefusalsLeaveNoFile) {
  // An Invalid Recipient error quotes the first faulty entry as it was given, cut to 1,024
  // characters, while Unsupported Recipient gives the address without its type. In the first case
  // a good entry precedes the bad one, and still nothing is written for it. The last three cases
  // are refused for their PDU, and the error text stays empty.
  struct Case {
    std::string pdu;
    std::vector<std::string> entries;
    std::string error;
  } cases[] = {
      {Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN", "CC: foo"}, "Invalid Recipient: CC: foo"},
      {Fixture("send_req.bin"), {"D-TO: +4790000002", "D-CC: +4790000003"}, "Invalid recips or no recips"},
      {Fixture("send_req.bin"), {"+4790000002/TYPE=DENY"}, "Unsupported Recipient: +4790000002"},
      {Fixture("send_req.bin"), {"+4790000002/TYPE=PLM", "TO:"}, "Invalid Recipient: +4790000002/TYPE=PLM"},
      {Fixture("send_req.bin"), {"/TYPE="}, "Invalid Recipient: /TYPE="},
      // A suffix without an address names nobody to notify.
      {Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN", "/type=plmn"}, "Invalid Recipient: /type=plmn"},
      {Fixture("send_req.bin"), {"CC: /TYPE=WAPP"}, "Invalid Recipient: CC: /TYPE=WAPP"},
      {Fixture("send_req.bin"), {"+4790000002/TYPE=VASP:"}, "Unsupported Recipient: +4790000002"},
      {Fixture("send_req.bin"), {std::string(10000, '7')}, "Invalid Recipient: " + std::string(1024, '7')},
      {Fixture("notification_ind.bin"), {"+4790000002/TYPE=PLMN"}, ""},
      {std::string("\x8C\x81\x84\xB3", 4), {"+4790000002/TYPE=PLMN"}, ""},
      {std::string("\x96\x00", 2), {"+4790000002/TYPE=PLMN"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Deliver(c.pdu, c.entries)) << c.error;
    EXPECT_EQ(d_.error, c.error);
    EXPECT_EQ(Written(), std::vector<std::string>{}) << c.error;
  }
  // 1,000 phone recipients and empty entries are taken.
  std::vector<std::string> many(1000, "+4790000002/TYPE=PLMN");
  many.push_back("");
  EXPECT_TRUE(Deliver(Fixture("send_req.bin"), many)) << d_.error;
}

// Options end up as lines of the SMS file, where a second PhoneNumber line could change the
// addressee. The first option tries this through an embedded line break, the second by name, and
// the third is an ordinary one that must survive.
TEST_F(DeliverTest, SendOptionsNeverReaddressTheNotification) {
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN"}, "+4790000001",
                      {"X=1\r\nPhoneNumber=+1", "PhoneNumber=+4799999999", "SMSCRoute=fast"}))
      << d_.error;
  std::string text = ReadText(QueuedSMS());
  EXPECT_EQ(CountOf(text, "PhoneNumber="), 2u) << text;  // the file's own and the option's text inside X
  // Had the line break in the first option been kept, its PhoneNumber would start a line and the
  // count here would be 2.
  EXPECT_EQ(CountOf(text, "\r\nPhoneNumber="), 1u) << text;
  EXPECT_NE(text.find("\r\nX=1PhoneNumber=+1\r\nSMSCRoute=fast\r\n"), std::string::npos) << text;
}

// A gateway user's MMS to a phone takes one credit from the user's balance.
TEST_F(DeliverTest, GatewayUsersPayOneCreditPerPhoneRecipient) {
  std::string ctr = home_ + "USERS/bob/SMS.CTR";
  fs::create_directories(home_ + "USERS/bob");
  const int64_t start = 7000;  // thousandths, little-endian on disk
  std::string bytes(8, '\0');
  // Byte i takes bits 8i to 8i+7, so 7000, which is 0x1B58, is stored as 58 1B followed by six
  // zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(start >> (8 * i));
  WriteText(ctr, bytes);
  list_ = {"+4790000002/TYPE=PLMN", "+4790000003/TYPE=PLMN"};
  // The entries parameter is a copy of list_, so handing the member to a function that assigns to
  // that same member does no harm.
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), list_, "SMS:bob")) << d_.error;
  std::string after = ReadText(ctr);
  ASSERT_EQ(after.size(), 8u);
  int64_t v = 0;
  // Reads from the highest byte down. The cast matters: 5000 is 0x1388, and its low byte 0x88
  // would be negative as a signed char and spoil the bits above it.
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(after[i]);
  // Two phones at 1,000 thousandths each: 7000 - 2000 = 5000.
  EXPECT_EQ(v, 5000);
}

// Follows the choice of transport by the folder in which the queue file appears: Q for SMS,
// IPNOTIFY for a phone listed in [IPNotify], and OUTPPGQ once a push proxy URL is set.
TEST_F(DeliverTest, PushProxyGatewayAndIPNotificationTransports) {
  Ini(std::string(kIni) + "[IPNotify]\r\n+4790000003=127.0.0.1\r\n");
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN", "CC: +4790000003/TYPE=PLMN"}))
      << d_.error;
  EXPECT_FALSE(QueuedSMS().empty());
  auto ipn = FilesBelow(home_ + "IPNOTIFY/");
  ASSERT_EQ(ipn.size(), 1u);
  std::string text = ReadText(home_ + "IPNOTIFY/" + ipn[0]);
  EXPECT_NE(text.find("PhoneNumber=+4790000003\r\nOriginalRecipient=+4790000003\r\nPushData="), std::string::npos);
  EXPECT_NE(text.find("MessageID=" + d_.localId + "\r\n"), std::string::npos) << text;
  std::string record = ReadText(home_ + "MMSCDATA/" + d_.localId + ".INI");
  EXPECT_EQ(record.find("+4790000003=4"), std::string::npos) << "only SMS notifications are kept for repeats";

  // The phone is still listed in [IPNotify], yet with a proxy URL set its push is queued in
  // OUTPPGQ. The test reads just the queue file, so nothing needs to listen at that URL.
  mmsc::SetPPGURLForTests("http://127.0.0.1:9/ppg");
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000003/TYPE=PLMN"})) << d_.error;
  auto ppg = FilesBelow(home_ + "OUTPPGQ/");
  ASSERT_EQ(ppg.size(), 1u);
  text = ReadText(home_ + "OUTPPGQ/" + ppg[0]);
  // The file must begin with this text. Data starts directly with the PDU, without the WSP push
  // header that SMS pushes have, because content type and application id are keys of their own.
  EXPECT_EQ(text.rfind("[WAPPUSH]\r\nPhoneNumber=+4790000003\r\nContentType=application/vnd.wap.mms-message\r\n"
                       "XWapApplicationId=x-wap-application:mms.ua\r\nData=8C82",
                       0),
            0u)
      << text;
}

// A phone listed in [IPNotify] hears of the message by UDP: a Python
// listener gets the datagram from port 9200, byte for byte the queued
// PushData, and tshark decodes it as the WSP push of the notification.
TEST_F(DeliverTest, AListedPhoneGetsItsNotificationAsADatagram) {
  Ini(std::string(kIni) + "[IPNotify]\r\n+4790000003=127.0.0.1\r\n");
  Background listener;
  // The listener binds port 0, so the system picks a free one. Because of -u the PORT line arrives
  // at once, while the script is already waiting in recvfrom.
  ASSERT_TRUE(listener.Start(
      {"/usr/bin/python3", "-u", "-c",
       "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.bind(('127.0.0.1', 0))\n"
       "print('PORT', s.getsockname()[1])\ndata, peer = s.recvfrom(65536)\n"
       "print('GOT', data.hex().upper(), peer[1], 'END')\n"}));
  std::string out = listener.WaitFor("\n", 20000);
  ASSERT_NE(out.find("PORT "), std::string::npos) << out;
  // atoi starts after the five characters of "PORT " and stops at the line end. The override has
  // to be in place before the queue pass sends.
  mmsc::SetIPNotifyPortForTests(static_cast<uint16_t>(std::atoi(out.c_str() + out.find("PORT ") + 5)));
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000003/TYPE=PLMN"})) << d_.error;
  // Delivery only queues the datagram; ProcessIPNotifyQueuePass below sends it. The file is read
  // in between to have its PushData for the comparison.
  auto queued = FilesBelow(home_ + "IPNOTIFY/");
  ASSERT_EQ(queued.size(), 1u);
  std::string pushData = Value(ReadText(home_ + "IPNOTIFY/" + queued[0]), "PushData");
  // The centre's log names the queue file.
  EXPECT_NE(ReadFilesBeginning(home_ + "LOGS/", "MMSC-").find(",MMSIN,127.0.0.1,+4790000001,+4790000003," + d_.localId +
                                                               "," + queued[0] + ","),
            std::string::npos)
      << ReadFilesBeginning(home_ + "LOGS/", "MMSC-");
  mmsc::ProcessIPNotifyQueuePass();
  out = listener.WaitFor(" END", 20000);
  mmsc::SetIPNotifyPortForTests(0);
  // The listener also prints the peer's port, so this checks the sending port along with the
  // bytes.
  EXPECT_NE(out.find("GOT " + pushData + " " + std::to_string(mmsc::kIPNotifySourcePort) + " END"), std::string::npos)
      << out << "\n" << pushData;
  EXPECT_EQ(mmsc::kIPNotifyPort, 2948);
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::string shown = TsharkPushes({pushData});
  for (const char* line : {"Wireless Session Protocol, Method: Push (0x06)", "X-Wap-Application-Id: x-wap-application:mms.ua",
                           "X-Mms-Message-Type: m-notification-ind"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// Takes a delivery report, a read report to a phone without a stored version, and a read report to
// a 1.2 phone through the same delivery call. Their pushes are collected on the way and decoded
// together at the end.
TEST_F(DeliverTest, ReportsArePushedToPhones) {
  // Python's http.server as the accounting application: its log shows each
  // call-out's query.
  Background accounting;
  int port = ReserveLoopbackPort();
  ASSERT_TRUE(accounting.Start({"/usr/bin/python3", "-u", "-m", "http.server", std::to_string(port), "--bind",
                                "127.0.0.1", "--directory", home_}));
  // Waits until the server is up, because the call-out is made during the delivery below and would
  // otherwise find nobody listening.
  ASSERT_NE(accounting.WaitFor("Serving HTTP", 20000).find("Serving HTTP"), std::string::npos);
  Ini(std::string(kIni) + "MMSAccountingURL=http://127.0.0.1:" + std::to_string(port) + "/acct\r\n");
  ASSERT_TRUE(Deliver(Fixture("delivery_ind.bin"), {"+4790000001/TYPE=PLMN"}, "+4790000002")) << d_.error;
  std::string delivery = Value(ReadText(QueuedSMS()), "Data");
  EXPECT_EQ(FilesBelow(home_ + "MMSCDATA/"), std::vector<std::string>{}) << "a report is not stored";
  EXPECT_NE(accounting.WaitFor("MMSStatus=Retrieved", 20000).find("MMSStatus=Retrieved"), std::string::npos);
  // Q is emptied after each report so that QueuedSMS cannot return the previous one.
  fs::remove_all(home_ + "Q");

  // To a 1.0 phone a read report becomes a message of its own.
  mmsc::StoreRecord original;
  original.subject = "=?utf-8?Q?Gr=C3=BC=C3=9Fe?=";  // as a record keeps it
  ASSERT_TRUE(mmsc::WriteStoreRecord("20240131/07/0A1B2C3D", original));
  ASSERT_TRUE(Deliver(Fixture("read_rec_ind.bin"), {"+4790000001/TYPE=PLMN"}, "+4790000002")) << d_.error;
  auto stored = FilesBelow(home_ + "MMSCDATA/20240131/07/");
  // The fixed clock puts the new message in the same folder as the original: one record from
  // before plus the new .INI and .MMS.
  ASSERT_EQ(stored.size(), 3u) << ::testing::PrintToString(stored);
  // The original has only an .INI here, so if it is not first, the first file belongs to the new
  // message, and if it is, the second does. Eight characters of either name give the id.
  std::string made = stored[0] == "0A1B2C3D.INI" ? stored[1] : stored[0];
  std::string newRecord = ReadText(home_ + "MMSCDATA/20240131/07/" + made.substr(0, 8) + ".INI");
  EXPECT_NE(newRecord.find("Subject=Read: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"), std::string::npos) << newRecord;
  std::string readMessage = home_ + "MMSCDATA/20240131/07/" + made.substr(0, 8) + ".MMS";
  {
    // Subject: an Encoded-string-value in UTF-8 (tshark shows its bytes only).
    std::string pdu = ReadText(readMessage);
    auto subject = core::FindMMSHeaderField(U(pdu), pdu.size(), 0x96, 2048);
    ASSERT_TRUE(subject);
    // 0x0F is the length of what follows: one charset octet, 13 octets of text, since ü and ß take
    // two each in UTF-8, and the closing zero, 15 in all. 0xEA is the charset number of UTF-8,
    // 106, with the top bit set.
    EXPECT_EQ(std::string(subject->begin(), subject->end()),
              std::string("\x96\x0F\xEA") + "Read: Grüße" + std::string(1, '\0'));
  }
  std::string readNotification = Value(ReadText(QueuedSMS()), "Data");
  fs::remove_all(home_ + "Q");

  // To a 1.2 phone: an m-read-orig-ind.
  MMSCUserRecord user{};
  std::strcpy(user.phoneNumber, "+4790000001");
  user.versionMarker = kMMSVersionMarker;
  user.mmsVersion = 0x92;
  ASSERT_TRUE(MMSCMigrateUserDB());
  ASSERT_TRUE(MMSCAddUser(&user));
  ASSERT_TRUE(Deliver(Fixture("read_rec_ind.bin"), {"+4790000001/TYPE=PLMN"}, "+4790000002")) << d_.error;
  std::string origin = Value(ReadText(QueuedSMS()), "Data");
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::string shown = TsharkPushes({delivery, readNotification, origin});
  EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;
  // The phone sees the subject and text themselves, not the record's encoded words.
  std::string message = TsharkPDUs({readMessage});
  EXPECT_NE(message.find("Subject: Read: Gr"), std::string::npos) << message;
  EXPECT_NE(message.find("Message read:  Grüße"), std::string::npos) << message;
  EXPECT_EQ(message.find("Malformed"), std::string::npos) << message;
  for (const char* line : {"X-Mms-Message-Type: m-delivery-ind", "Status: Retrieved (0x81)",
                           "X-Mms-Message-Type: m-notification-ind", "X-Mms-Message-Type: m-read-orig-ind",
                           "X-Mms-Read-Status: Read"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown.substr(0, 5000);
}

// Reports go back the way their message came: Tobrin's message-id store
// remembers each message's sender and account; a report to another
// address goes to that sender, over the route the account names for
// reports (MM4AckRoute) while that route exists, else to its phone.
TEST_F(DeliverTest, ReportsFollowTheirMessageBack) {
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);  // Tobrin.DLL is bound from the program folder
  void* tobrin = LoadTobrinDLL();
  // The folder is set back before the assertion, so a failed load cannot leave the program folder
  // pointing elsewhere.
  setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
  ASSERT_NE(tobrin, nullptr);
  fs::create_directories(home_ + "VASPIN/acme");
  fs::create_directories(home_ + "VASPOUT/back");
  WriteText(home_ + "VASPIN/acme/VASP.INI", "[VASP]\r\nMM4AckRoute=back\r\n");
  WriteText(home_ + "VASPOUT/back/VASP.INI", "[VASP]\r\nProtocol=MM7\r\n");
  // Differs from the fixture's Deliver in that account and sender can be different, and in taking
  // the id of the message a report refers to. With an empty reference the message gets its own new
  // id.
  auto deliver = [&](const std::string& pdu, const std::string& to, const char* account, const std::string& referenced) {
    list_ = {to};
    d_ = mmsc::MMSDelivery{};
    d_.recipients = &list_;
    d_.account = account;
    d_.sender = account[0] == 'V' ? "+4790000001" : account;
    mmsc::MMSCMessageId id = mmsc::NewMMSCMessageId();
    d_.messageNumber = id.number;
    d_.localId = id.localId;
    d_.referencedId = referenced.empty() ? id.localId + "@mmsc.example" : referenced;
    pdu_ = pdu;
    d_.pdu = U(pdu_);
    d_.pduSize = pdu_.size();
    return mmsc::DeliverMMSMessage(d_);
  };
  ASSERT_TRUE(deliver(Fixture("send_req.bin"), "+4790000002/TYPE=PLMN", "VASP:acme", "")) << d_.error;
  // Copied, because each further delivery replaces d_, and the reports must name this first
  // message.
  const std::string messageId = d_.referencedId;
  char origin[kSqlTextSize] = "", account[kSqlTextSize] = "";
  ASSERT_EQ(Tobrin.sqlMMSLocalIDGet(messageId.c_str(), origin, account), 1);
  EXPECT_STREQ(origin, "+4790000001");
  // The account is remembered without its VASP: prefix.
  EXPECT_STREQ(account, "acme");
  fs::remove_all(home_ + "Q");

  auto report = [&](const char* to) { return deliver(Fixture("delivery_ind.bin"), to, "+4790000002", messageId); };
  ASSERT_TRUE(report("+4790000009/TYPE=PLMN")) << d_.error;
  // DeliverMMSMessage rewrites the caller's recipient list in place, so list_ shows where the
  // report was sent: not to the number ending in 9, but to the original sender over route back.
  EXPECT_EQ(list_, std::vector<std::string>{"+4790000001/TYPE=VASP:back"});
  auto queued = FilesBelow(home_ + "VASPQ/");
  ASSERT_EQ(queued.size(), 2u) << ::testing::PrintToString(Written());
  std::string ini = queued[0].find(".INI") != std::string::npos ? queued[0] : queued[1];
  EXPECT_NE(ReadText(home_ + "VASPQ/" + ini).find("Recip1=+4790000001/TYPE=VASP:back\r\n"), std::string::npos)
      << ReadText(home_ + "VASPQ/" + ini);
  EXPECT_EQ(QueuedSMS(), "");
  fs::remove_all(home_ + "VASPQ");

  // The report route is gone: the message's sender as a phone of its own.
  fs::remove_all(home_ + "VASPOUT/back");
  ASSERT_TRUE(report("+4790000009/TYPE=PLMN")) << d_.error;
  EXPECT_EQ(list_, std::vector<std::string>{"+4790000001/TYPE=PLMN"});
  EXPECT_NE(ReadText(QueuedSMS()).find("PhoneNumber=+4790000001\r\n"), std::string::npos);
  // Receipts not routed back: the report goes where it is addressed.
  Ini(std::string(kIni) + "AutoRouteReceipts=No\r\n");
  fs::remove_all(home_ + "Q");
  ASSERT_TRUE(report("+4790000009/TYPE=PLMN")) << d_.error;
  EXPECT_EQ(list_, std::vector<std::string>{"+4790000009/TYPE=PLMN"});
  EXPECT_NE(ReadText(QueuedSMS()).find("PhoneNumber=+4790000009\r\n"), std::string::npos);
}

// A message routed to ~MMSIN goes into MMS-IN in place of the centre's own store, starts the
// receive callback, and is answered with a delivery report for the provider.
TEST_F(DeliverTest, MessagesRoutedToTheGatewaysInboundStore) {
  fs::create_directories(home_ + "VASPIN/acme");
  WriteText(home_ + "VASPIN/acme/VASP.INI", "[VASP]\r\nMMSRouting=~MMSIN\r\n");
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nReceiveMMSCallback=/bin/sh -c \"echo @@Filename@@ > " + home_ +
                                      "callback.txt\"\r\n");
  list_ = {"+4790000002"};
  d_ = mmsc::MMSDelivery{};
  d_.recipients = &list_;
  d_.account = "VASP:acme";
  d_.sender = "+4790000001";
  d_.referencedId = "acme-1";
  pdu_ = Fixture("send_req.bin");
  d_.pdu = U(pdu_);
  d_.pduSize = pdu_.size();
  ASSERT_TRUE(mmsc::DeliverMMSMessage(d_)) << d_.error;
  auto in = FilesBelow(home_ + "MMS-IN/");
  std::string header;
  for (const std::string& f : in)
    if (f.size() == 13 && f.substr(9) == ".hdr") header = f;
  ASSERT_FALSE(header.empty()) << ::testing::PrintToString(in);
  EXPECT_EQ(header[8], 'a');
  EXPECT_TRUE(fs::is_directory(home_ + "MMS-IN/" + header.substr(0, 9)));
  // The file is read without waiting, so the callback must have finished by the time
  // DeliverMMSMessage returns.
  EXPECT_EQ(ReadText(home_ + "callback.txt"), header + "\n");
  EXPECT_TRUE(FilesBelow(home_ + "MMSCDATA/").empty());
  // The delivery report for the service provider, as Python's email reads it.
  auto mails = FilesBelow(home_ + "MMSCIN/");
  ASSERT_EQ(mails.size(), 1u);
  std::string mail = RunCommand(
      "python3 -c \"import email,sys; m = email.message_from_binary_file(open(sys.argv[1], 'rb')); "
      "print(m['X-Mms-Message-Type'], m['X-MMSC-RCPT-TO'], m['To'], m['X-Mms-Message-ID'], m['From'], m['Subject'])\" " +
      home_ + "MMSCIN/" + mails[0]);
  // The report runs the other way from the message: the recipient is in From and the original
  // sender in To, and the provider's own id acme-1 comes back in quotes.
  EXPECT_EQ(mail, "MM4_delivery_report.REQ +4790000001 +4790000001@mmsc.example \"acme-1\" +4790000002 Message Delivered\n");
}

// The notification's queue files as a running gateway sends them: each
// SAR segment reaches the SMSC as a binary submit_sm (UDHI, 8-bit class 1)
// whose header and body are the file's UDH and Data.
TEST_F(DeliverTest, ARunningGatewaySendsTheNotificationToAnSMSCAsBinarySubmitSm) {
  SKIP_WITHOUT_SMPP_PEER();
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN"})) << d_.error;
  // Keyed by UDH, so the comparison at the end does not depend on the order in which the segments
  // are sent.
  std::map<std::string, std::string> segments;  // UDH -> Data, as queued
  for (const std::string& f : FilesBelow(home_ + "Q/MMSQ__/")) {
    std::string text = ReadText(home_ + "Q/MMSQ__/" + f);
    segments[Value(text, "UDH")] = Value(text, "Data");
  }
  ASSERT_EQ(segments.size(), 2u);

  smpptest::NodePeer smsc("smsc.js", R"({"password":"secret"})");
  std::string listening = smsc.WaitEv("listening", 60000);
  ASSERT_FALSE(listening.empty());
  std::string conn = "SMPP - 127.0.0.1:" + smpptest::J(listening, "port");
  int webPort = ReserveLoopbackPort();
  ASSERT_GT(webPort, 0);
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nWebPort=" + std::to_string(webPort) + "\r\nModem1=" + conn +
                                      "\r\nInitRetryDelayMax=1\r\n[" + conn +
                                      "]\r\nUserName=vantrel\r\nPassword=secret\r\nSenderAddress=1234\r\n"
                                      "ReceiveSingleConnection=Yes\r\nKeepAlive=0\r\n");
  setenv("VANTREL_INSTANCE", ("N" + std::to_string(getpid())).c_str(), 1);
  // The child process takes over the environment at its start, so the program folder points at the
  // binaries just for that moment and goes back to the store before the assertion.
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
  Background gateway;
  bool started = gateway.Start({std::string(VANTREL_BIN_DIR) + "/vantrel"});
  unsetenv("VANTREL_INSTANCE");
  setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
  ASSERT_TRUE(started);

  std::map<std::string, std::string> sent;  // "0B" + UDH -> body, as the SMSC saw it
  for (int i = 0; i < 2; ++i) {
    std::string submit = smsc.WaitEv("submit", 60000);
    ASSERT_FALSE(submit.empty()) << "no submit_sm " << i + 1 << "; gateway said:\n" << gateway.WaitFor("", 0);
    // The international number leaves without its '+', as type of number 1.
    EXPECT_EQ(smpptest::J(submit, "destination_addr"), "4790000002") << submit;
    EXPECT_EQ(smpptest::JInt(submit, "dest_addr_ton"), 1) << submit;
    EXPECT_EQ(smpptest::JInt(submit, "esm_class"), 0x40) << submit;
    EXPECT_EQ(smpptest::JInt(submit, "data_coding"), 0xF5) << submit;
    EXPECT_EQ(smpptest::JInt(submit, "protocol_id"), 0) << submit;
    std::string udh = smpptest::J(submit, "udh");  // the peer leaves out the length octet
    // Puts back the length octet: 22 hex digits are 11 octets, which gives 0B, the form in which
    // the queue file has it.
    sent[Hex({static_cast<uint8_t>(udh.size() / 2)}) + udh] = smpptest::J(submit, "hex");
  }
  EXPECT_EQ(sent, segments);
  // Both were taken: the gateway removes its queue files.
  EXPECT_TRUE(WaitUntil([&] { return FilesBelow(home_ + "Q/MMSQ__/").empty(); }, 20000, 50))
      << ::testing::PrintToString(FilesBelow(home_ + "Q/"));
}

}  // namespace
