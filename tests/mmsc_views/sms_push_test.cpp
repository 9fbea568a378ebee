// The SMS push's segments: GSM 7-bit or UCS-2, their sizes and headers,
// and the cuts that must not part an escape or a surrogate pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "mmsc/delivery/sms_push.h"

namespace {

using mmsc::SegmentSMSPushText;
using mmsc::SMSPushLimits;

std::string Value(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& line : lines)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<none>";
}

// The septets of a segment's Data, unpacked behind its header.
std::vector<uint8_t> Septets(const std::vector<std::string>& lines, size_t headerOctets) {
  std::string hex = Value(lines, "Data");
  // Two hex digits carry eight bits, little more than one septet, so one byte per digit is ample
  // room. The extra byte keeps the buffer from having no elements when Data is empty.
  std::vector<uint8_t> out(hex.size() + 1);
  out.resize(core::UnpackHexSeptets(hex.c_str(), out.data(), hex.size(), headerOctets));
  return out;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SMSPushSegments, SizesHeadersAndCodings) {
  struct Case {
    const char* name;
    std::string text;
    bool ref16;
    // A message holds 140 octets, that is 160 septets or 70 UTF-16 units. A 6-octet header takes
    // up 7 septets and leaves 153, or 67 units; the 7-octet header of 16-bit references takes 8
    // and leaves 152, or 66 units. So 400 characters split as 153 + 153 + 94, or as 152 + 152 +
    // 96.
    std::vector<size_t> units;  // septets, or UTF-16 units
    bool unicode;
  } cases[] = {
      {"150 GSM characters", std::string(150, 'a'), false, {150}, false},
      {"160 GSM characters", std::string(160, 'a'), false, {160}, false},
      {"400 GSM characters", std::string(400, 'a'), false, {153, 153, 94}, false},
      {"400 with 16-bit references", std::string(400, 'a'), true, {152, 152, 96}, false},
      {"70 units", Repeat("\xE4\xB8\xAD", 70), false, {70}, true},
      {"71 units", Repeat("\xE4\xB8\xAD", 71), false, {67, 4}, true},
      {"71 units, 16-bit references", Repeat("\xE4\xB8\xAD", 71), true, {66, 5}, true},
      {"empty", "", false, {0}, false},
      {"over 4,095 characters", std::string(5000, 'a'), false, std::vector<size_t>(26, 153), false},
  };
  // Text past 4,095 characters is dropped: 26 full segments carry 3,978, and the 27th carries the
  // remaining 117. The index ties this line to the last row of the table, so new rows go before it
  // only with a new index.
  cases[8].units.push_back(4095 - 26 * 153);
  for (const Case& c : cases) {
    SMSPushLimits limits;
    limits.ref16 = c.ref16;
    // Of this reference only the low octet A7 reaches the header. The 16-bit form expects 00A7,
    // not 34A7.
    mmsc::SMSPushSegments s = SegmentSMSPushText(c.text, 0x1234A7, limits);
    EXPECT_EQ(s.unicode, c.unicode) << c.name;
    // Stops here on a wrong count, since the loop below indexes c.units by segment number.
    ASSERT_EQ(s.segments.size(), c.units.size()) << c.name;
    size_t n = s.segments.size();
    for (size_t k = 0; k < n; ++k) {
      const std::vector<std::string>& seg = s.segments[k];
      EXPECT_EQ(Value(seg, "pid"), "0");
      EXPECT_EQ(Value(seg, "dcs"), c.unicode ? "08" : "0") << c.name;
      // Only a lone GSM segment carries its Data as text; UCS-2 and multi-segment messages carry
      // hex.
      EXPECT_EQ(Value(seg, "Binary"), n == 1 && !c.unicode ? "0" : "1") << c.name;
      char udh[32];
      if (c.ref16)
        std::snprintf(udh, sizeof udh, "06080400A7%02zX%02zX", n, k + 1);
      else
        std::snprintf(udh, sizeof udh, "050003A7%02zX%02zX", n, k + 1);
      EXPECT_EQ(Value(seg, "UDH"), n == 1 ? "<none>" : udh) << c.name << " " << k;
      // Each UTF-16 unit is four hex digits, and the header's octets are not counted in Data.
      if (c.unicode)
        EXPECT_EQ(Value(seg, "Data").size(), c.units[k] * 4) << c.name << " " << k;
      else if (n == 1)
        EXPECT_EQ(Value(seg, "Data"), c.text.substr(0, c.units[k])) << c.name;
      else
        EXPECT_EQ(Septets(seg, c.ref16 ? 7 : 6).size(), c.units[k]) << c.name << " " << k;
    }
  }
}

// An escape pair or a surrogate pair that would straddle a cut goes whole
// into the next segment.
TEST(SMSPushSegments, PairsAreNeverCut) {
  SMSPushLimits limits;
  // The euro sign takes two septets, 1B 65. After 152 letters only one of the 153 places is free,
  // so the first segment ends one short and the pair opens the second.
  mmsc::SMSPushSegments gsm = SegmentSMSPushText(std::string(152, 'a') + "\xE2\x82\xAC" + std::string(200, 'b'), 7,
                                                 limits);
  ASSERT_EQ(gsm.segments.size(), 3u);
  std::vector<uint8_t> first = Septets(gsm.segments[0], 6), second = Septets(gsm.segments[1], 6);
  ASSERT_EQ(first.size(), 152u);
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0], 0x1B);
  EXPECT_EQ(second[1], 0x65);

  // These 73 units exceed 70, so the limit becomes 67. The emoji's first half would be unit 67,
  // hence a first segment of 66 and a second of 2 + 5 units.
  mmsc::SMSPushSegments ucs = SegmentSMSPushText(std::string(66, 'a') + "\xF0\x9F\x98\x80" + Repeat("\xE4\xB8\xAD", 5), 7,
                                                 limits);
  ASSERT_EQ(ucs.segments.size(), 2u);
  EXPECT_EQ(Value(ucs.segments[0], "Data").size(), 66u * 4);
  EXPECT_EQ(Value(ucs.segments[1], "Data"), "D83DDE00" + Repeat("4E2D", 5));
}

// Line ends and backslashes survive the queue file's Data form; a lone
// surrogate never reaches a phone.
TEST(SMSPushSegments, DataFormAndLoneSurrogates) {
  SMSPushLimits limits;
  // The input ends in a real backslash followed by the letter n. Doubling the backslash keeps it
  // apart from the two characters that stand for a line feed.
  mmsc::SMSPushSegments gsm = SegmentSMSPushText("a\r\nb\\n", 0, limits);
  ASSERT_EQ(gsm.segments.size(), 1u);
  EXPECT_EQ(Value(gsm.segments[0], "Data"), "a\\r\\nb\\\\n");
  // The bytes ED A0 80 spell U+D800 in UTF-8 form, and the Chinese character before them forces
  // UCS-2.
  mmsc::SMSPushSegments ucs = SegmentSMSPushText("\xE4\xB8\xAD\xED\xA0\x80x", 0, limits);
  ASSERT_EQ(ucs.segments.size(), 1u);
  std::string data = Value(ucs.segments[0], "Data");
  EXPECT_EQ(data.find("D8"), std::string::npos) << data;
}

}  // namespace
