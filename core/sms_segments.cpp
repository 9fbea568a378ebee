// sms_segments: cutting long messages into concatenated segments (see
// sms_segments.h).
#include "core/sms_segments.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "core/util/strutil.h"

namespace core {
namespace {

constexpr uint8_t kGsmEscape = 0x1B;

std::string HexOctets(const std::vector<uint8_t>& octets) {
  std::string out;
  char buf[4];
  for (uint8_t o : octets) {
    snprintf(buf, sizeof buf, "%02X", o);
    out += buf;
  }
  return out;
}

// The concatenation element without the header's length byte.
std::string ConcatenationElement(bool ref16, uint8_t reference, unsigned count, unsigned number) {
  char buf[32];
  if (ref16) {
    snprintf(buf, sizeof buf, "0804%04X%02X%02X", reference, count & 0xFF, number & 0xFF);
  } else {
    snprintf(buf, sizeof buf, "0003%02X%02X%02X", reference, count & 0xFF, number & 0xFF);
  }
  return buf;
}

// The whole header: its length byte and the concatenation element.
std::string ConcatenationHeaderOf(bool ref16, uint8_t reference, unsigned count, unsigned number) {
  return (ref16 ? "06" : "05") + ConcatenationElement(ref16, reference, count, number);
}

// Cuts count units into runs (start, length) of at most perPart, never
// ending a run on a unit that opens a pair (opensPair(index)): that unit
// moves to the next run with its partner.
template <typename OpensPair>
std::vector<std::pair<size_t, size_t>> Runs(size_t count, size_t perPart, OpensPair opensPair) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t start = 0;
  while (start < count) {
    size_t n = std::min(perPart, count - start);
    if (start + n < count && n > 1 && opensPair(start + n - 1)) --n;
    runs.emplace_back(start, n);
    start += n;
  }
  if (runs.empty()) runs.emplace_back(0, 0);
  return runs;
}

}  // namespace

unsigned MaxSegmentSeptets(const SegmentRules& rules) { return rules.maxSeptets ? rules.maxSeptets : 160; }

unsigned MaxSegmentOctets(const SegmentRules& rules) { return rules.maxOctets ? rules.maxOctets : 140; }

std::string ConcatenationHeader(const SegmentRules& rules, uint8_t reference, unsigned count, unsigned number) {
  return ConcatenationHeaderOf(rules.ref16, reference, count, number);
}

std::vector<Segment> SplitUnicodeText(const char* text, const SegmentRules& rules, uint8_t reference) {
  std::vector<char16_t> buf(kMaxUCS2Chars + 1);
  size_t length = UTF8ToUCS2(text, buf.data(), kMaxUCS2Chars);
  std::vector<char16_t> units(buf.begin(), buf.begin() + static_cast<long>(length));
  auto hexOf = [&units](size_t start, size_t n) {
    std::string out;
    char b[8];
    for (size_t i = start; i < start + n; ++i) {
      snprintf(b, sizeof b, "%04X", static_cast<unsigned>(units[i]));
      out += b;
    }
    return out;
  };
  const size_t maxOctets = MaxSegmentOctets(rules);
  if (rules.sendAsIs || length <= maxOctets / 2) {
    return {Segment{hexOf(0, length), ""}};
  }
  const size_t perPart = maxOctets / 2 - 4 + (rules.ref16 ? 0 : 1);
  auto runs = Runs(units.size(), perPart, [&units](size_t i) { return units[i] >= 0xD800 && units[i] <= 0xDBFF; });
  std::vector<Segment> out;
  for (size_t k = 0; k < runs.size(); ++k) {
    out.push_back(
        Segment{hexOf(runs[k].first, runs[k].second),
                ConcatenationHeaderOf(rules.ref16, reference, static_cast<unsigned>(runs.size()),
                                      static_cast<unsigned>(k + 1))});
  }
  return out;
}

std::vector<Segment> SplitGSMText(const char* text, const SegmentRules& rules, uint8_t reference, uint8_t altLead) {
  std::vector<uint8_t> buf(kMaxGSMSeptets);
  size_t count = UTF8ToGSMSeptets(text, buf.data(), kMaxGSMSeptets - 1);
  std::vector<uint8_t> septets(buf.begin(), buf.begin() + static_cast<long>(count));
  const bool ref16 = rules.ref16;
  const bool altLongText = rules.altLongText;
  const size_t maxSeptets = MaxSegmentSeptets(rules);
  size_t perPart;
  if (altLongText) {
    // The leading CR takes one septet; the 16-bit header fills 8 septets.
    perPart = ref16 ? maxSeptets - 9 : maxSeptets - 8;
  } else {
    perPart = maxSeptets - 8 + (ref16 ? 0 : 1);
  }
  // An escape and the code it introduces stay in one part. Which 0x1B
  // codes are escapes is known from the start of the text.
  std::vector<bool> escapeLead(septets.size(), false);
  for (size_t i = 0; i + 1 < septets.size(); ++i) {
    if (septets[i] == kGsmEscape) escapeLead[i++] = true;
  }
  auto runs = Runs(septets.size(), perPart, [&escapeLead](size_t i) { return escapeLead[i]; });
  const size_t headerOctets = ref16 ? 7 : 6;
  std::vector<Segment> out;
  for (size_t k = 0; k < runs.size(); ++k) {
    Segment s;
    s.udh = ConcatenationHeaderOf(ref16, reference, static_cast<unsigned>(runs.size()), static_cast<unsigned>(k + 1));
    const uint8_t* first = septets.data() + runs[k].first;
    if (altLongText && !ref16) {
      PackSeptetsToHex(&altLead, 1, s.data, 6);
      PackSeptetsToHex(first, runs[k].second, s.data, 0);
    } else if (altLongText) {
      // Sized up front: growing a one-element vector by insert trips a
      // false array-bounds warning in GCC 12 at -O2.
      std::vector<uint8_t> withCR(runs[k].second + 1);
      withCR[0] = altLead;
      std::copy(first, first + runs[k].second, withCR.begin() + 1);
      PackSeptetsToHex(withCR.data(), withCR.size(), s.data, headerOctets);
    } else {
      PackSeptetsToHex(first, runs[k].second, s.data, headerOctets);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Segment> SplitBinaryMessage(const std::string& hexData, const std::string& udh, uint8_t dcs,
                                        const SegmentRules& rules, uint8_t reference) {
  // The caller's header: its length octet, then up to that many octets.
  std::vector<uint8_t> octets;
  if (udh.size() >= 2 && IsHexDigit(udh[0]) && IsHexDigit(udh[1])) {
    size_t declared = std::min<size_t>(static_cast<size_t>(HexDigitValue(udh[0]) * 16 + HexDigitValue(udh[1])), 149);
    for (size_t i = 2; octets.size() < declared && i + 1 < udh.size(); i += 2) {
      if (!IsHexDigit(udh[i]) || !IsHexDigit(udh[i + 1])) break;
      octets.push_back(static_cast<uint8_t>(HexDigitValue(udh[i]) * 16 + HexDigitValue(udh[i + 1])));
    }
  }
  // Its elements without any concatenation element.
  std::vector<uint8_t> kept;
  for (size_t i = 0; i < octets.size();) {
    if (i + 2 > octets.size()) return {};
    size_t end = i + 2 + octets[i + 1];
    // An element cut short by the header's end: no segment header could
    // be read, so the message cannot be cut.
    if (end > octets.size()) return {};
    if (octets[i] != 0x00 && octets[i] != 0x08) kept.insert(kept.end(), octets.begin() + i, octets.begin() + end);
    i = end;
  }
  const bool ref16 = rules.ref16;
  const size_t concatOctets = ref16 ? 6 : 5;  // element with its identifier and length
  const size_t headerOctets = kept.size() + concatOctets + 1;
  const size_t maxOctets = MaxSegmentOctets(rules);
  if (headerOctets >= maxOctets) return {};
  const size_t hexPerPart = 2 * (maxOctets - headerOctets);
  size_t parts = hexData.empty() ? 1 : (hexData.size() - 1) / hexPerPart + 1;

  std::vector<uint8_t> septets;
  size_t septetsPerPart = 0;
  if (dcs == 0) {
    std::vector<uint8_t> buf(8192);
    size_t n = UnpackHexSeptets(hexData.c_str(), buf.data(), 8191, udh.size() / 2);
    septets.assign(buf.begin(), buf.begin() + static_cast<long>(n));
    const size_t headerSeptets = (8 * headerOctets + 6) / 7;
    if (headerSeptets >= MaxSegmentSeptets(rules)) return {};
    septetsPerPart = MaxSegmentSeptets(rules) - headerSeptets;
    // Every septet gets a part, even where the octet count alone would
    // have been a part short.
    parts = std::max(parts, septets.empty() ? size_t{1} : (septets.size() - 1) / septetsPerPart + 1);
  }

  std::vector<Segment> out;
  for (size_t k = 0; k < parts; ++k) {
    Segment s;
    const bool withElements = k == 0 || rules.repeatElements;
    const size_t length = withElements ? kept.size() + concatOctets : concatOctets;
    char lengthHex[4];
    snprintf(lengthHex, sizeof lengthHex, "%02X", static_cast<unsigned>(length));
    s.udh = lengthHex + ConcatenationElement(ref16, reference, static_cast<unsigned>(parts), static_cast<unsigned>(k + 1));
    if (withElements) s.udh += HexOctets(kept);
    if (dcs != 0) {
      if (k * hexPerPart < hexData.size()) s.data = ToUpperText(hexData.substr(k * hexPerPart, hexPerPart));
    } else {
      size_t start = k * septetsPerPart;
      if (start < septets.size()) {
        size_t n = std::min(septetsPerPart, septets.size() - start);
        PackSeptetsToHex(septets.data() + start, n, s.data, s.udh.size() / 2);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace core
