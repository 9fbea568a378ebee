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
//  - The segments are cut by sms_segments.h (GSM text, UCS-2, binary); a
//    dcs of 0 of a long GSM text becomes LongTextDCS, UCS-2 text gets
//    UnicodeDataCodingScheme.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/sms_segments.h"
#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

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

}  // namespace gw
