// wsp_headers: header lines written the HTTP way ("Name: value", one per
// line) to the binary header encoding of WSP, for the headers a push
// carries. Date headers are read with ParseHTTPDate (core/util/
// datetime_util.h).
//
// Contract:
//  - EncodeWSPHeaders appends the encoding of every line of text to out:
//    lines end at CR or LF (the next line starts after the next LF), blank
//    lines and leading blanks are skipped, recognised names get their
//    well-known codes, "Content-Type:" lines are left out (the push carries
//    its own), a line of hexadecimal digits is copied as bytes, any other
//    "Name: value" line is written as two texts. Values an encoder does not
//    understand write nothing. version is the WSP encoding version (only
//    Content-Range depends on it: above 2, code 0xBE).
//  - Each EncodeWSP... function appends one header; EncodeWSPDateHeader
//    returns false (and writes nothing) when the date cannot be turned into
//    seconds. Dates in header lines are GMT: the fields are converted as
//    UTC, whatever the host's time zone.
//  - Pure functions (apart from the clock); any thread may call.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/util/datetime_util.h"
#include "platform/base/sysclock.h"

namespace core {

using WSPBytes = std::vector<uint8_t>;

void EncodeWSPHeaders(std::string_view text, WSPBytes& out, int version);

void EncodeWSPAuthChallenge(std::string_view value, uint8_t headerCode, WSPBytes& out);
bool EncodeWSPDateHeader(std::string_view value, uint8_t headerCode, WSPBytes& out);
void EncodeWSPCacheControl(std::string_view value, WSPBytes& out);
void EncodeWSPPragma(std::string_view value, WSPBytes& out);
void EncodeWSPTextHeader(std::string_view value, uint8_t headerCode, WSPBytes& out);
void EncodeWSPContentRange(std::string_view value, WSPBytes& out, int version);
void EncodeWSPApplicationHeader(std::string_view line, WSPBytes& out);
void EncodeWSPApplicationId(std::string_view value, uint8_t headerCode, WSPBytes& out);
void EncodeWSPPushFlag(std::string_view value, uint8_t headerCode, WSPBytes& out);
// Below 128: one octet value | 0x80; else a Long-integer.
void EncodeWSPHeaderIntegerValue(uint32_t value, WSPBytes& out);

// The building blocks the push builder shares: a uintvar, a Long-integer
// and a NUL-terminated text appended to out.
void AppendWSPUintvar(uint32_t value, WSPBytes& out);
void AppendWSPLongInteger(uint32_t value, WSPBytes& out);
void AppendWSPText(std::string_view text, WSPBytes& out);

}  // namespace core
