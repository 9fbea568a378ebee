// wsp_numbers: the WSP well-known numbers (charsets as IANA MIBenum, content
// types 0x00-0x4E) and the walkers over binary WSP/MMS header fields.
//
// Contract:
//  - CharsetNumberToName: the table's name, "unknown" for other numbers.
//    CharsetNameToNumber: by name ignoring case, 0 when unknown.
//  - WSPContentTypeToName: the registry name of code & 0x7F for 0x00-0x46,
//    "application/unknown" otherwise. WSPContentTypeToCode: 0x00-0x4E by
//    name ignoring case, 255 when unknown.
//  - SkipWSPValue: the position just after the value at p, never past end.
//  - FindMMSHeaderField: the whole first field (code and value) whose code
//    octet equals code, when it is at most maxSize octets; nothing when the
//    field is absent, too large, or only after the Content-Type field (0x84,
//    the last header field). Never reads at or past header + length.
//    FindMMSHeaderFieldSpan: where that field lies (offset, size), by the
//    same walk and whatever its size.
//  - Constant tables; any thread may call. Returned names are static.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace core {

const char* CharsetNumberToName(unsigned number);
unsigned CharsetNameToNumber(const char* name);
const char* WSPContentTypeToName(unsigned code);
unsigned WSPContentTypeToCode(const char* name);
// The registry name of a code 0x00-0x4E, null past the registry; and the
// code (at most lastCode) of a name ignoring case, 255 when none. The
// MMS service centre names a wider and codes a narrower range.
const char* WSPWellKnownContentType(unsigned code);
unsigned WSPContentTypeCodeUpTo(const char* name, unsigned lastCode);
// X-WAP-Application-ID names and their registered numbers (1 push.sia to
// 10 wv.ua): 0 / null when not in the table; names compared ignoring case.
unsigned WAPApplicationIdToNumber(const char* name);
const char* WAPApplicationIdToName(unsigned number);

const uint8_t* SkipWSPValue(const uint8_t* p, const uint8_t* end);
std::optional<std::vector<uint8_t>> FindMMSHeaderField(const uint8_t* header, size_t length, uint8_t code,
                                                      size_t maxSize);
struct MMSFieldSpan {
  size_t offset;
  size_t size;
};
std::optional<MMSFieldSpan> FindMMSHeaderFieldSpan(const uint8_t* header, size_t length, uint8_t code);

}  // namespace core
