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
//  - Between pipelined requests only line ends, blanks and tabs may stand
//    (IsRequestGapByte); any other byte below 0x20, or DEL, cannot begin a
//    request line (IsBadRequestStart): readers answer 400 at once rather
//    than wait for a request that can never come.
#pragma once
#include <cstddef>

#include "platform/base/sysclock.h"

namespace core {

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

inline bool IsRequestGapByte(unsigned char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }
inline bool IsBadRequestStart(unsigned char c) { return (c < 0x20 && !IsRequestGapByte(c)) || c == 0x7F; }

// Where a chunked-body scan stands; offsets into the message.
struct ChunkScan {
  enum class Step : unsigned char { kSizeStart, kSizeDigits, kSizeLine, kData, kTrailerStart, kTrailerLine, kComplete, kInvalid };
  Step step = Step::kSizeStart;
  size_t pos = 0;         // next byte to look at (the data, in kData)
  size_t chunkStart = 0;  // where the chunk being read began
  size_t size = 0;        // of the chunk being read
  bool overflow = false;  // its size line is past the range of size_t
};

// IsHTTPRequestComplete for a buffer that only grows at its end, as a
// request does while it arrives: the scan keeps what it found (header end,
// Content-Length, chunk position) between calls, so over all calls each byte
// is looked at a bounded number of times. Same answer as
// IsHTTPRequestComplete(buffer, n) for the same bytes; a fresh RequestScan
// is needed when the buffer's earlier bytes change.
struct RequestScan {
  size_t headerScan = 0;       // where the header-end search goes on
  bool headerBlocked = false;  // a NUL before the header end: it never completes
  size_t headerEnd = 0;        // 0 until the header block is complete
  bool chunked = false;
  size_t contentLength = 0;
  ChunkScan chunks;
};
size_t ScanHTTPRequest(RequestScan& scan, char* buffer, size_t n);

int HttpChunkComplete(const char* text, size_t n, int* invalid);
int HttpChunkStrip(char* text, size_t* n, int* invalid);

// out must hold 64 bytes: "Thu, 29 Feb 2024 13:05:09 GMT".
void FormatRFC1123Date(const SystemTime& utc, char* out);
// Converts a local date-time to UTC first; the current time when that fails.
void FormatRFC1123DateFromLocal(const SystemTime& local, char* out);

}  // namespace core
