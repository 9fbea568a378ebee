// WSP integer forms and assigned numbers: the published vectors, a round
// trip over random values, and readers that refuse truncated input. Inputs
// live in exact-size heap blocks so that AddressSanitizer sees any read
// past their end.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"
#include "wap_helpers.h"

using namespace gw;

namespace {

using Encoder = void (*)(uint32_t, uint8_t*, size_t&);

// The encoders write at buffer[pos] and advance pos, so pos ends as the encoded length. Eight
// octets are enough: the longest form of a 32-bit value, long integer or uintvar, takes five.
Octets Encode(Encoder encode, uint32_t value) {
  uint8_t buffer[8];
  size_t pos = 0;
  encode(value, buffer, pos);
  return Octets(buffer, buffer + pos);
}

// The octets in a heap block of exactly their size.
struct Exact {
  // For empty input one octet is allocated while size stays 0, so begin() equals end().
  explicit Exact(const Octets& o) : size(o.size()), data(new uint8_t[o.size() ? o.size() : 1]) {
    std::copy(o.begin(), o.end(), data.get());
  }
  const uint8_t* begin() const { return data.get(); }
  const uint8_t* end() const { return data.get() + size; }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

}  // namespace

// A long integer is a count octet and big-endian octets, and even 0 takes one: 01 00. An integer
// value up to 126 is a single octet with the high bit set; from 127 on this encoder takes the long
// form. A uintvar carries seven bits per octet, with the high bit on all but the last, so 16384, 1
// << 14, is 81 80 00.
TEST(WSPIntegers, PublishedVectors) {
  struct Case {
    Encoder encode;
    uint32_t value;
    const char* octets;
  } cases[] = {
      {EncodeWSPLongInteger, 0, "01 00"},       {EncodeWSPLongInteger, 255, "01 FF"},
      {EncodeWSPLongInteger, 256, "02 01 00"},  {EncodeWSPLongInteger, 0xFFFFFFFF, "04 FF FF FF FF"},
      {EncodeWSPIntegerValue, 0, "80"},         {EncodeWSPIntegerValue, 126, "FE"},
      {EncodeWSPIntegerValue, 127, "01 7F"},    {EncodeWSPIntegerValue, 1000, "02 03 E8"},
      {EncodeWSPUintvar, 0, "00"},              {EncodeWSPUintvar, 127, "7F"},
      {EncodeWSPUintvar, 128, "81 00"},         {EncodeWSPUintvar, 16384, "81 80 00"},
      {EncodeWSPUintvar, 0xFFFFFFFF, "8F FF FF FF 7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.encode, c.value), Hex(c.octets)) << c.octets;

  Exact shortInt(Hex("85"));
  const uint8_t* p = shortInt.begin();
  // The decoders take the pointer by reference and leave it behind the value, which the check
  // against end() proves.
  EXPECT_EQ(DecodeWSPIntegerValue(p, shortInt.end()), 5u);
  EXPECT_EQ(p, shortInt.end());
  Exact longInt(Hex("02 01 00"));
  p = longInt.begin();
  EXPECT_EQ(DecodeWSPIntegerValue(p, longInt.end()), 256u);
  EXPECT_EQ(p, longInt.end());
  Exact uintvar(Hex("81 80 00"));
  p = uintvar.begin();
  EXPECT_EQ(DecodeWSPUintvar(p, uintvar.end()), 16384u);
  EXPECT_EQ(p, uintvar.end());
}

TEST(WSPIntegers, RoundTripOverRandomValues) {
  std::mt19937 rng(25);
  std::uniform_int_distribution<uint32_t> any;
  // Every fourth value stays below 300, across the steps at 126/127, 127/128 and 255/256. The
  // others are shifted right by 0 to 31 bits, so that shorter widths turn up too and not mainly
  // four-octet values.
  for (int i = 0; i < 20000; ++i) {
    // Small values too, where the short forms are chosen.
    uint32_t value = i % 4 == 0 ? any(rng) % 300 : any(rng) >> (any(rng) % 32);
    Exact l(Encode(EncodeWSPLongInteger, value));
    const uint8_t* p = l.begin();
    ASSERT_EQ(DecodeWSPLongInteger(p, l.end()), value);
    ASSERT_EQ(p, l.end());
    Exact iv(Encode(EncodeWSPIntegerValue, value));
    p = iv.begin();
    ASSERT_EQ(DecodeWSPIntegerValue(p, iv.end()), value);
    ASSERT_EQ(p, iv.end());
    Exact u(Encode(EncodeWSPUintvar, value));
    p = u.begin();
    ASSERT_EQ(DecodeWSPUintvar(p, u.end()), value);
    ASSERT_EQ(p, u.end());
  }
}

// The malformed inputs are empty ones, counts that announce more octets than follow (03 with two),
// and uintvars that run out while the continuation bit is set or go on past five octets, the most
// that 32 bits need.
TEST(WSPIntegers, TruncatedOrOverlongInputIsRefusedNotOverRead) {
  struct Case {
    const char* octets;
    std::optional<uint32_t> (*decode)(const uint8_t*&, const uint8_t*);
  } cases[] = {
      {"", DecodeWSPLongInteger},          {"03 01 02", DecodeWSPLongInteger},
      {"", DecodeWSPIntegerValue},         {"04 FF FF FF", DecodeWSPIntegerValue},
      {"", DecodeWSPUintvar},              {"81 80", DecodeWSPUintvar},
      {"FF", DecodeWSPUintvar},            {"81 81 81 81 81 01", DecodeWSPUintvar},
  };
  for (const Case& c : cases) {
    Exact in(Hex(c.octets));
    const uint8_t* p = in.begin();
    EXPECT_FALSE(c.decode(p, in.end()).has_value()) << c.octets;
    EXPECT_EQ(p, in.begin()) << "the pointer stays put on a malformed value: " << c.octets;
  }
}

TEST(WSPNumbers, CharsetsAndContentTypes) {
  // An unknown entry is signalled differently by direction: number to name gives "unknown", name
  // to number gives 0.
  EXPECT_STREQ(CharsetNumberToName(106), "utf-8");
  EXPECT_STREQ(CharsetNumberToName(17), "shift_JIS");
  EXPECT_STREQ(CharsetNumberToName(2027), "unknown");
  EXPECT_EQ(CharsetNameToNumber("UTF-8"), 106u);
  EXPECT_EQ(CharsetNameToNumber("Shift_JIS"), 17u);
  EXPECT_EQ(CharsetNameToNumber("koi8-r"), 0u);

  // 0xBE is 0x3E with the short-integer bit, which the lookup accepts. 0x47 is found from its name
  // but gives no name back, so the round trip below ends at 0x46.
  EXPECT_STREQ(WSPContentTypeToName(0xBE), "application/vnd.wap.mms-message");
  EXPECT_STREQ(WSPContentTypeToName(0x03), "text/plain");
  EXPECT_STREQ(WSPContentTypeToName(0x2E), "application/vnd.wap.sic");
  EXPECT_STREQ(WSPContentTypeToName(0x46), "application/vnd.wv.csp.cir");
  EXPECT_STREQ(WSPContentTypeToName(0x47), "application/unknown");
  EXPECT_EQ(WSPContentTypeToCode("application/vnd.oma.dd+xml"), 0x47u);
  EXPECT_EQ(WSPContentTypeToCode("APPLICATION/VND.OMA.DRM.RIGHTS+XML"), 0x4Au);
  EXPECT_EQ(WSPContentTypeToCode("application/vnd.syncml.ds.notification"), 0x4Eu);
  EXPECT_EQ(WSPContentTypeToCode("application/x-unknown"), 255u);
  // Every named code maps back to itself.
  for (unsigned code = 0; code <= 0x46; ++code) EXPECT_EQ(WSPContentTypeToCode(WSPContentTypeToName(code)), code);
}

TEST(WSPNumbers, FindMMSHeaderFieldStopsAtContentTypeAndSize) {
  // X-Mms-Message-Type, a text field "X-Own" with a text value, From with a
  // length-prefixed value, Content-Type, then body octets that look like a
  // Subject field.
  Octets header = Cat({Hex("8C 82"), Bytes("X-Own"), Hex("00"), Bytes("v"), Hex("00"), Hex("89 03 80 41 00"),
                       Hex("84 A3"), Hex("96"), Bytes("body"), Hex("00")});
  Exact h(header);
  auto from = FindMMSHeaderField(h.begin(), h.size, 0x89, 16);
  ASSERT_TRUE(from);
  // The result includes the field octet and the length, five octets here, and that sum is measured
  // against the room: 16 is enough, 4 is not.
  EXPECT_EQ(*from, Hex("89 03 80 41 00"));
  EXPECT_FALSE(FindMMSHeaderField(h.begin(), h.size, 0x89, 4)) << "found but larger than the room";
  EXPECT_FALSE(FindMMSHeaderField(h.begin(), h.size, 0x96, 64)) << "body octets are no field";
  auto type = FindMMSHeaderField(h.begin(), h.size, 0x84, 8);
  ASSERT_TRUE(type);
  EXPECT_EQ(*type, Hex("84 A3"));

  Exact late(Hex("84 A3 89 03 80 41 00"));
  EXPECT_FALSE(FindMMSHeaderField(late.begin(), late.size, 0x89, 64)) << "From after Content-Type";

  // Truncated fields end the walk at the end of the data.
  for (const char* cut : {"89 1F", "89 1F 8F", "89 05 80", "8C", "7A 7A"}) {
    // The searched field 97 is in none of the rows, so the walk has to get past the damaged field:
    // a length quote without its length, an unfinished uintvar, a length of 5 with one octet left,
    // a code without a value, a text without its NUL.
    Exact t(Hex(cut));
    EXPECT_FALSE(FindMMSHeaderField(t.begin(), t.size, 0x97, 64)) << cut;
  }
}

TEST(WSPNumbers, SkipWSPValueNeverPassesEnd) {
  Octets longValue = Cat({Hex("1F 81 48"), Octets(200, 0x41), Hex("99")});
  Exact v(longValue);
  // 1F announces a uintvar length; 81 48 is 128 + 72 = 200, so the value takes 3 + 200 octets and
  // the 99 is left for the next field.
  EXPECT_EQ(SkipWSPValue(v.begin(), v.end()), v.begin() + 203);
  Exact cut(Cat({Hex("1F 81 48"), Octets(50, 0x41)}));
  EXPECT_EQ(SkipWSPValue(cut.begin(), cut.end()), cut.end());
  Exact text(Cat({Bytes("abc"), Hex("00 80")}));
  EXPECT_EQ(SkipWSPValue(text.begin(), text.end()), text.begin() + 4);
  Exact open(Bytes("abc"));
  EXPECT_EQ(SkipWSPValue(open.begin(), open.end()), open.end());
  Exact shortInt(Hex("83 00"));
  EXPECT_EQ(SkipWSPValue(shortInt.begin(), shortInt.end()), shortInt.begin() + 1);
  EXPECT_EQ(SkipWSPValue(shortInt.end(), shortInt.end()), shortInt.end());
  // The length itself is cut off, so there is no count to skip by and the result is the end.
  Exact badLength(Hex("1F 8F"));
  EXPECT_EQ(SkipWSPValue(badLength.begin(), badLength.end()), badLength.end());
}
