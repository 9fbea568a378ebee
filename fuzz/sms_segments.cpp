// Fuzz target: cutting a long binary message into segments behind a
// rebuilt user data header. Byte 0 picks the data coding (bit 0: packed
// GSM septets) and the segmenting rules (bit 1: the caller's elements in
// every part, bit 2: 16-bit reference); the rest up to the first '|' is the client's header as
// text, after it the payload octets. Every segment's header must be whole
// (its length octet right, one concatenation element naming its place),
// and the payload must come out once and in order: octet for octet, or
// septet for septet for packed GSM data.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sms_segments.h"
#include "core/util/gsm_text.h"
#include "core/util/user_data_header.h"
#include "fuzz/fuzz_util.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::vector<uint8_t> Septets(const std::string& hex, size_t headerOctets) {
  std::vector<uint8_t> out(8192);
  out.resize(core::UnpackHexSeptets(hex.c_str(), out.data(), 8191, headerOctets));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4000) return 0;
  const int pick = (data[0] >> 1) & 3;
  core::SegmentRules rules;
  rules.repeatElements = (pick & 1) != 0;
  rules.ref16 = (pick & 2) != 0;
  const uint8_t dcs = (data[0] & 1) ? 0 : 4;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t bar = rest.find('|');
  std::string udh = rest.substr(0, bar);
  std::string payload = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  std::string hex = Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  // Packed GSM data: the payload's octets as septets without the zero
  // septet, so that a segment's spare fill bits (read back as a trailing
  // zero) can be told from the text.
  std::vector<uint8_t> codes;
  if (dcs == 0) {
    for (unsigned char c : payload) codes.push_back((c & 0x7F) ? (c & 0x7F) : 1);
    hex.clear();
    core::PackSeptetsToHex(codes.data(), codes.size(), hex, udh.size() / 2);
  }

  std::vector<core::Segment> parts = core::SplitBinaryMessage(hex, udh, dcs, rules, 0x5A);
  if (parts.empty()) return 0;
  std::string joined;
  std::vector<uint8_t> septets;
  for (size_t k = 0; k < parts.size(); ++k) {
    const core::Segment& s = parts[k];
    FUZZ_CHECK(s.udh.size() >= 2 && s.udh.size() % 2 == 0);
    FUZZ_CHECK(std::stoul(s.udh.substr(0, 2), nullptr, 16) * 2 + 2 == s.udh.size());
    core::UserDataHeader h = core::ParseUserDataHeader(s.udh.c_str());
    FUZZ_CHECK(h.concatenated && h.count == static_cast<uint8_t>(parts.size()) &&
               h.number == static_cast<uint8_t>(k + 1));
    FUZZ_CHECK(s.udh.size() / 2 + s.data.size() / 2 <= 140);
    if (dcs == 0) {
      std::vector<uint8_t> own = Septets(s.data, s.udh.size() / 2);
      while (!own.empty() && own.back() == 0) own.pop_back();
      FUZZ_CHECK(own.size() + (s.udh.size() / 2 * 8 + 6) / 7 <= 160);
      septets.insert(septets.end(), own.begin(), own.end());
    } else {
      joined += s.data;
    }
  }
  if (dcs == 0) {
    // Every septet once and in order.
    FUZZ_CHECK(septets == codes);
  } else {
    FUZZ_CHECK(joined == hex);
  }
  return 0;
}
