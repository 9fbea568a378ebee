// Joining long SMS in an account's queue folder: segment names (the sender
// kept losslessly, bad names passed over), the join order and values, the
// 30-minute wait on the clock seam, the background pass leaving plain long
// SMS alone, and the POP3 rendering of queued SMS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mmsc/mail/pop3_server.h"
#include "mmsc/mail/sar_recombine.h"
#include "tests/common/temp_home.h"

namespace {

// The name starts with "SAR-", so index 4 is the first character of the encoded sender. It may not
// be a dot, and the name may hold no slash, yet parsing must return the sender byte for byte,
// including the empty one and one that is itself the field separator.
TEST(SARNames, RoundTripAndRefusals) {
  for (const char* sender : {"+4711111111", "../x-y", "a/b\\c:d%e", ".hidden", "bad\x01\x7f", "-", ""}) {
    mmsc::SARName n{sender, 0xBEEF, 255, 7};
    std::string name = mmsc::SARSegmentName(n);
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name.substr(4, 1), ".");
    auto back = mmsc::ParseSARSegmentName(name);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->sender, sender);
    EXPECT_EQ(back->reference, 0xBEEFu);
    EXPECT_EQ(back->count, 255u);
    EXPECT_EQ(back->sequence, 7u);
  }
  // Refused are a count of 0 or 999, a sequence of 0 or above the count, a missing or empty field,
  // and a wrong prefix or extension.
  for (const char* bad : {"SAR-x-ZZ-0-1.REQ", "SAR-x-1-0-1.REQ", "SAR-x-1-999-1.REQ", "SAR-x-1-3-4.REQ",
                          "SAR-x-1-3-0.REQ", "SAR-1-3-1.REQ", "SAR-x-1-3-.REQ", "x-1-3-1.REQ", "SAR-x-1-3-1.TXT"})
    EXPECT_FALSE(mmsc::ParseSARSegmentName(bad)) << bad;
  // Prefix and extension match in either case, and the reference is read as hexadecimal: "b" is
  // 0xB.
  auto lower = mmsc::ParseSARSegmentName("sar-a-b-2-1.req");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->sender, "a");
  EXPECT_EQ(lower->reference, 0xBu);
}

// Builds a queued SMS with a concatenation header. A reference up to 0xFF takes the 8-bit form, a
// larger one the 16-bit form: reference 0x12, count 3, sequence 2 gives 050003120302, and 0x1234,
// 2, 1 gives 06080412340201.
std::string Segment(const std::string& sender, unsigned ref, unsigned count, unsigned seq, const std::string& data,
                    const std::string& extra = "") {
  char udh[32];
  if (ref > 0xFF) std::snprintf(udh, sizeof udh, "060804%04X%02X%02X", ref, count, seq);
  else std::snprintf(udh, sizeof udh, "050003%02X%02X%02X", ref, count, seq);
  return "[SMS]\r\nSender=" + sender + "\r\nPhoneNumber=bob\r\nUDH=" + udh + "\r\nData=" + data + "\r\n" + extra;
}

class SARTest : public TempHomeTest {
 protected:
  SARTest() : TempHomeTest("sar") {}
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // test would go on to create a folder under an unprepared home_.
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    folder_ = home_ + "Q/";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The wall-clock override outlasts the fixture object, so a test that moved the time must not
    // leave it to the next one.
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }
  // Directory iteration has no defined order; sorting makes the lists comparable.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Recognises a joined message by its name, eight characters and a lower-case ".req". Segments
  // and the inputs written here do not fit that form, so an empty result means nothing was joined.
  std::string Joined() {
    for (const std::string& n : Files())
      if (n.size() == 12 && n.substr(8) == ".req") return ReadText(folder_ + n);
    return "";
  }
  std::string folder_;
};

// The files are written as B, A, C with sequences 2, 1, 3, so the order of the text has to come
// from the UDH and not from file names or writing order.
TEST_F(SARTest, SegmentsJoinInOrderWithTheFirstSegmentsValues) {
  WriteText(folder_ + "B.REQ", Segment("+47 1", 0x12, 3, 2, "two "));
  WriteText(folder_ + "A.req", Segment("+47 1", 0x12, 3, 1, "one\\r\\n", "ReceiptRequested=Yes\r\n"));
  WriteText(folder_ + "C.REQ", Segment("+47 1", 0x12, 3, 3, "three"));
  WriteText(folder_ + "D.REQ", "[SMS]\r\nSender=+48\r\nData=single\r\n");
  // The background pass joins MMS notifications only.
  mmsc::RecombineSARMessages(folder_, false);
  // Even without joining, the pass renames segments to their SAR names, with the reference in
  // hexadecimal. D.REQ has no UDH and keeps its name.
  EXPECT_EQ(Files(), (std::vector<std::string>{"D.REQ", "SAR-+47 1-12-3-1.REQ", "SAR-+47 1-12-3-2.REQ",
                                               "SAR-+47 1-12-3-3.REQ", "SCAN.FLG"}));
  mmsc::RecombineSARMessages(folder_, true);
  EXPECT_EQ(Files().size(), 3u);
  // The first segment supplies the other values, such as ReceiptRequested, and the UDH line is
  // gone. The escaped line break in its Data is carried over as escape text, not turned into a
  // real one.
  EXPECT_EQ(Joined(), "[SMS]\r\nSender=+47 1\r\nPhoneNumber=bob\r\nBinary=0\r\nReceiptRequested=Yes\r\n"
                      "Data=one\\r\\ntwo three\r\n");
}

TEST_F(SARTest, AGapJoinsEmptyAfterThirtyMinutes) {
  WriteText(folder_ + "A.REQ", Segment("+47", 1, 3, 1, "one "));
  WriteText(folder_ + "C.REQ", Segment("+47", 1, 3, 3, "three"));
  mmsc::RecombineSARMessages(folder_, true);
  // The segments have just been written, so the wait for sequence 2 is still running and nothing
  // may be joined.
  EXPECT_EQ(Joined(), "");
  SetNow(2030, 1, 1, 12, 0);  // far past every file's write time
  mmsc::RecombineSARMessages(folder_, true);
  EXPECT_NE(Joined().find("Data=one three\r\n"), std::string::npos) << Joined();
}

TEST_F(SARTest, HostileSendersStayInTheFolder) {
  WriteText(folder_ + "A.REQ", Segment("../x-y", 0x1234, 2, 1, "left "));
  WriteText(folder_ + "B.REQ", Segment("../x-y", 0x1234, 2, 2, "right"));
  // A UDH longer than its data and a sequence over the count make no segment.
  WriteText(folder_ + "C.REQ", "[SMS]\r\nSender=z\r\nUDH=0A0003010201\r\nData=x\r\n");
  // These octets read as reference 1, count 2, sequence 3.
  WriteText(folder_ + "D.REQ", "[SMS]\r\nSender=z\r\nUDH=050003010203\r\nData=x\r\n");
  mmsc::RecombineSARMessages(folder_, true);
  std::string joined = Joined();
  EXPECT_NE(joined.find("Sender=../x-y\r\n"), std::string::npos) << joined;
  EXPECT_NE(joined.find("Data=left right\r\n"), std::string::npos);
  EXPECT_TRUE(Exists(folder_ + "C.REQ"));
  EXPECT_TRUE(Exists(folder_ + "D.REQ"));
  // Q/ lies directly under home_, so an unescaped "../x-y" would have led here.
  EXPECT_FALSE(Exists(home_ + "x-y"));
  // In the encoded name the leading dot, the slash and the hyphen are escaped while the second dot
  // stays. The segment file must be gone once it is joined.
  EXPECT_FALSE(Exists(folder_ + "SAR-%2E.%2Fx%2Dy-1234-2-1.REQ"));
  EXPECT_EQ(Files().size(), 4u);
}

// The octets are a transaction id, the PDU type 06 for Push, the length of the headers and then
// the content type. The type is accepted as the one octet BE, with a parameter behind a length
// octet, or spelled out as zero-terminated text of 0x20 octets.
TEST_F(SARTest, NotificationTestReadsTheWapPushHeader) {
  EXPECT_TRUE(mmsc::IsMMSNotificationPush("0106" "03" "BEAF84" "8C82"));
  EXPECT_TRUE(mmsc::IsMMSNotificationPush("0106" "06" "03" "BE" "8101" "AF84"));
  EXPECT_TRUE(mmsc::IsMMSNotificationPush("0106" "24" "1F" "20" "6170706C69636174696F6E2F766E642E7761702E6D6D732D6D657373616765" "00"));
  // The refusals are another PDU type, another content type, input that stops after the header
  // length or before it, and an odd number of hex digits.
  EXPECT_FALSE(mmsc::IsMMSNotificationPush("0107" "03" "BEAF84"));
  EXPECT_FALSE(mmsc::IsMMSNotificationPush("0106" "03" "B0AF84"));
  EXPECT_FALSE(mmsc::IsMMSNotificationPush("0106" "1F"));
  EXPECT_FALSE(mmsc::IsMMSNotificationPush("0106"));
  EXPECT_FALSE(mmsc::IsMMSNotificationPush("01061"));
}

TEST(POP3Render, QueuedSMSAsTextMail) {
  struct Case {
    const char* file;
    const char* body;  // expected after the blank line ("" : no mail)
    bool binary;
  } cases[] = {
      {"[SMS]\r\nSender=+47\r\nPhoneNumber=bob\r\nData=.dot\\r\\n.\r\n", "..dot\r\n..\r\n", false},
      {"[SMS]\r\nSender=+47\r\nbinary=1\r\ndcs=8\r\nData=00470072\r\n", "Gr\r\n", false},
      {"[SMS]\r\nSender=+47\r\nbinary=1\r\ndcs=8\r\nData=0047007\r\n", nullptr, false},
      {"[SMS]\r\nSender=+47\r\nbinary=1\r\ndcs=0\r\nUDH=0500030103\r\nData=C8\r\n", nullptr, false},
      {"[SMS]\r\nSender=+47\r\nbinary=1\r\ndcs=4\r\nData=0A0B\r\n", "0A0B\r\n", true},
      {"[SMS]\r\nSender=+4\x01" "7\r\nData=x", "x\r\n", false},
      {"no section", "", false},
  };
  for (const Case& c : cases) {
    std::string mail = mmsc::RenderQueuedSMS(c.file, "bob");
    // A body of "" expects no mail at all, while a null body expects a mail whose text is not
    // compared, as for the odd-length hex data and the cut UDH.
    if (c.body && !*c.body) {
      EXPECT_EQ(mail, "") << c.file;
      continue;
    }
    ASSERT_NE(mail.find("\r\n\r\n"), std::string::npos) << c.file;
    EXPECT_EQ(mail.find('\x01'), std::string::npos);
    EXPECT_NE(mail.find(c.binary ? "SMS binary message" : "SMS text message"), std::string::npos) << mail;
    if (c.body) {
      EXPECT_EQ(mail.substr(mail.find("\r\n\r\n") + 4), c.body) << c.file;
    }
  }
  // Comparing everything before the blank line fixes the order of the headers and rules out extra
  // ones. To is built from the account name passed in, From and Subject from the Sender value.
  std::string mail = mmsc::RenderQueuedSMS("[SMS]\r\nSender=+4799\r\nData=x\r\n", "bob");
  EXPECT_EQ(mail.substr(0, mail.find("\r\n\r\n")),
            "To: bob@localhost\r\nFrom: +4799.sms@localhost\r\nX-DudeZOV-Recip: \r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nSubject: +4799 - SMS text message");
}

}  // namespace
