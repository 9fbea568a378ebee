// send_text: the text and binary message kind of the send API: GSM 7-bit
// text (with national shift tables when they help), UCS-2 text, binary
// payloads, and the cutting of long messages into concatenated segments.
//
// Contract:
//  - SubmitTextMessage decides the way (GSM text, UCS-2, binary) and the
//    parts, runs the admission checks with recipients x parts (not for
//    local delivery) and hands the prepared parts to SubmitToRecipients,
//    which ends with the submit reply. A text that needs more than 100
//    parts (GSM or UCS-2), or more than one part with SendLongMessagesAsIs
//    (over 1023 bytes of GSM text or binary data, over MaxSMSSegmentLength-
//    Binary / 2 UCS-2 characters), is refused with the "Invalid Parameter"
//    page before anything is queued, instead of being cut.
//  - Concatenation headers: "050003RRPPNN" (8-bit reference) or
//    "060804RRRRPPNN" (ConcatRef16Bit); one GetNextReferenceNumber per
//    request; inside a caller's header of a long binary message the
//    element "0003RRPPNN" / "0804RRRRPPNN" follows the length byte.
//  - GSM text: MaxSMSSegmentLengthText (160) septets in one part, else
//    153 per part (152 with the 16-bit reference), the septets packed
//    after the header's fill bits. AltLongText begins every part with a
//    CR character: 152 septets after it (151 with the 16-bit reference,
//    whose 7-octet header needs no fill bit), so a part never passes
//    MaxSMSSegmentLengthBinary octets. A dcs of 0 becomes LongTextDCS.
//  - UCS-2 text: MaxSMSSegmentLengthBinary / 2 (70) characters in one
//    part, else 67 per part (66 with the 16-bit reference); a surrogate
//    pair is never split between parts. dcs gets bit 0x08
//    (UnicodeDataCodingScheme).
//  - Long binary: the caller's header elements other than concatenation
//    ones are kept (in every part with RepeatUDHAllSegments, else in the
//    first) and the gateway's concatenation element is added; packed GSM
//    payloads (dcs 0) are cut by septets and repacked after each part's
//    own header, others by octets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/send_api.h"

namespace gw {

void SubmitTextMessage(WebRequestContext& ctx, SendParameters& p);

// dcs | 0x08 when dcs & 0xC0 is 0x00 or 0xC0, or dcs & 0xF0 is 0x40 or
// 0xF0; otherwise 0x08.
uint8_t UnicodeDataCodingScheme(uint8_t dcs);
// The UTF-8 text as UCS-2 code units, "%04X" each (at most 8192 units).
std::string UTF8ToUCS2Hex(const char* text);

// The national shift table attempt ([KORVEL] ShiftTables): on success the
// text becomes packed septets after the UDH, the UDH gains the shift
// element and the binary flag is set; true then.
bool ApplyShiftTables(std::string& text, std::string& udh, int& binary);

// One segment: data (hexadecimal) and header (hexadecimal, length first).
struct Segment {
  std::string data;
  std::string udh;
};

// The segmenters, given the reference number. SplitUnicodeText and
// SplitGSMText return every part needed (the caller refuses more than
// 100); SplitBinaryMessage returns an empty list when the header leaves
// no room for data.
std::vector<Segment> SplitUnicodeText(const char* text, uint8_t reference);
std::vector<Segment> SplitGSMText(const char* text, uint8_t reference);
std::vector<Segment> SplitBinaryMessage(const std::string& hexData, const std::string& udh, uint8_t dcs,
                                        uint8_t reference);

// The concatenation header of part number (from 1) of count.
std::string ConcatenationHeader(uint8_t reference, unsigned count, unsigned number);

}  // namespace gw
