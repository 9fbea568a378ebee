/*
 * Translates WSP well-known numbers to names and back by searching constant tables, and steps over
 * encoded header fields without decoding their values. A content type's index in its table is its
 * code, so one direction is an array access and the other a search that returns the index. The
 * field walk depends on SkipWSPValue to tell where each value stops, and that reads long lengths
 * through DecodeWSPUintvar. FindMMSHeaderField copies what FindMMSHeaderFieldSpan located, so both
 * agree on which field is meant.
 */
#include "platform/wsp/wsp_numbers.h"

#include <strings.h>

#include <iterator>

#include "platform/wsp/wsp_int.h"

namespace core {
namespace {

// One charset number and its name. Both lookups take the first match, so a second name for a
// number would be found by name but never given back by number.
struct Charset {
  unsigned number;
  const char* name;
};

constexpr Charset kCharsets[] = {
    {3, "us-ascii"},     {4, "iso-8859-1"},  {5, "iso-8859-2"},  {6, "iso-8859-3"},
    {7, "iso-8859-4"},   {8, "iso-8859-5"},  {9, "iso-8859-6"},  {10, "iso-8859-7"},
    {11, "iso-8859-8"},  {12, "iso-8859-9"}, {17, "shift_JIS"},  {106, "utf-8"},
    {1000, "iso-10646-ucs-2"}, {2025, "gb2312"}, {2026, "big5"},
};

// Well-known content types, indexed by code. Codes above kLastNamedCode are
// only mapped from name to code.
constexpr const char* kContentTypes[] = {
    "*/*",                                        // 0x00
    "text/*",                                     // 0x01
    "text/html",                                  // 0x02
    "text/plain",                                 // 0x03
    "text/x-hdml",                                // 0x04
    "text/x-ttml",                                // 0x05
    "text/x-vCalendar",                           // 0x06
    "text/x-vCard",                               // 0x07
    "text/vnd.wap.wml",                           // 0x08
    "text/vnd.wap.wmlscript",                     // 0x09
    "text/vnd.wap.wta-event",                     // 0x0A
    "multipart/*",                                // 0x0B
    "multipart/mixed",                            // 0x0C
    "multipart/form-data",                        // 0x0D
    "multipart/byteranges",                       // 0x0E
    "multipart/alternative",                      // 0x0F
    "application/*",                              // 0x10
    "application/java-vm",                        // 0x11
    "application/x-www-form-urlencoded",          // 0x12
    "application/x-hdmlc",                        // 0x13
    "application/vnd.wap.wmlc",                   // 0x14
    "application/vnd.wap.wmlscriptc",             // 0x15
    "application/vnd.wap.wta-eventc",             // 0x16
    "application/vnd.wap.uaprof",                 // 0x17
    "application/vnd.wap.wtls-ca-certificate",    // 0x18
    "application/vnd.wap.wtls-user-certificate",  // 0x19
    "application/x-x509-ca-cert",                 // 0x1A
    "application/x-x509-user-cert",               // 0x1B
    "image/*",                                    // 0x1C
    "image/gif",                                  // 0x1D
    "image/jpeg",                                 // 0x1E
    "image/tiff",                                 // 0x1F
    "image/png",                                  // 0x20
    "image/vnd.wap.wbmp",                         // 0x21
    "application/vnd.wap.multipart.*",            // 0x22
    "application/vnd.wap.multipart.mixed",        // 0x23
    "application/vnd.wap.multipart.form-data",    // 0x24
    "application/vnd.wap.multipart.byteranges",   // 0x25
    "application/vnd.wap.multipart.alternative",  // 0x26
    "application/xml",                            // 0x27
    "text/xml",                                   // 0x28
    "application/vnd.wap.wbxml",                  // 0x29
    "application/x-x968-cross-cert",              // 0x2A
    "application/x-x968-ca-cert",                 // 0x2B
    "application/x-x968-user-cert",               // 0x2C
    "text/vnd.wap.si",                            // 0x2D
    "application/vnd.wap.sic",                    // 0x2E
    "text/vnd.wap.sl",                            // 0x2F
    "application/vnd.wap.slc",                    // 0x30
    "text/vnd.wap.co",                            // 0x31
    "application/vnd.wap.coc",                    // 0x32
    "application/vnd.wap.multipart.related",      // 0x33
    "application/vnd.wap.sia",                    // 0x34
    "text/vnd.wap.connectivity-xml",              // 0x35
    "application/vnd.wap.connectivity-wbxml",     // 0x36
    "application/pkcs7-mime",                     // 0x37
    "application/vnd.wap.hashed-certificate",     // 0x38
    "application/vnd.wap.signed-certificate",     // 0x39
    "application/vnd.wap.cert-response",          // 0x3A
    "application/xhtml+xml",                      // 0x3B
    "application/wml+xml",                        // 0x3C
    "text/css",                                   // 0x3D
    "application/vnd.wap.mms-message",            // 0x3E
    "application/vnd.wap.rollover-certificate",   // 0x3F
    "application/vnd.wap.locc+wbxml",             // 0x40
    "application/vnd.wap.loc+xml",                // 0x41
    "application/vnd.syncml.dm+wbxml",            // 0x42
    "application/vnd.syncml.dm+xml",              // 0x43
    "application/vnd.syncml.notification",        // 0x44
    "application/vnd.wap.xhtml+xml",              // 0x45
    "application/vnd.wv.csp.cir",                 // 0x46
    "application/vnd.oma.dd+xml",                 // 0x47
    "application/vnd.oma.drm.message",            // 0x48
    "application/vnd.oma.drm.content",            // 0x49
    "application/vnd.oma.drm.rights+xml",         // 0x4A
    "application/vnd.oma.drm.rights+wbxml",       // 0x4B
    "application/vnd.wv.csp+xml",                 // 0x4C
    "application/vnd.wv.csp+wbxml",               // 0x4D
    "application/vnd.syncml.ds.notification",     // 0x4E
};
// Limits WSPContentTypeToName only. WSPWellKnownContentType and the searches by name reach the
// entries after it, so 0x47 has a name in one lookup and is "application/unknown" in the other.
constexpr unsigned kLastNamedCode = 0x46;
// Content-Type as a field octet, with the high bit set. The field walk stops after it because what
// follows is no longer header fields.
constexpr uint8_t kContentTypeField = 0x84;

struct ApplicationId {
  const char* name;
  unsigned number;
};
// The registered push application ids the gateway names (OMA push
// application ID registry).
constexpr ApplicationId kApplicationIds[] = {
    {"x-wap-application:push.sia", 1},    {"x-wap-application:wml.ua", 2},     {"x-wap-application:wta.ua", 3},
    {"x-wap-application:mms.ua", 4},      {"x-wap-application:push.syncml", 5}, {"x-wap-application:loc.ua", 6},
    {"x-wap-application:syncml.dm", 7},   {"x-wap-application:drm.ua", 8},     {"x-wap-application:emn.ua", 9},
    {"x-wap-application:wv.ua", 10},
};

}  // namespace

// A null name is accepted and matches nothing, giving 0; no table entry uses 0, so it cannot be
// confused with a real id.
unsigned WAPApplicationIdToNumber(const char* name) {
  for (const ApplicationId& a : kApplicationIds)
    if (name && strcasecmp(a.name, name) == 0) return a.number;
  return 0;
}

const char* WAPApplicationIdToName(unsigned number) {
  for (const ApplicationId& a : kApplicationIds)
    if (a.number == number) return a.name;
  return nullptr;
}

const char* CharsetNumberToName(unsigned number) {
  for (const Charset& c : kCharsets)
    if (c.number == number) return c.name;
  return "unknown";
}

// Unlike the other lookups by name, this one hands name straight to strcasecmp, so the caller must
// pass a non-null string.
unsigned CharsetNameToNumber(const char* name) {
  for (const Charset& c : kCharsets)
    if (strcasecmp(c.name, name) == 0) return c.number;
  return 0;
}

const char* WSPContentTypeToName(unsigned code) {
  // Drops the high bit that marks a one-octet code on the wire, so 0x94 and 0x14 both give
  // "application/vnd.wap.wmlc".
  code &= 0x7F;
  return code <= kLastNamedCode ? kContentTypes[code] : "application/unknown";
}

// The limit 0xFF lies beyond the table, so the whole table is searched.
unsigned WSPContentTypeToCode(const char* name) { return WSPContentTypeCodeUpTo(name, 0xFF); }

// Takes the bare code without masking: 0x14 finds an entry, while the wire octet 0x94 is past the
// table and gives null.
const char* WSPWellKnownContentType(unsigned code) {
  return code < std::size(kContentTypes) ? kContentTypes[code] : nullptr;
}

unsigned WSPContentTypeCodeUpTo(const char* name, unsigned lastCode) {
  // Both bounds matter: the table size protects the array when lastCode is larger, and lastCode
  // hides later entries from callers that must not use them. The result 255 for no match is larger
  // than any index here.
  for (unsigned code = 0; code < std::size(kContentTypes) && code <= lastCode; ++code)
    if (name && strcasecmp(kContentTypes[code], name) == 0) return code;
  return 255;
}

// Finds the end of a value from its first octet alone. With 0x80 set the value is that one octet;
// from 0x20 to 0x7F it is text up to and including its NUL; below that the octet is a length, or
// 31 to announce a uintvar length. For example 03 followed by three octets moves p by four. A
// truncated value gives end, so a caller's loop stops there.
const uint8_t* SkipWSPValue(const uint8_t* p, const uint8_t* end) {
  if (p >= end) return end;
  uint8_t first = *p;
  if (first & 0x80) return p + 1;
  if (first >= 0x20) {
    while (p < end && *p != 0) ++p;
    return p < end ? p + 1 : end;
  }
  ++p;
  size_t length = first;
  // 31 is not a length itself: 1F 81 00 means 128 octets follow the uintvar. DecodeWSPUintvar has
  // already moved p to the first of them.
  if (first == 31) {
    std::optional<uint32_t> n = DecodeWSPUintvar(p, end);
    if (!n) return end;
    length = *n;
  }
  // Compares the length with the octets left before adding it, so a huge length never forms a
  // pointer beyond the buffer.
  return length >= static_cast<size_t>(end - p) ? end : p + length;
}

// Walks field by field from the start, since a field's position is known only once the ones before
// it are skipped. In 8C 80 98 41 42 00 a search for 0x98 passes the two octets of the first field
// and returns offset 2, size 4. Each round consumes at least the field octet, so the loop ends on
// any input. A matching last field whose value is cut short is returned with its size clipped at
// the end of the data.
std::optional<MMSFieldSpan> FindMMSHeaderFieldSpan(const uint8_t* header, size_t length, uint8_t code) {
  const uint8_t* p = header;
  const uint8_t* end = header + length;
  while (p < end) {
    const uint8_t* start = p;
    uint8_t fieldCode = *p++;
    if (fieldCode < 0x80) {
      // A field name given as text, up to its NUL; a byte below 0x20 there
      // is a length prefix instead.
      while (p < end && *p >= 0x20) ++p;
      if (p < end && *p == 0) ++p;
    }
    p = SkipWSPValue(p, end);
    // Tested before the Content-Type stop, so a search for 0x84 itself still succeeds.
    if (fieldCode == code) return MMSFieldSpan{static_cast<size_t>(start - header), static_cast<size_t>(p - start)};
    if (fieldCode == kContentTypeField) break;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> FindMMSHeaderField(const uint8_t* header, size_t length, uint8_t code,
                                                      size_t maxSize) {
  auto span = FindMMSHeaderFieldSpan(header, length, code);
  // The limit counts the field octet as well as the value. A first match that is too large ends
  // the search; later fields with the same code are not tried.
  if (!span || span->size > maxSize) return std::nullopt;
  return std::vector<uint8_t>(header + span->offset, header + span->offset + span->size);
}

}  // namespace core
