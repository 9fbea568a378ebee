// send_text: text and binary messages, long text and its segments (see
// send_text.h).
#include "gateway/web/send_text.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/core/debug_log.h"
#include "gateway/core/util/gsm_text.h"
#include "gateway/core/message_id.h"
#include "gateway/core/settings.h"
#include "gateway/core/util/strutil.h"
#include "gateway/web/admission.h"
#include "gateway/web/send_recipients.h"
#include "platform/quillet/quillet.h"

namespace gw {
namespace {

constexpr const char* kTag = "ThreadProcessConnection";
constexpr uint8_t kGsmEscape = 0x1B;
constexpr uint8_t kGsmCR = 0x0D;

unsigned MaxTextSeptets(const GatewaySettings& s) { return s.MaxSMSSegmentLengthText ? s.MaxSMSSegmentLengthText : 160; }
unsigned MaxBinaryOctets(const GatewaySettings& s) {
  return s.MaxSMSSegmentLengthBinary ? s.MaxSMSSegmentLengthBinary : 140;
}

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

void Refuse(WebRequestContext& ctx, SendParameters& p, const std::string& text) {
  p.valid = 0;
  p.errorText = text;
  WriteDebugLog(kTag, text.c_str());
  SendInvalidParameterPage(ctx, text);
}

std::string TooManyParts(size_t parts) {
  char buf[160];
  snprintf(buf, sizeof buf, "Message too long: it needs %u parts, and at most %u parts are sent.",
           static_cast<unsigned>(parts), kMaxTextParts);
  return buf;
}

std::string TooLongForOnePart(size_t length, size_t limit, const char* unit) {
  char buf[200];
  snprintf(buf, sizeof buf, "Message too long for one part: %u %s, at most %u (SendLongMessagesAsIs).",
           static_cast<unsigned>(length), unit, static_cast<unsigned>(limit));
  return buf;
}

bool PrepareOnePart(WebRequestContext& ctx, SendParameters& p, PreparedMessage& msg) {
  PreparedPart part;
  part.form = RecordForm::B;
  part.binary = p.binary;
  part.pid = p.pid;
  part.dcs = p.dcs;
  part.udh = ToUpperText(p.udh);
  part.data = p.binary ? ToUpperText(p.text) : p.text;
  if (part.data.size() > kSinglePartDataMax) {
    Refuse(ctx, p, TooLongForOnePart(part.data.size(), kSinglePartDataMax, "bytes"));
    return false;
  }
  part.body = BuildFormBBody(ctx, p, part.data, part.udh, p.pid, p.dcs, p.binary, true);
  part.logType = p.binary ? "Binary" : "Text";
  msg.parts.push_back(std::move(part));
  msg.admissionParts = 1;
  return true;
}

// One binary part of a split message; the caller adds the record body its
// form needs.
PreparedPart SegmentPart(const SendParameters& p, const Segment& s, RecordForm form, uint8_t dcs, const char* logType) {
  PreparedPart part;
  part.form = form;
  part.binary = 1;
  part.pid = p.pid;
  part.dcs = dcs;
  part.udh = s.udh;
  part.data = s.data;
  part.logType = logType;
  return part;
}

bool PrepareUnicode(WebRequestContext& ctx, SendParameters& p, PreparedMessage& msg) {
  const uint8_t dcs = UnicodeDataCodingScheme(p.dcs);
  WriteDebugLogF(kTag, "SMS message must be submitted with Unicode %s", p.text.c_str());
  std::vector<char16_t> units(kMaxUCS2Chars + 1);
  size_t length = UTF8ToUCS2(p.text.c_str(), units.data(), kMaxUCS2Chars);
  const size_t onePart = MaxBinaryOctets(*CurrentSettings()) / 2;
  if (CurrentSettings()->SendLongMessagesAsIs && length > onePart) {
    Refuse(ctx, p, TooLongForOnePart(length, onePart, "characters"));
    return false;
  }
  uint8_t reference = length > onePart ? GetNextReferenceNumber() : 0;
  std::vector<Segment> segments = SplitUnicodeText(p.text.c_str(), reference);
  if (segments.size() > kMaxTextParts) {
    Refuse(ctx, p, TooManyParts(segments.size()));
    return false;
  }
  for (const Segment& s : segments) {
    PreparedPart part = SegmentPart(p, s, RecordForm::U, dcs, "Binary");
    part.body = BuildFormUBody(ctx, p, s.data, s.udh, p.pid, dcs);
    msg.parts.push_back(std::move(part));
  }
  msg.admissionParts = static_cast<uint32_t>(segments.size());
  msg.bulkLogType = "Text";
  msg.bulkLogData = p.text;
  return true;
}

bool PrepareLongGSM(WebRequestContext& ctx, SendParameters& p, PreparedMessage& msg) {
  std::vector<Segment> segments = SplitGSMText(p.text.c_str(), GetNextReferenceNumber());
  if (segments.size() > kMaxTextParts) {
    Refuse(ctx, p, TooManyParts(segments.size()));
    return false;
  }
  const uint8_t dcs = p.dcs ? p.dcs : static_cast<uint8_t>(CurrentSettings()->LongTextDCS & 0xFF);
  for (const Segment& s : segments) {
    PreparedPart part = SegmentPart(p, s, RecordForm::B, dcs, "LongText");
    part.body = BuildFormBBody(ctx, p, s.data, s.udh, p.pid, dcs, 1, false);
    msg.parts.push_back(std::move(part));
  }
  msg.admissionParts = static_cast<uint32_t>(segments.size());
  msg.bulkLogType = "Text";
  msg.bulkLogData = p.text;
  return true;
}

bool PrepareLongBinary(WebRequestContext& ctx, SendParameters& p, PreparedMessage& msg) {
  std::vector<Segment> segments = SplitBinaryMessage(p.text, p.udh, p.dcs, GetNextReferenceNumber());
  if (segments.empty()) {
    Refuse(ctx, p, "Invalid format for UDH (too long to add a concatenation header).");
    return false;
  }
  for (const Segment& s : segments) msg.parts.push_back(SegmentPart(p, s, RecordForm::A, p.dcs, "Binary"));
  msg.admissionParts = static_cast<uint32_t>(segments.size());
  msg.allowBulk = false;
  return true;
}

}  // namespace

uint8_t UnicodeDataCodingScheme(uint8_t dcs) {
  if ((dcs & 0xC0) == 0x00 || (dcs & 0xC0) == 0xC0 || (dcs & 0xF0) == 0x40 || (dcs & 0xF0) == 0xF0) {
    return static_cast<uint8_t>(dcs | 0x08);
  }
  return 0x08;
}

std::string UTF8ToUCS2Hex(const char* text) {
  std::vector<char16_t> units(kMaxUCS2Chars + 1);
  size_t n = UTF8ToUCS2(text, units.data(), kMaxUCS2Chars);
  std::string out;
  out.reserve(n * 4);
  char buf[8];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(units[i]));
    out += buf;
  }
  return out;
}

std::string ConcatenationHeader(uint8_t reference, unsigned count, unsigned number) {
  return ConcatenationHeaderOf(CurrentSettings()->ConcatRef16Bit != 0, reference, count, number);
}

bool ApplyShiftTables(std::string& text, std::string& udh, int& binary) {
  char tables[500];
  SMSIniGetProfileString("KORVEL", "ShiftTables", "", tables, sizeof tables);
  if (!tables[0]) return false;
  for (const char* entry = tables; entry; entry = std::strchr(entry, ',') ? std::strchr(entry, ',') + 1 : nullptr) {
    long n = std::strtol(entry, nullptr, 10);
    if (n < 1 || n > 255) continue;
    std::vector<unsigned char> septets(8192);
    int count = 8191;
    WriteDebugLog("Debug", "Before UTF8ToShiftTableString");
    int result = UTF8ToShiftTableString(static_cast<int>(n), text.c_str(), septets.data(), &count);
    WriteDebugLog("Debug", "After UTF8ToShiftTableString");
    if (result == 0) continue;
    auto addElement = [&udh, n](const char* element) {
      if (udh.empty()) udh = "03";
      char buf[16];
      snprintf(buf, sizeof buf, "%s%02X", element, static_cast<unsigned>(n));
      udh += buf;
      char length[4];
      snprintf(length, sizeof length, "%02X", static_cast<unsigned>((udh.size() - 2) / 2) & 0xFF);
      udh[0] = length[0];
      udh[1] = length[1];
    };
    if (result & 0x02) {
      WriteDebugLog(kTag, "Using single shift table");
      addElement("2401");
    }
    if (result & 0x01) {
      WriteDebugLog(kTag, "Using locking shift table");
      addElement("2501");
    }
    std::string hex;
    PackSeptetsToHex(septets.data(), static_cast<size_t>(count), hex, udh.size() / 2);
    text = hex;
    binary = 1;
    return true;
  }
  return false;
}

std::vector<Segment> SplitUnicodeText(const char* text, uint8_t reference) {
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
  const auto settings = CurrentSettings();
  const size_t maxOctets = MaxBinaryOctets(*settings);
  if (settings->SendLongMessagesAsIs || length <= maxOctets / 2) {
    return {Segment{hexOf(0, length), ""}};
  }
  const size_t perPart = maxOctets / 2 - 4 + (settings->ConcatRef16Bit ? 0 : 1);
  auto runs = Runs(units.size(), perPart, [&units](size_t i) { return units[i] >= 0xD800 && units[i] <= 0xDBFF; });
  std::vector<Segment> out;
  for (size_t k = 0; k < runs.size(); ++k) {
    out.push_back(
        Segment{hexOf(runs[k].first, runs[k].second),
                ConcatenationHeaderOf(settings->ConcatRef16Bit != 0, reference, static_cast<unsigned>(runs.size()),
                                      static_cast<unsigned>(k + 1))});
  }
  return out;
}

std::vector<Segment> SplitGSMText(const char* text, uint8_t reference) {
  std::vector<uint8_t> buf(kMaxGSMSeptets);
  size_t count = UTF8ToGSMSeptets(text, buf.data(), kMaxGSMSeptets - 1);
  std::vector<uint8_t> septets(buf.begin(), buf.begin() + static_cast<long>(count));
  const auto settings = CurrentSettings();
  const bool ref16 = settings->ConcatRef16Bit != 0;
  const bool altLongText = settings->AltLongText != 0;
  const size_t maxSeptets = MaxTextSeptets(*settings);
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
      const uint8_t cr = kGsmCR;
      PackSeptetsToHex(&cr, 1, s.data, 6);
      PackSeptetsToHex(first, runs[k].second, s.data, 0);
    } else if (altLongText) {
      // Sized up front: growing a one-element vector by insert trips a
      // false array-bounds warning in GCC 12 at -O2.
      std::vector<uint8_t> withCR(runs[k].second + 1);
      withCR[0] = kGsmCR;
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
                                        uint8_t reference) {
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
    size_t end = i + 2 <= octets.size() ? std::min(octets.size(), i + 2 + octets[i + 1]) : octets.size();
    if (octets[i] != 0x00 && octets[i] != 0x08) kept.insert(kept.end(), octets.begin() + i, octets.begin() + end);
    i = end;
  }
  const auto settings = CurrentSettings();
  const bool ref16 = settings->ConcatRef16Bit != 0;
  const size_t concatOctets = ref16 ? 6 : 5;  // element with its identifier and length
  const size_t headerOctets = kept.size() + concatOctets + 1;
  const size_t maxOctets = MaxBinaryOctets(*settings);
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
    if (headerSeptets >= MaxTextSeptets(*settings)) return {};
    septetsPerPart = MaxTextSeptets(*settings) - headerSeptets;
    // Every septet gets a part, even where the octet count alone would
    // have been a part short.
    parts = std::max(parts, septets.empty() ? size_t{1} : (septets.size() - 1) / septetsPerPart + 1);
  }

  std::vector<Segment> out;
  for (size_t k = 0; k < parts; ++k) {
    Segment s;
    const bool withElements = k == 0 || settings->RepeatUDHAllSegments;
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

void SubmitTextMessage(WebRequestContext& ctx, SendParameters& p) {
  {
    std::vector<char> buf(kSendTextSize, '\0');
    std::memcpy(buf.data(), p.text.data(), std::min(p.text.size(), kSendTextSize - 1));
    ReplaceGreekLookalikes(buf.data(), buf.size());
    p.text = buf.data();
  }
  bool unicode = !p.binary && UTF8StringRequiresUnicodeEncoding(p.text.c_str());
  if (unicode && ApplyShiftTables(p.text, p.udh, p.binary)) unicode = false;

  PreparedMessage msg;
  bool ok;
  const auto settings = CurrentSettings();
  const bool longGSM = !p.binary && CountGSMSeptets(p.text.c_str()) > MaxTextSeptets(*settings);
  const bool longBinary = p.binary && p.text.size() + p.udh.size() > 2 * MaxBinaryOctets(*settings);
  if (unicode) {
    ok = PrepareUnicode(ctx, p, msg);
  } else if (!settings->SendLongMessagesAsIs && (longGSM || longBinary)) {
    ok = p.binary ? PrepareLongBinary(ctx, p, msg) : PrepareLongGSM(ctx, p, msg);
  } else {
    ok = PrepareOnePart(ctx, p, msg);
  }
  if (!ok) return;

  if (!p.local) {
    const PreparedPart& first = msg.parts.front();
    const int binary = unicode || p.binary ? 1 : 0;
    const std::string data = unicode ? UTF8ToUCS2Hex(p.text.c_str()) : p.text;
    if (!CheckSubmissionAdmission(ctx, p, StringListCount(p.recipients), msg.admissionParts, binary, first.pid,
                                  first.dcs, p.udh, data)) {
      return;
    }
  }
  SubmitToRecipients(ctx, p, msg);
}

}  // namespace gw
