// http_message: the text side of HTTP messages: where the header block
// ends, header values, chunked bodies, when a request is complete, status
// codes and HTTP dates.
//
// Contract:
//  - Texts are NUL-terminated; functions that take a length also stop there.
//  - GetHeaderEndOffset: offset after the LF LF or LF CR LF that ends the
//    header block, 0 while it is incomplete. GetContentLength and
//    GetHeaderValue search only a complete header block, for a name (with
//    its colon) that begins a line, ignoring case; the value starts after
//    blanks and tabs and ends at the first control character.
//  - GetHeaderBlockLength / FindBodyStart also take a line of blanks and CRs
//    as the empty line; a CR that follows an LF and is not followed by an
//    LF is turned into an LF in place.
//  - IsHTTPRequestComplete(buffer, n) writes a NUL at buffer[n] (room for
//    it required) and returns the complete length (header block plus body,
//    chunk framing included) or 0. An invalid chunked body counts as
//    complete with everything received, so the reader stops.
//  - Chunked bodies: chunk extensions are ignored; trailer header lines
//    after the last chunk are accepted and dropped by HttpChunkStrip.
//  - A Content-Length beyond the range of size_t reads as SIZE_MAX (so a
//    size limit refuses it).
#pragma once
#include <cstddef>

#include "platform/base/sysclock.h"

namespace gw {

size_t GetHeaderEndOffset(const char* text);
size_t GetHeaderBlockLength(char* text);
char* FindBodyStart(char* text);
size_t GetContentLength(const char* text);
// 1 when the header is present (value cut to size - 1), else 0 with an
// empty value.
int GetHeaderValue(const char* text, const char* name, char* value, size_t size);
// True when the Transfer-encoding header's value contains "chunked".
bool IsChunkedMessage(const char* text);
int GetHTTPStatusCode(const char* text, const char* end);

size_t IsHTTPRequestComplete(char* buffer, size_t n);
int HttpChunkComplete(const char* text, size_t n, int* invalid);
int HttpChunkStrip(char* text, size_t* n, int* invalid);

// out must hold 64 bytes: "Thu, 29 Feb 2024 13:05:09 GMT".
void FormatRFC1123Date(const SystemTime& utc, char* out);
// Converts a local date-time to UTC first; the current time when that fails.
void FormatRFC1123DateFromLocal(const SystemTime& local, char* out);

}  // namespace gw
