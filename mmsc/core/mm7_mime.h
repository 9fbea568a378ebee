// mm7_mime: MIME content (an MM7 attachment, a mail body) to the WSP form
// of an MMS body, and the quoted-printable decoder it uses.
//
// Contract:
//  - ConvertMIMEEntityToWSP(entity, replyApplicID, applicID): entity is a
//    MIME entity (header lines, an empty line, the content; it need not
//    be NUL-terminated and is only read). The result owns its buffers:
//      contentType  the WSP Content-type value: the media as (code | 0x80)
//                   when well known, else its text and NUL; with
//                   parameters (charset 0x81, type 0x89, name 0x85,
//                   filename 0x86, start 0x8A, Application-ID and
//                   Reply-To-Application-ID as texts) a Value-length in
//                   front. A multipart/<sub> entity is written as
//                   application/vnd.wap.multipart.<sub>. No Content-Type
//                   header means application/octet-stream.
//      headers      WSP part headers: Content-Location 0x8E (from the
//                   header, or for a single part without any name eight
//                   hex digits of a secure random number and the type's
//                   extension), X-WAP-Content-URI 0xB0, X-WAP-Initiator-URI
//                   0xB1, Content-ID 0xC0 as a quoted string, and every
//                   other "X-" header as an application header.
//      body         the content decoded (base64, quoted-printable, else as
//                   is; a part's Content-Length is used only when smaller
//                   than what is there); for a multipart entity the WSP
//                   multipart body: uintvar parts, then per part
//                   uintvar(headers + content type), uintvar(body), the
//                   content type, headers, body.
//      partCount    0 for a single part, else the parts found.
//    Refused (error set, no entity) when a level holds more than
//    kWSPMultipartLimit parts, when parts nest deeper than
//    kWSPMultipartDepth, or when any part fails: a message is converted
//    whole or not at all.
//  - DecodeQuotedPrintableBuffer: "=HH" gives the byte, "=" before CR or
//    LF is a soft line break (all CR and LF after it dropped), "=" before
//    anything else is dropped; stops at a NUL.
//  - Debug lines (tag ConvertMIMEEntityToWSP) only when the debug log is
//    wanted. Any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

inline constexpr size_t kWSPMultipartLimit = 1001;
inline constexpr unsigned kWSPMultipartDepth = 10;

struct WSPEntity {
  std::vector<uint8_t> contentType;
  std::vector<uint8_t> headers;
  std::vector<uint8_t> body;
  size_t partCount = 0;
  bool multipart = false;
};

struct WSPConversion {
  std::optional<WSPEntity> entity;
  std::string error;  // set when entity is empty
};

WSPConversion ConvertMIMEEntityToWSP(std::string_view entity, std::string_view replyApplicID = {},
                                     std::string_view applicID = {});
std::string DecodeQuotedPrintableBuffer(std::string_view text);

// Where the header block of a MIME entity ends: after the first line that
// is empty or holds only blanks and CRs; text.size() when there is none.
size_t MIMEHeaderBlockLength(std::string_view text);
// A header's value in a MIME header block (name without its colon, any
// case; blanks after the colon skipped; up to the line end), or nothing.
std::optional<std::string> MIMEHeaderValue(std::string_view headers, std::string_view name);

}  // namespace mmsc
