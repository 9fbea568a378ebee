// Fuzz target: the SMS push's segmenter. The first octet chooses the
// limits (16-bit references, long texts as they are, a short text
// segment); the rest is the push text. Properties: at least one segment;
// a group's segments carry one reference, their count and their number;
// no segment passes its limit; GSM septets and UTF-16 units come out
// whole and in order (an escape or a surrogate pair never parted), and
// another reference changes only the UDH lines.
#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/delivery/sms_push.h"

namespace {

std::string Value(const std::vector<std::string>& lines, const char* key) {
  std::string prefix = std::string(key) + "=";
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mmsc::SMSPushLimits l;
  l.ref16 = data[0] & 1;
  l.asIs = data[0] & 2;
  if (data[0] & 4) l.maxText = 40;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  text = text.substr(0, core::Utf8CutLength(text, mmsc::kMaxSMSPushChars));
  mmsc::SMSPushSegments a = mmsc::SegmentSMSPushText(text, 0x21, l);
  mmsc::SMSPushSegments b = mmsc::SegmentSMSPushText(text, 0x9C, l);
  FUZZ_CHECK(!a.segments.empty() && a.segments.size() == b.segments.size());
  const size_t n = a.segments.size();
  std::vector<uint8_t> septets;
  std::u16string units;
  for (size_t k = 0; k < n; ++k) {
    const std::vector<std::string>& seg = a.segments[k];
    FUZZ_CHECK(seg.size() == b.segments[k].size());
    for (size_t i = 0; i < seg.size(); ++i)
      FUZZ_CHECK(seg[i] == b.segments[k][i] || seg[i].rfind("UDH=", 0) == 0);
    std::string udh = Value(seg, "UDH"), hex = Value(seg, "Data");
    FUZZ_CHECK((n == 1) == udh.empty());
    if (n > 1) {
      char want[64];
      if (l.ref16)
        std::snprintf(want, sizeof want, "0608040021%02X%02X", static_cast<unsigned>(n & 0xFF), static_cast<unsigned>((k + 1) & 0xFF));
      else
        std::snprintf(want, sizeof want, "05000321%02X%02X", static_cast<unsigned>(n & 0xFF), static_cast<unsigned>((k + 1) & 0xFF));
      FUZZ_CHECK(udh == want);
    }
    if (a.unicode) {
      FUZZ_CHECK(hex.size() % 4 == 0 && hex.size() / 4 <= (n == 1 ? 70u : 67u));
      for (size_t i = 0; i + 4 <= hex.size(); i += 4) units.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
      if (k + 1 < n) FUZZ_CHECK(!(units.back() >= 0xD800 && units.back() <= 0xDBFF));
    } else if (n > 1) {
      std::vector<uint8_t> out(hex.size() + 2);
      out.resize(core::UnpackHexSeptets(hex.c_str(), out.data(), hex.size(), l.ref16 ? 7 : 6));
      FUZZ_CHECK(out.size() <= l.maxText - 7u);
      septets.insert(septets.end(), out.begin(), out.end());
      // Packed data carries no septet count: a last '@' (0) that fills the
      // last of seven octets reads as fill. Keep it where the text has it.
      size_t capacity = (hex.size() / 2 * 8 - (l.ref16 ? 0 : 1)) / 7;
      if (out.size() < capacity) septets.push_back(0xFF);
    }
  }
  std::vector<uint8_t> codes(mmsc::kMaxSMSPushChars + 2);
  codes.resize(core::UTF8ToGSMSeptets(text.c_str(), codes.data(), mmsc::kMaxSMSPushChars));
  if (!a.unicode && n > 1) {
    // The phone joins the text the gateway would have sent in one piece.
    std::vector<uint8_t> joined;
    size_t at = 0;
    for (uint8_t septet : septets) {
      if (septet == 0xFF) {
        if (at < codes.size() && codes[at] == 0) joined.push_back(codes[at++]);
        continue;
      }
      joined.push_back(septet);
      ++at;
    }
    FUZZ_CHECK(core::GSMSeptetsToUTF8(joined.data(), joined.size()) ==
               core::GSMSeptetsToUTF8(codes.data(), codes.size()));
  } else if (!a.unicode) {
    FUZZ_CHECK(Value(a.segments[0], "Binary") == "0");
    std::string back = Value(a.segments[0], "Data");
    std::vector<char> buffer(back.begin(), back.end());
    buffer.push_back('\0');
    FUZZ_CHECK(std::string(core::UnescapeQueueData(buffer.data())) ==
               core::GSMSeptetsToUTF8(codes.data(), codes.size()));
  } else {
    std::vector<char16_t> want(core::kMaxUCS2Chars + 1);
    want.resize(core::UTF8ToUCS2(text.c_str(), want.data(), core::kMaxUCS2Chars));
    FUZZ_CHECK(units == std::u16string(want.begin(), want.end()));
  }
  return 0;
}
