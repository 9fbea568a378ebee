// The text segmenters and the national shift tables: part counts and
// sizes, concatenation headers, fill bits, and that every part decodes
// back to its share of the text.
#include "gateway/web/send_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "gateway/settings/core_options.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

using namespace gw;

namespace {

class SendTextTest : public TempHomeTest {
 protected:
  SendTextTest() : TempHomeTest("sendtext") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    SettingsEdit edit;
    edit->MaxSMSSegmentLengthText = 160;
    edit->MaxSMSSegmentLengthBinary = 140;
    edit->ConcatRef16Bit = 0;
    edit->AltLongText = 0;
    edit->SendLongMessagesAsIs = 0;
    edit->RepeatUDHAllSegments = 1;
  }

  // The text of a GSM segment, decoded by the library's own reader.
  // The rules of the settings now published, as the send API hands them in.
  static core::SegmentRules Rules() { return gw::SegmentRulesOf(*gw::CurrentSettings()); }
  static std::string Decode(const Segment& s) {
    char out[2048];
    GSM7ToUTF8String(s.udh.c_str(), s.data.c_str(), out, sizeof out);
    return out;
  }
  static size_t Septets(const Segment& s) {
    uint8_t codes[400];
    return UnpackHexSeptets(s.data.c_str(), codes, 399, s.udh.size() / 2);
  }

};

TEST_F(SendTextTest, GSMTextPartsAndHeaders) {
  std::string text161(161, 'a');
  text161[0] = 'S';
  text161[160] = 'Z';
  std::vector<Segment> parts = SplitGSMText(text161.c_str(), Rules(), 0x2A);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].udh, "0500032A0201");
  EXPECT_EQ(parts[1].udh, "0500032A0202");
  // 6 header octets + 1 fill bit + 153 septets = 140 octets.
  EXPECT_EQ(parts[0].data.size(), 2u * 134);
  EXPECT_EQ(Decode(parts[0]), text161.substr(0, 153));
  EXPECT_EQ(Decode(parts[1]), text161.substr(153));
  EXPECT_EQ(Septets(parts[1]), 8u);

  EditSettings()->ConcatRef16Bit = 1;
  parts = SplitGSMText(text161.c_str(), Rules(), 0x2A);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].udh, "060804002A0201");
  EXPECT_EQ(Decode(parts[0]), text161.substr(0, 152));
  EXPECT_EQ(Decode(parts[1]), text161.substr(152));
  EXPECT_EQ(parts[0].data.size(), 2u * 133) << "7 header octets + 152 septets = 140 octets";
}

TEST_F(SendTextTest, EuroCountsTwoAndIsNeverSplitFromItsEscape) {
  EXPECT_EQ(CountGSMSeptets("\xE2\x82\xAC"), 2u);
  EXPECT_EQ(CountGSMSeptets(std::string(158, 'x').append("\xE2\x82\xAC").c_str()), 160u);
  // 152 letters and a euro: the escape would be septet 153, its code 154.
  std::string text = std::string(152, 'b') + "\xE2\x82\xAC" + std::string(20, 'c');
  std::vector<Segment> parts = SplitGSMText(text.c_str(), Rules(), 1);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(Decode(parts[0]), std::string(152, 'b'));
  EXPECT_EQ(Decode(parts[1]), "\xE2\x82\xAC" + std::string(20, 'c'));
}

TEST_F(SendTextTest, AltLongTextBeginsEveryPartWithCR) {
  EditSettings()->AltLongText = 1;
  std::string text(200, 'q');
  for (int ref16 = 0; ref16 <= 1; ++ref16) {
    EditSettings()->ConcatRef16Bit = ref16;
    std::vector<Segment> parts = SplitGSMText(text.c_str(), Rules(), 7);
    ASSERT_EQ(parts.size(), 2u);
    size_t perPart = ref16 ? 151 : 152;
    EXPECT_EQ(Decode(parts[0]), "\r" + text.substr(0, perPart)) << ref16;
    EXPECT_EQ(Decode(parts[1]), "\r" + text.substr(perPart)) << ref16;
    EXPECT_LE(parts[0].udh.size() / 2 + parts[0].data.size() / 2, 140u) << "no part passes 140 octets";
  }
  EditSettings()->ConcatRef16Bit = 0;
  EXPECT_EQ(SplitGSMText(text.c_str(), Rules(), 7)[0].data.substr(0, 2), "1A") << "fill bit, then the CR";
}

TEST_F(SendTextTest, UnicodeParts) {
  // 71 characters that need UCS-2.
  std::string text;
  for (int i = 0; i < 71; ++i) text += "\xD0\x96";  // Cyrillic Zhe
  std::vector<Segment> parts = SplitUnicodeText(text.c_str(), Rules(), 0x10);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].udh, "050003100201");
  EXPECT_EQ(parts[0].data.size(), 67u * 4);
  EXPECT_EQ(parts[1].data, "0416041604160416");
  EXPECT_EQ(SplitUnicodeText(text.substr(0, 140).c_str(), Rules(), 0).size(), 1u) << "70 characters fit one part";
  EXPECT_EQ(SplitUnicodeText(text.substr(0, 140).c_str(), Rules(), 0)[0].udh, "");

  // A surrogate pair at the end of a part moves whole to the next one.
  std::string pairs = std::string(66, 'a') + "\xF0\x9F\x98\x80" + std::string(10, 'b');  // + emoji
  parts = SplitUnicodeText(pairs.c_str(), Rules(), 1);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].data.size(), 66u * 4);
  EXPECT_EQ(parts[1].data.substr(0, 8), "D83DDE00");

  EXPECT_EQ(UnicodeDataCodingScheme(0x00), 0x08);
  EXPECT_EQ(UnicodeDataCodingScheme(0x11), 0x19);
  EXPECT_EQ(UnicodeDataCodingScheme(0xF1), 0xF9);
  EXPECT_EQ(UnicodeDataCodingScheme(0x80), 0x08);
}

TEST_F(SendTextTest, LongBinaryKeepsTheCallersElements) {
  std::string data(300, 'A');
  for (size_t i = 0; i < data.size(); ++i) data[i] = "0123456789ABCDEF"[i % 16];
  std::vector<Segment> parts = SplitBinaryMessage(data, "06050415811581", 0x04, Rules(), 0x33);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].data, data.substr(0, 256));
  EXPECT_EQ(parts[1].data, data.substr(256));
  EXPECT_EQ(parts[0].udh,
            "0B00033302010504158115"
            "81");
  EXPECT_EQ(parts[1].udh, "0B0003330202050415811581");

  EditSettings()->RepeatUDHAllSegments = 0;
  parts = SplitBinaryMessage(data, "06050415811581", 0x04, Rules(), 0x33);
  EXPECT_EQ(parts[1].udh, "050003330202");

  // A concatenation element of the caller's is replaced by ours.
  EditSettings()->RepeatUDHAllSegments = 1;
  parts = SplitBinaryMessage(data, "0B0003FF0301050415811581", 0x04, Rules(), 0x33);
  EXPECT_EQ(parts[0].udh, "0B0003330201050415811581");

  // Packed GSM septets (dcs 0) are cut by septets and repacked.
  std::string udh = "03240101";
  std::vector<uint8_t> codes(300);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>('a' + i % 26);
  std::string packed;
  PackSeptetsToHex(codes.data(), codes.size(), packed, udh.size() / 2);
  parts = SplitBinaryMessage(packed, udh, 0x00, Rules(), 0x44);
  ASSERT_EQ(parts.size(), 3u);
  size_t total = 0;
  std::string joined;
  for (const Segment& s : parts) {
    EXPECT_LE(s.udh.size() / 2 + s.data.size() / 2, 140u);
    uint8_t out[200];
    size_t n = UnpackHexSeptets(s.data.c_str(), out, 199, s.udh.size() / 2);
    total += n;
    joined.append(reinterpret_cast<char*>(out), n);
  }
  EXPECT_EQ(total, 300u) << "no septet is lost";
  EXPECT_EQ(joined, std::string(codes.begin(), codes.end()));
  EXPECT_EQ(parts[0].udh, "080003440301240101");

  EXPECT_TRUE(SplitBinaryMessage(data, "8B" + std::string(2 * 139, '7'), 4, Rules(), 1).empty())
      << "a header leaving no room for data";
}

TEST_F(SendTextTest, ShiftTablesTurnUnicodeTextIntoSeptets) {
  // s-cedilla is not in the default alphabet; e-grave is, but not in the
  // Turkish locking table, so that text needs the single shift table.
  struct Case {
    const char* text;
    const char* udh;
  } cases[] = {
      {"Merhaba \xC5\x9F \xC3\xA8", "03240101"},
      {"Merhaba \xC5\x9F", "03250101"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    std::string udh;
    int binary = 0;
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
    EXPECT_FALSE(ApplyShiftTables(text, udh, binary)) << "no ShiftTables setting";
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nShiftTables=0, 300, 1\r\n");
    ASSERT_TRUE(ApplyShiftTables(text, udh, binary)) << c.text;
    EXPECT_EQ(udh, c.udh);
    EXPECT_EQ(binary, 1);
    char decoded[100];
    GSM7ToUTF8String(udh.c_str(), text.c_str(), decoded, sizeof decoded);
    EXPECT_STREQ(decoded, c.text);
  }
  // With a header already there, the element is added and its length set.
  std::string text = "\xC5\x9F \xC3\xA8";
  std::string udh = "06050415811581";
  int binary = 1;
  ASSERT_TRUE(ApplyShiftTables(text, udh, binary));
  EXPECT_EQ(udh, "09050415811581240101");

  text = "\xD0\x96";  // Cyrillic: no Turkish table holds it
  udh.clear();
  binary = 0;
  EXPECT_FALSE(ApplyShiftTables(text, udh, binary));
  EXPECT_EQ(text, "\xD0\x96");
  EXPECT_EQ(binary, 0);
}

}  // namespace
