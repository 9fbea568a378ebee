// mmsc_wsp: the service centre's WSP look-ups, as views over the shared
// tables of platform/wsp/wsp_numbers.
//
// Contract:
//  - WSPContentTypeToName names the low seven bits of a code for 0x00-0x4B
//    (0xB3 and 0x33 both give the multipart.related name), else
//    "application/unknown". WSPContentTypeToCode gives 0-0x46 for a name of
//    the table (ignoring case), 255 for any other (the OMA download and DRM
//    names of 0x47-0x4B too).
//  - GetExtensionForContentType: the built-ins (".jpg", ".gif", ".wbmp",
//    ".txt", ".smil"), then the key of the type in [MMS Content Types] of
//    MMSCTYPE.INI (at most 50 characters), then /etc/mime.types; empty when
//    none knows it.
//  - CharsetNumberToName, CharsetNameToNumber, FindMMSHeaderField,
//    SkipWSPValue and HexDigitValue are the shared ones.
//  - GetMMSMessageType: the X-Mms-Message-Type octet of a PDU, 0x80
//    (m-send-req) when it has none before its Content-Type.
//    IsMMSDeliveryReport: that octet is 0x86 (m-delivery-ind).
//  - MMSCDecodeProfile: the service centre's profile of the shared MMS
//    decoder (core/mms_decode.h).
//  - Constant tables; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/mms_decode.h"
#include "core/util/strutil.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

inline constexpr const char* kMMSContentTypesSection = "MMS Content Types";

using core::CharsetNameToNumber;
using core::CharsetNumberToName;
using core::FindMMSHeaderField;
using core::HexDigitValue;
using core::SkipWSPValue;

const char* WSPContentTypeToName(unsigned code);
unsigned WSPContentTypeToCode(const char* name);
std::string GetExtensionForContentType(const char* contentType);

uint8_t GetMMSMessageType(const uint8_t* pdu, size_t length);
bool IsMMSDeliveryReport(const uint8_t* pdu, size_t length);

const core::MMSDecodeProfile& MMSCDecodeProfile();

}  // namespace mmsc
