// http_message: header blocks, chunked bodies, completeness and dates (see
// http_message.h).
#include "gateway/core/http_message.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "gateway/core/util/datetime_util.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/util/strutil.h"

namespace gw {
namespace {

// Parses HTTP text held in NUL-terminated buffers and formats HTTP dates, keeping no state between
// calls. Header lookups first find the end of the header block and give nothing until it has
// arrived, so a partly received message has no headers yet. Completeness is judged either by
// walking the chunks or by adding the Content-Length to the header size. One chunk walker serves
// both the completeness checks and the in-place stripping, which differ only in the callback they
// pass.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Start of the value of the first header named name within the complete
// header block, or null.
const char* FindHeaderInBlock(const char* text, const char* name) {
  // An incomplete block gives h = 0 and so a null result, which callers treat like a missing
  // header. Lines that start in the body are never compared.
  size_t h = GetHeaderEndOffset(text);
  size_t len = std::strlen(name);
  if (h == 0 || len == 0) return nullptr;
  for (size_t line = 0; line < h;) {
    if (line + len <= h && strncasecmp(text + line, name, len) == 0) {
      // The result points into text, not to a copy, and is only usable while the buffer stays
      // unchanged.
      const char* v = text + line + len;
      while (*v == ' ' || *v == '\t') ++v;
      return v;
    }
    const void* lf = std::memchr(text + line, '\n', h - line);
    if (!lf) break;
    line = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
  }
  return nullptr;
}

// kIncomplete asks for more bytes, while kInvalid means that further bytes cannot repair the
// framing.
enum class Chunks { kIncomplete, kComplete, kInvalid };

void LogInvalidCharacter(const char* tag, const char* text, size_t n, size_t pos) {
  unsigned b[3];
  // Positions at or past n are logged as 00, so a fault in the last bytes never reads beyond the
  // received data.
  for (size_t i = 0; i < 3; ++i)
    b[i] = pos + i < n ? static_cast<unsigned char>(text[pos + i]) : 0u;
  WriteDebugLogF(tag, "Invalid character in chunked length field:  %02X %02X %02X", b[0], b[1], b[2]);
}

// Walks the chunked body of text[start, n). For each chunk whose data and
// closing CR LF are present calls onChunk(dataOffset, size). *next is the
// first byte not consumed (just after the body when complete).
template <typename OnChunk>
Chunks WalkChunks(const char* text, size_t n, size_t start, const char* tag, size_t* next, OnChunk onChunk) {
  // *next moves only at the top of a round or at the end of the body. A chunk that is cut off
  // partway therefore leaves *next at its size line, and the caller keeps that chunk whole.
  size_t pos = start;
  for (;;) {
    *next = pos;
    if (pos >= n) return Chunks::kIncomplete;
    if (!IsHexDigit(text[pos])) {
      LogInvalidCharacter(tag, text, n, pos);
      return Chunks::kInvalid;
    }
    size_t size = 0;
    bool overflow = false;
    for (; pos < n && IsHexDigit(text[pos]); ++pos) {
      // Tested before the shift, which would push the top four bits out. "1A" gives 1, then 1 * 16
      // + 10 = 26.
      if (size > (SIZE_MAX >> 4)) overflow = true;
      size = (size << 4) | static_cast<unsigned>(HexDigitValue(text[pos]));
    }
    const void* lf = std::memchr(text + pos, '\n', n - pos);  // extensions are skipped
    if (!lf) return Chunks::kIncomplete;
    pos = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
    // Reported only once the size line has ended; until then the result is kIncomplete.
    if (overflow) {
      WriteDebugLog(tag, "Invalid length in chunked HTTP response");
      return Chunks::kInvalid;
    }
    if (size == 0) {
      // Trailer lines, if any, then the empty line.
      for (;;) {
        if (pos < n && text[pos] == '\n') {
          *next = pos + 1;
          return Chunks::kComplete;
        }
        if (pos + 1 < n && text[pos] == '\r' && text[pos + 1] == '\n') {
          *next = pos + 2;
          return Chunks::kComplete;
        }
        const void* end = pos < n ? std::memchr(text + pos, '\n', n - pos) : nullptr;
        if (!end) return Chunks::kIncomplete;
        pos = static_cast<size_t>(static_cast<const char*>(end) - text) + 1;
      }
    }
    // Compared by subtraction because pos + size could wrap for a huge size. The 2 is the CR LF
    // that must follow the data.
    if (size > n - pos || n - pos - size < 2) return Chunks::kIncomplete;  // more is to come
    if (text[pos + size] != '\r' || text[pos + size + 1] != '\n') {
      WriteDebugLog(tag, "Invalid length in chunked HTTP response");
      return Chunks::kInvalid;
    }
    onChunk(pos, size);
    pos += size + 2;
  }
}

}  // namespace

size_t GetHeaderEndOffset(const char* text) {
  for (const char* p = std::strchr(text, '\n'); p; p = std::strchr(p + 1, '\n')) {
    // With "A: b\r\n\r\n" the first LF is at offset 5, so the result is 5 + 3 = 8, the length of
    // the whole block.
    if (p[1] == '\r' && p[2] == '\n') return static_cast<size_t>(p - text) + 3;
    if (p[1] == '\n') return static_cast<size_t>(p - text) + 2;
  }
  return 0;
}

// Needs a writable text, since a lone CR after an LF is overwritten: "A\n\rB" becomes "A\n\nB" and
// the result points at B. Returns null when no empty line is found.
char* FindBodyStart(char* text) {
  for (char* p = std::strchr(text, '\n'); p; p = std::strchr(p + 1, '\n')) {
    char* at = p;
    if (p[1] == '\r' && p[2] == '\n')
      at = p + 1;
    else if (p[1] == '\r')
      p[1] = '\n';  // a lone CR after a line end counts as an empty line
    char* q = at + 1;
    while (*q == ' ' || *q == '\r') ++q;
    if (*q == '\n') return q + 1;
  }
  return nullptr;
}

// May alter text through FindBodyStart. Without an empty line the whole text counts as header.
size_t GetHeaderBlockLength(char* text) {
  char* body = FindBodyStart(text);
  return body ? static_cast<size_t>(body - text) : std::strlen(text);
}

size_t GetContentLength(const char* text) {
  const char* v = FindHeaderInBlock(text, "Content-Length:");
  size_t value = 0;
  if (!v) return 0;
  for (; *v >= '0' && *v <= '9'; ++v) {
    unsigned d = static_cast<unsigned>(*v - '0');
    // Checks that value * 10 + d still fits before computing it. Digits end at the first other
    // character, so "12x" gives 12 and a value without digits gives 0.
    if (value > (SIZE_MAX - d) / 10) return SIZE_MAX;
    value = value * 10 + d;
  }
  return value;
}

int GetHeaderValue(const char* text, const char* name, char* value, size_t size) {
  if (size == 0) return 0;
  value[0] = '\0';
  const char* v = FindHeaderInBlock(text, name);
  if (!v) return 0;
  size_t i = 0;
  // The bound keeps one byte for the NUL. The unsigned cast keeps bytes from 0x80 up, which would
  // be negative as signed char and end the value early.
  for (; i + 1 < size && static_cast<unsigned char>(v[i]) >= 0x20; ++i) value[i] = v[i];
  value[i] = '\0';
  return 1;
}

bool IsChunkedMessage(const char* text) {
  const char* v = FindHeaderInBlock(text, "Transfer-encoding:");
  if (!v) return false;
  for (; static_cast<unsigned char>(*v) >= 0x20; ++v)
    if (strncasecmp(v, "chunked", 7) == 0) return true;
  return false;
}

int GetHTTPStatusCode(const char* text, const char* end) {
  if (!end) end = text + std::strlen(text);
  const char* p = text;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  // Text that does not start with "HTTP/" gives 0, the same result as a status line without a
  // number.
  if (end - p < 5 || strncasecmp(p, "HTTP/", 5) != 0) return 0;
  while (p < end && static_cast<unsigned char>(*p) > 0x20) ++p;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int code = 0;
  // The limit on code stops after six digits at most, so the int cannot overflow.
  for (; p < end && *p >= '0' && *p <= '9' && code < 100000; ++p) code = code * 10 + (*p - '0');
  return code;
}

size_t IsHTTPRequestComplete(char* buffer, size_t n) {
  buffer[n] = '\0';
  size_t h = GetHeaderEndOffset(buffer);
  if (h == 0) return 0;
  // Chunked framing takes precedence; a Content-Length in the same message is then ignored.
  if (IsChunkedMessage(buffer)) {
    size_t next = 0;
    Chunks c = WalkChunks(buffer, n, h, "HttpChunkComplete", &next, [](size_t, size_t) {});
    if (c == Chunks::kComplete) return next;
    return c == Chunks::kInvalid ? n : 0;
  }
  size_t c = GetContentLength(buffer);
  // Avoids computing h + c, which would wrap for SIZE_MAX. With h = 60 and c = 10, n = 69 leaves
  // 59 and returns 0, while n = 70 returns 70.
  if (c > n || n - c < h) return 0;
  return h + c;
}

// Returns 1 for invalid framing too, so only *invalid tells a finished body from a broken one.
int HttpChunkComplete(const char* text, size_t n, int* invalid) {
  if (invalid) *invalid = 0;
  size_t h = GetHeaderEndOffset(text);
  if (h == 0) return 0;
  size_t next = 0;
  Chunks c = WalkChunks(text, n, h, "HttpChunkComplete", &next, [](size_t, size_t) {});
  if (c == Chunks::kInvalid && invalid) *invalid = 1;
  return c == Chunks::kIncomplete ? 0 : 1;
}

int HttpChunkStrip(char* text, size_t* n, int* invalid) {
  if (invalid) *invalid = 0;
  size_t h = GetHeaderEndOffset(text);
  if (h == 0) return 0;
  size_t out = h;  // where the next chunk's data goes
  size_t next = 0;
  Chunks c = WalkChunks(text, *n, h, "HttpChunkStrip", &next, [&](size_t data, size_t size) {
    // Data moves only towards the front, into bytes the walker has already passed, so the unread
    // chunks stay intact. memmove is needed because the ranges can overlap.
    std::memmove(text + out, text + data, size);
    out += size;
  });
  // Whatever was not consumed (more to come, or past invalid framing) stays.
  size_t rest = *n - next;
  // For "5\r\nhello\r\n0\r\n\r\n" nothing is left over, and *n drops from h + 15 to h + 5.
  std::memmove(text + out, text + next, rest);
  *n = out + rest;
  text[*n] = '\0';
  if (c == Chunks::kInvalid && invalid) *invalid = 1;
  return c == Chunks::kIncomplete ? 0 : 1;
}

void FormatRFC1123Date(const SystemTime& utc, char* out) {
  // An out-of-range day or month falls back to the first name instead of indexing past the table.
  const char* day = kDayNames[utc.dayOfWeek < 7 ? utc.dayOfWeek : 0];
  const char* month = kMonthNames[utc.month >= 1 && utc.month <= 12 ? utc.month - 1 : 0];
  std::snprintf(out, 64, "%s, %02u %s %u %02u:%02u:%02u GMT", day, utc.day, month, utc.year, utc.hour, utc.minute,
                utc.second);
}

void FormatRFC1123DateFromLocal(const SystemTime& local, char* out) {
  time_t t = LocalTimeToUnix(local);
  if (t == static_cast<time_t>(-1)) t = WallClockSeconds();
  struct tm g = {};
  gmtime_r(&t, &g);
  // The values follow the field order of SystemTime, with the weekday before the day. tm_year
  // counts from 1900 and tm_mon from 0, hence the additions.
  SystemTime u = {static_cast<unsigned>(g.tm_year + 1900), static_cast<unsigned>(g.tm_mon + 1),
                  static_cast<unsigned>(g.tm_wday),        static_cast<unsigned>(g.tm_mday),
                  static_cast<unsigned>(g.tm_hour),        static_cast<unsigned>(g.tm_min),
                  static_cast<unsigned>(g.tm_sec),         0};
  FormatRFC1123Date(u, out);
}

}  // namespace gw
