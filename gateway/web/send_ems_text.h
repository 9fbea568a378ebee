// send_ems_text: EMS formatted text (EMSText) and message-waiting
// indications (VoiceMail) of the send API.
//
// Contract:
//  - ScanEMSText turns text with the small markup (<b> <i> <u> <small>
//    <big> <strike>, <color=..>, <sound=..>, <animation=..>; other tags
//    dropped) into at most 20 segments of EMS elements (IE 0A text
//    formatting, 0B predefined sound, 0D predefined animation) positioned
//    in each segment's text. It ends on any input. In GSM mode positions,
//    run lengths and the segment-full test count GSM septets (two for an
//    extension-table character); in UCS-2 mode code units (two for a
//    character beyond U+FFFF, never split). A text that needs more than 20
//    segments is marked tooLong: SubmitEMSText then refuses it with the
//    Invalid Parameter page and queues nothing.
//  - Every segment BuildEMSTextContent makes fits one SMS: UDH (with its
//    length byte and the concatenation element) and data together at most
//    140 octets.
//  - VoiceMailIndication maps VoiceMail, VoiceMailMessageCount and the text
//    to the dcs, the UDH "040102<type><count>" and the data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/send_content.h"

namespace gw {

using namespace core;

inline constexpr size_t kMaxEMSSegments = 20;

struct EMSTextSegment {
  std::string elements;  // hexadecimal information elements, no length byte
  std::string text;      // GSM: the UTF-8 bytes; UCS-2: "%04X" per code unit
  size_t count = 0;      // septets (GSM) or code units (UCS-2)
};

struct EMSTextScan {
  bool unicode = false;
  bool tooLong = false;
  std::vector<EMSTextSegment> segments;
};
EMSTextScan ScanEMSText(const std::string& text, bool unicode, bool ref16);

// The segments' UDH and Data (concatenation put in front when there are
// several) and the binary flag of each.
struct EMSTextContent {
  std::string udh;  // with its length byte; empty when no element
  std::string data;
  int binary = 0;
};
std::vector<EMSTextContent> BuildEMSTextContent(const EMSTextScan& scan, const ContentLimits& limits);

struct VoiceMailContent {
  uint8_t dcs = 0xC0;
  std::string udh;
  std::string data;
};
VoiceMailContent VoiceMailIndication(const std::string& value, const std::string& count, const std::string& text);

}  // namespace gw
