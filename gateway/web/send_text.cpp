// send_text: text and binary messages, long text and its segments (see
// send_text.h).
#include "gateway/web/send_text.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/sms_segments.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "gateway/settings/core_options.h"
#include "gateway/settings/settings.h"
#include "gateway/web/admission.h"
#include "gateway/web/send_recipients.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessConnection";

// Shared exit for every rejected message: it marks the parameters invalid, logs the reason and
// sends the error page itself. Callers therefore only return false afterwards and must not send a
// second reply.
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

// Builds the message as a single part without a concatenation header. Binary data and the UDH are
// hexadecimal text, so they are put in upper case; plain text keeps its case.
bool PrepareOnePart(WebRequestContext& ctx, SendParameters& p, PreparedMessage& msg) {
  PreparedPart part;
  part.form = RecordForm::B;
  part.binary = p.binary;
  part.pid = p.pid;
  part.dcs = p.dcs;
  part.udh = ToUpperText(p.udh);
  part.data = p.binary ? ToUpperText(p.text) : p.text;
  // With SendLongMessagesAsIs on, SubmitTextMessage comes here without splitting, so the length is
  // still unchecked at this point.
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

// Converts the text once just to count its UCS-2 units, which decides on refusal and on the
// reference number. The cutting itself starts again from the UTF-8 text in SplitUnicodeText.
bool PrepareUnicode(WebRequestContext& ctx, SendParameters& p, PreparedMessage& msg) {
  const uint8_t dcs = UnicodeDataCodingScheme(p.dcs);
  WriteDebugLogF(kTag, "SMS message must be submitted with Unicode %s", p.text.c_str());
  std::vector<char16_t> units(kMaxUCS2Chars + 1);
  size_t length = UTF8ToUCS2(p.text.c_str(), units.data(), kMaxUCS2Chars);
  const SegmentRules rules = SegmentRulesOf(*CurrentSettings());
  // A UCS-2 unit takes two octets, so a segment of 140 octets would hold 70 characters.
  const size_t onePart = MaxSegmentOctets(rules) / 2;
  if (CurrentSettings()->SendLongMessagesAsIs && length > onePart) {
    Refuse(ctx, p, TooLongForOnePart(length, onePart, "characters"));
    return false;
  }
  // A reference number is drawn only when the text will be split; a single part has nothing to
  // link and passes 0.
  uint8_t reference = length > onePart ? GetNextReferenceNumber() : 0;
  std::vector<Segment> segments = SplitUnicodeText(p.text.c_str(), rules, reference);
  // Checked before the loop, so a refused text leaves msg without parts.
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
  // The parts carry encoded segments, so the bulk log entry gets the readable text as the request
  // gave it.
  msg.bulkLogType = "Text";
  msg.bulkLogData = p.text;
  return true;
}

// Reached only when the text exceeds one segment, so a reference number is always drawn here,
// unlike in PrepareUnicode.
bool PrepareLongGSM(WebRequestContext& ctx, SendParameters& p, PreparedMessage& msg) {
  const SegmentRules rules = SegmentRulesOf(*CurrentSettings());
  std::vector<Segment> segments = SplitGSMText(p.text.c_str(), rules, GetNextReferenceNumber());
  if (segments.size() > kMaxTextParts) {
    Refuse(ctx, p, TooManyParts(segments.size()));
    return false;
  }
  // A nonzero dcs from the request wins over the setting, of which only the low byte counts: 0x1F1
  // would give 0xF1.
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
  const SegmentRules rules = SegmentRulesOf(*CurrentSettings());
  std::vector<Segment> segments = SplitBinaryMessage(p.text, p.udh, p.dcs, rules, GetNextReferenceNumber());
  // No segments means that the caller's UDH leaves no room for the concatenation header, so the
  // message cannot be split.
  if (segments.empty()) {
    Refuse(ctx, p, "Invalid format for UDH (too long to add a concatenation header).");
    return false;
  }
  // These parts use form A and get no record body here, unlike the form B and U parts above; bulk
  // submission is switched off for them as well.
  for (const Segment& s : segments) msg.parts.push_back(SegmentPart(p, s, RecordForm::A, p.dcs, "Binary"));
  msg.admissionParts = static_cast<uint32_t>(segments.size());
  msg.allowBulk = false;
  return true;
}

}  // namespace

// Keeps the caller's other bits where the coding group allows it: 0x00 gives 0x08, 0x11 gives 0x19
// and 0xF1 gives 0xF9. From any other group, such as 0x80 or 0x50, nothing is kept and the result
// is plain 0x08.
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

// Tries the configured tables in their listed order and takes the first that can hold the whole
// text. Until one fits, text, udh and binary stay untouched, so after false the caller can still
// send the message as UCS-2.
bool ApplyShiftTables(std::string& text, std::string& udh, int& binary) {
  char tables[500];
  SMSIniGetProfileString("KORVEL", "ShiftTables", "", tables, sizeof tables);
  if (!tables[0]) return false;
  // strtol stops at the comma and strchr moves past it. With "1,x,3", tables 1 and 3 are tried,
  // and "x" reads as 0 and is skipped.
  for (const char* entry = tables; entry; entry = std::strchr(entry, ',') ? std::strchr(entry, ',') + 1 : nullptr) {
    long n = std::strtol(entry, nullptr, 10);
    if (n < 1 || n > 255) continue;
    std::vector<unsigned char> septets(8192);
    int count = 8191;
    WriteDebugLog("Debug", "Before UTF8ToShiftTableString");
    int result = UTF8ToShiftTableString(static_cast<int>(n), text.c_str(), septets.data(), &count);
    WriteDebugLog("Debug", "After UTF8ToShiftTableString");
    if (result == 0) continue;
    // Appends one element to the hexadecimal UDH and rewrites its first two digits, the length
    // octet, which does not count itself. With n = 3 and an empty UDH, the single shift gives
    // "03240103"; a locking shift after it gives "06240103250103". The initial "03" only reserves
    // the place of the length.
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
    // Must follow the UDH changes, because the header's size in octets decides where the first
    // septet starts. A header of 4 octets takes 32 bits, so the text begins at bit 35, the next
    // multiple of 7.
    PackSeptetsToHex(septets.data(), static_cast<size_t>(count), hex, udh.size() / 2);
    text = hex;
    binary = 1;
    return true;
  }
  return false;
}

void SubmitTextMessage(WebRequestContext& ctx, SendParameters& p) {
  // The text as a C string of at most kSendTextSize - 1 bytes, Greek
  // look-alikes (two-byte forms led by 0xCE) as Latin letters.
  p.text.resize(strnlen(p.text.c_str(), std::min(p.text.size(), kSendTextSize - 1)));
  // Each replacement turns two bytes into one, so the string is cut to its new length afterwards.
  if (p.text.find('\xCE') != std::string::npos) {
    ReplaceGreekLookalikes(p.text.data(), p.text.size() + 1);
    p.text.resize(std::strlen(p.text.c_str()));
  }
  bool unicode = !p.binary && UTF8StringRequiresUnicodeEncoding(p.text.c_str());
  // Must run before the length tests below: on success the text is hexadecimal and p.binary is
  // set, so the message is measured and split as binary.
  if (unicode && ApplyShiftTables(p.text, p.udh, p.binary)) unicode = false;

  PreparedMessage msg;
  bool ok;
  const auto settings = CurrentSettings();
  const SegmentRules rules = SegmentRulesOf(*settings);
  const bool longGSM = !p.binary && CountGSMSeptets(p.text.c_str()) > MaxSegmentSeptets(rules);
  // Two hexadecimal digits make an octet, and the UDH shares the segment with the data: at 140
  // octets the limit is 280 digits for both together.
  const bool longBinary = p.binary && p.text.size() + p.udh.size() > 2 * MaxSegmentOctets(rules);
  // Unicode is tested first because PrepareUnicode deals with both short and long text and checks
  // SendLongMessagesAsIs itself.
  if (unicode) {
    ok = PrepareUnicode(ctx, p, msg);
  } else if (!settings->SendLongMessagesAsIs && (longGSM || longBinary)) {
    ok = p.binary ? PrepareLongBinary(ctx, p, msg) : PrepareLongGSM(ctx, p, msg);
  } else {
    ok = PrepareOnePart(ctx, p, msg);
  }
  // The refusal page has already been sent.
  if (!ok) return;

  if (!p.local) {
    // The parts of one message share pid and dcs, so the first part can speak for all of them.
    const PreparedPart& first = msg.parts.front();
    const int binary = unicode || p.binary ? 1 : 0;
    // Admission sees the whole message and the UDH without concatenation header, not the single
    // segments.
    const std::string data = unicode ? UTF8ToUCS2Hex(p.text.c_str()) : p.text;
    if (!CheckSubmissionAdmission(ctx, p, StringListCount(p.recipients), msg.admissionParts, binary, first.pid,
                                  first.dcs, p.udh, data)) {
      return;
    }
  }
  SubmitToRecipients(ctx, p, msg);
}

}  // namespace gw
