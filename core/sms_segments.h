// sms_segments: cutting a long message into concatenated segments, shared
// by the send API, the 2-way replies and the SMPP server.
//
// Contract:
//  - Concatenation headers: "050003RRPPNN" (8-bit reference) or
//    "060804RRRRPPNN" (ConcatRef16Bit); inside a caller's header of a long
//    binary message the element "0003RRPPNN" / "0804RRRRPPNN" follows the
//    length byte.
//  - The rules (SegmentRules) are the calling program's settings, handed in
//    with every call; pure otherwise.
//  - SplitGSMText: MaxSMSSegmentLengthText (160) septets make one part; a
//    longer text goes 153 per part (152 with the 16-bit reference), the
//    septets packed after the header's fill bits, an escape never parted
//    from its code. AltLongText begins every part with the septet altLead:
//    152 septets after it (151 with the 16-bit reference), so a part never
//    passes MaxSMSSegmentLengthBinary octets. The send API leads with CR,
//    the SMPP server with the zero septet.
//  - SplitUnicodeText: MaxSMSSegmentLengthBinary / 2 (70) characters in one
//    part, else 67 per part (66 with the 16-bit reference); a surrogate
//    pair is never split between parts.
//  - SplitBinaryMessage: the caller's header elements other than
//    concatenation ones are kept (in every part with RepeatUDHAllSegments,
//    else in the first) and the concatenation element is added; packed
//    GSM payloads (dcs 0) are cut by septets and repacked after each
//    part's own header, so every septet is sent once and in order; others
//    are cut by octets. An empty list when the header leaves no room, or
//    when one of its elements is cut short by the header's end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace core {

// A program's segmenting settings (its MaxSMSSegmentLengthText and ...Binary,
// ConcatRef16Bit, SendLongMessagesAsIs, AltLongText, RepeatUDHAllSegments).
// A length of 0 counts as its default.
struct SegmentRules {
  unsigned maxSeptets = 160;
  unsigned maxOctets = 140;
  bool ref16 = false;           // 16-bit concatenation reference
  bool sendAsIs = false;        // a long Unicode text goes in one part
  bool altLongText = false;     // every GSM part begins with altLead
  bool repeatElements = false;  // the caller's header elements in every binary part
};

// One segment: data (hexadecimal) and header (hexadecimal, length first).
struct Segment {
  std::string data;
  std::string udh;
};

// The septets of a one-part GSM text and the octets of one part (the rules'
// lengths, 160 and 140 for 0).
unsigned MaxSegmentSeptets(const SegmentRules& rules);
unsigned MaxSegmentOctets(const SegmentRules& rules);

std::vector<Segment> SplitUnicodeText(const char* text, const SegmentRules& rules, uint8_t reference);
std::vector<Segment> SplitGSMText(const char* text, const SegmentRules& rules, uint8_t reference,
                                  uint8_t altLead = 0x0D);
std::vector<Segment> SplitBinaryMessage(const std::string& hexData, const std::string& udh, uint8_t dcs,
                                        const SegmentRules& rules, uint8_t reference);

// The concatenation header of part number (from 1) of count.
std::string ConcatenationHeader(const SegmentRules& rules, uint8_t reference, unsigned count, unsigned number);

}  // namespace core
