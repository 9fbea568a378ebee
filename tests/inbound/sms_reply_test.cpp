// BuildSMSReply: GSM and UCS-2 replies, split or whole, their records, and
// a reply that cannot be queued whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stat_counters.h"
#include "core/util/gsm_text.h"
#include "gateway/inbound/sms_reply.h"
#include "inbound_fixture.h"

using namespace gw;

namespace {

// Calls BuildSMSReply and reads back the request files it leaves below Q/ in the test's home
// folder, field by field. Each text is chosen to fall on one side of a segment limit, so the
// returned count, the number of files and the length of Data all follow from its length and
// alphabet. Where a test builds a second reply, it removes Q first, so that the next file read is
// the new one.
class SmsReplyTest : public InboundTest {
 protected:
  // The queued reply files, sorted by name.
  std::vector<std::string> Replies() const {
    std::vector<std::string> files = Files("Q/", "req");
    // The names end in count and number, as in -2-1.req, so name order is segment order for up to
    // nine segments.
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::string Value(const std::string& record, const std::string& key) {
    // The CR LF in front ties the key to the start of a line, so a key is not found inside another
    // field's text.
    size_t at = record.find("\r\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    at += key.size() + 3;
    // When the last line has no CR LF, find gives npos and substr simply runs to the end.
    return record.substr(at, record.find("\r\n", at) - at);
  }
};

TEST_F(SmsReplyTest, LongGsmReplyBecomesSegments) {
  Korvel("LongTextDCS=F0\n");
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(BuildSMSReply("+447700900123", "1234", text.c_str(), "", ""), 2u);
  std::vector<std::string> files = Replies();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].find("SAR-+447700900123-"), std::string::npos) << files[0];
  EXPECT_NE(files[0].find("-2-1.req"), std::string::npos);
  EXPECT_NE(files[1].find("-2-2.req"), std::string::npos);
  std::string joined;
  std::string reference;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string r = ReadText(files[i]);
    EXPECT_EQ(r.rfind("[SMS]\r\nSubmittedBy=Auto-response to +447700900123\r\nSubmitUser=localsystem-2way\r\n"
                      "Sender=1234\r\nPhoneNumber=+447700900123\r\nData=",
                      0),
              0u)
        << r;
    std::string udh = Value(r, "UDH");
    // Six octets in hex: 05 length, 00 and 03 for the concatenation element, then reference, total
    // and number.
    ASSERT_EQ(udh.size(), 12u);
    EXPECT_EQ(udh.substr(0, 6), "050003");
    if (reference.empty()) reference = udh.substr(6, 2);
    EXPECT_EQ(udh.substr(6), reference + "02" + (i == 0 ? "01" : "02"));
    EXPECT_EQ(Value(r, "pid"), "00");
    EXPECT_EQ(Value(r, "dcs"), "F0");
    EXPECT_EQ(Value(r, "Binary"), "1");
    uint8_t codes[200] = {};
    size_t n = UnpackHexSeptets(Value(r, "Data").c_str(), codes, 199, 6);
    // The six octet header takes up 7 of the 160 septets, which leaves 153; the other 47 of the
    // 200 letters go in segment two.
    EXPECT_EQ(n, i == 0 ? 153u : 47u);
    joined += GSMSeptetsToUTF8(codes, n);
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(GetStatCounter(STAT_SMSQSIZE), 2u);
}

TEST_F(SmsReplyTest, UnicodeReplyAndLookalikes) {
  // One Cyrillic letter makes it UCS-2, 67 characters a segment.
  std::string text = "\xD0\x96" + std::string(99, 'x');
  // 100 characters split as 67 and 33. The null sender leaves out the Sender line.
  EXPECT_EQ(BuildSMSReply("4477", nullptr, text.c_str(), "backup", "SMPPOption_1401=A"), 2u);
  std::vector<std::string> files = Replies();
  ASSERT_EQ(files.size(), 2u);
  std::string first = ReadText(files[0]);
  EXPECT_EQ(first.find("Sender="), std::string::npos);
  EXPECT_EQ(Value(first, "dcs"), "08");
  EXPECT_EQ(Value(first, "Data").size(), 67u * 4);
  // Four hex digits a character: 0416 is the Cyrillic letter, 0078 the first x.
  EXPECT_EQ(Value(first, "Data").substr(0, 8), "04160078");
  EXPECT_EQ(Value(ReadText(files[1]), "Data").size(), 33u * 4);
  EXPECT_EQ(Value(first, "SMSCRoute"), "backup");
  EXPECT_EQ(Value(first, "SMPPOptions"), "SMPPOption_1401=A");

  // A Greek capital Alpha goes as a Latin A: one GSM file holding the text.
  std::filesystem::remove_all(home_ + "Q");
  EXPECT_EQ(BuildSMSReply("4477", "1", "\xCE\x91lpha\r\nbeta", "", ""), 1u);
  std::string one = ReadText(Replies().at(0));
  // The line break is written as backslash escapes, so the text stays on one line of the record.
  EXPECT_EQ(Value(one, "Data"), "Alpha\\r\\nbeta");
  EXPECT_EQ(Value(one, "dcs"), "00");
  EXPECT_EQ(Value(one, "Binary"), "(none)");
  EXPECT_EQ(Value(one, "UDH"), "(none)");
}

TEST_F(SmsReplyTest, SendLongMessagesAsIs) {
  Korvel("SendLongMessagesAsIs=Yes\n");
  std::string gsm(300, 'g');
  EXPECT_EQ(BuildSMSReply("4477", "1", gsm.c_str(), "", ""), 1u);
  EXPECT_EQ(Value(ReadText(Replies().at(0)), "Data"), gsm);
  std::filesystem::remove_all(home_ + "Q");
  std::string unicode = "\xD0\x96" + std::string(99, 'u');
  EXPECT_EQ(BuildSMSReply("4477", "1", unicode.c_str(), "", ""), 1u);
  // Sending as is does not split UCS-2 text either, but only the first 70 of the 100 characters
  // are kept.
  EXPECT_EQ(Value(ReadText(Replies().at(0)), "Data").size(), 70u * 4);
}

TEST_F(SmsReplyTest, NothingIsQueuedWhenTheQueueCannotBeWritten) {
  // A plain file holds the name Q, so no folder or reply file can be made there.
  WriteText(home_ + "Q", "not a folder");
  EXPECT_EQ(BuildSMSReply("4477", "1", std::string(200, 'a').c_str(), "", ""), 0u);
  EXPECT_EQ(BuildSMSReply("4477", "1", "short", "", ""), 0u);
  EXPECT_EQ(GetStatCounter(STAT_SMSQSIZE), 0u);
  EXPECT_EQ(FilesBelow(home_ + "USERS").size(), 0u);
}

}  // namespace
