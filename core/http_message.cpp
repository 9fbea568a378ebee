// http_message: header blocks, chunked bodies, completeness and dates (see
// http_message.h).
#include "core/http_message.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "core/debug_log.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"

namespace core {
namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Start of the value of the first header named name within the complete
// header block, or null.
const char* FindHeaderInBlock(const char* text, const char* name) {
  size_t h = GetHeaderEndOffset(text);
  size_t len = std::strlen(name);
  if (h == 0 || len == 0) return nullptr;
  for (size_t line = 0; line < h;) {
    if (line + len <= h && strncasecmp(text + line, name, len) == 0) {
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

enum class Chunks { kIncomplete, kComplete, kInvalid };

void LogInvalidCharacter(const char* tag, const char* text, size_t n, size_t pos) {
  unsigned b[3];
  for (size_t i = 0; i < 3; ++i)
    b[i] = pos + i < n ? static_cast<unsigned char>(text[pos + i]) : 0u;
  WriteDebugLogF(tag, "Invalid character in chunked length field:  %02X %02X %02X", b[0], b[1], b[2]);
}

// Advances the chunked-body scan s over text[s.pos, n). For each chunk
// whose data and closing CR LF are present calls onChunk(dataOffset, size).
// On kIncomplete s is left where it stopped, so a later call with more bytes
// (the same bytes before n) goes on from there without reading any again.
template <typename OnChunk>
Chunks StepChunks(ChunkScan& s, const char* text, size_t n, const char* tag, OnChunk onChunk) {
  using Step = ChunkScan::Step;
  for (;;) {
    switch (s.step) {
      case Step::kSizeStart:
        s.chunkStart = s.pos;
        if (s.pos >= n) return Chunks::kIncomplete;
        if (!IsHexDigit(text[s.pos])) {
          LogInvalidCharacter(tag, text, n, s.pos);
          s.step = Step::kInvalid;
          return Chunks::kInvalid;
        }
        s.size = 0;
        s.overflow = false;
        s.step = Step::kSizeDigits;
        break;
      case Step::kSizeDigits:
        for (; s.pos < n && IsHexDigit(text[s.pos]); ++s.pos) {
          if (s.size > (SIZE_MAX >> 4)) s.overflow = true;
          s.size = (s.size << 4) | static_cast<unsigned>(HexDigitValue(text[s.pos]));
        }
        if (s.pos >= n) return Chunks::kIncomplete;
        s.step = Step::kSizeLine;
        break;
      case Step::kSizeLine: {  // extensions are skipped up to the line end
        const void* lf = std::memchr(text + s.pos, '\n', n - s.pos);
        if (!lf) {
          s.pos = n;
          return Chunks::kIncomplete;
        }
        s.pos = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
        if (s.overflow) {
          WriteDebugLog(tag, "Invalid length in chunked HTTP response");
          s.step = Step::kInvalid;
          return Chunks::kInvalid;
        }
        s.step = s.size == 0 ? Step::kTrailerStart : Step::kData;
        break;
      }
      case Step::kData:  // s.pos stays on the data until all of it and its CR LF are in
        if (s.size > n - s.pos || n - s.pos - s.size < 2) return Chunks::kIncomplete;
        if (text[s.pos + s.size] != '\r' || text[s.pos + s.size + 1] != '\n') {
          WriteDebugLog(tag, "Invalid length in chunked HTTP response");
          s.step = Step::kInvalid;
          return Chunks::kInvalid;
        }
        onChunk(s.pos, s.size);
        s.pos += s.size + 2;
        s.step = Step::kSizeStart;
        break;
      case Step::kTrailerStart:  // trailer lines, if any, then the empty line
        if (s.pos >= n) return Chunks::kIncomplete;
        if (text[s.pos] == '\n') {
          s.pos += 1;
          s.step = Step::kComplete;
          break;
        }
        if (text[s.pos] == '\r') {
          if (s.pos + 1 >= n) return Chunks::kIncomplete;
          if (text[s.pos + 1] == '\n') {
            s.pos += 2;
            s.step = Step::kComplete;
            break;
          }
        }
        s.step = Step::kTrailerLine;
        break;
      case Step::kTrailerLine: {
        const void* lf = std::memchr(text + s.pos, '\n', n - s.pos);
        if (!lf) {
          s.pos = n;
          return Chunks::kIncomplete;
        }
        s.pos = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
        s.step = Step::kTrailerStart;
        break;
      }
      case Step::kComplete:
        return Chunks::kComplete;
      case Step::kInvalid:
        return Chunks::kInvalid;
    }
  }
}

// The chunked body of text[start, n) in one pass. *next is the first byte
// not consumed: just after the body when complete, else the start of the
// chunk that is unfinished or invalid.
template <typename OnChunk>
Chunks WalkChunks(const char* text, size_t n, size_t start, const char* tag, size_t* next, OnChunk onChunk) {
  ChunkScan s;
  s.pos = start;
  Chunks c = StepChunks(s, text, n, tag, onChunk);
  *next = c == Chunks::kComplete ? s.pos : s.chunkStart;
  return c;
}

// Resumable search for the end of the header block in text[0, n), with the
// rules of GetHeaderEndOffset (which stops at the first NUL).
size_t StepHeaderEnd(RequestScan& s, const char* text, size_t n) {
  if (s.headerBlocked) return 0;
  for (size_t i = s.headerScan; i < n; ++i) {
    if (text[i] == '\0') {  // GetHeaderEndOffset never looks past it
      s.headerBlocked = true;
      return 0;
    }
    if (text[i] != '\n') continue;
    if (i + 1 >= n || (text[i + 1] == '\r' && i + 2 >= n)) {
      s.headerScan = i;  // decided when the next bytes come
      return 0;
    }
    if (text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
    if (text[i + 1] == '\n') return i + 2;
  }
  s.headerScan = n;
  return 0;
}

}  // namespace

size_t GetHeaderEndOffset(const char* text) {
  for (const char* p = std::strchr(text, '\n'); p; p = std::strchr(p + 1, '\n')) {
    if (p[1] == '\r' && p[2] == '\n') return static_cast<size_t>(p - text) + 3;
    if (p[1] == '\n') return static_cast<size_t>(p - text) + 2;
  }
  return 0;
}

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
  if (end - p < 5 || strncasecmp(p, "HTTP/", 5) != 0) return 0;
  while (p < end && static_cast<unsigned char>(*p) > 0x20) ++p;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int code = 0;
  for (; p < end && *p >= '0' && *p <= '9' && code < 100000; ++p) code = code * 10 + (*p - '0');
  return code;
}

size_t IsHTTPRequestComplete(char* buffer, size_t n) {
  RequestScan scan;
  return ScanHTTPRequest(scan, buffer, n);
}

size_t ScanHTTPRequest(RequestScan& scan, char* buffer, size_t n) {
  buffer[n] = '\0';
  if (scan.headerEnd == 0) {
    scan.headerEnd = StepHeaderEnd(scan, buffer, n);
    if (scan.headerEnd == 0) return 0;
    // The header block no longer changes: read what it says once.
    scan.chunked = IsChunkedMessage(buffer);
    if (scan.chunked)
      scan.chunks.pos = scan.headerEnd;
    else
      scan.contentLength = GetContentLength(buffer);
  }
  if (scan.chunked) {
    Chunks c = StepChunks(scan.chunks, buffer, n, "HttpChunkComplete", [](size_t, size_t) {});
    if (c == Chunks::kComplete) return scan.chunks.pos;
    return c == Chunks::kInvalid ? n : 0;
  }
  size_t h = scan.headerEnd, c = scan.contentLength;
  if (c > n || n - c < h) return 0;
  return h + c;
}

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
    std::memmove(text + out, text + data, size);
    out += size;
  });
  // Whatever was not consumed (more to come, or past invalid framing) stays.
  size_t rest = *n - next;
  std::memmove(text + out, text + next, rest);
  *n = out + rest;
  text[*n] = '\0';
  if (c == Chunks::kInvalid && invalid) *invalid = 1;
  return c == Chunks::kIncomplete ? 0 : 1;
}

void FormatRFC1123Date(const SystemTime& utc, char* out) {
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
  SystemTime u = {static_cast<unsigned>(g.tm_year + 1900), static_cast<unsigned>(g.tm_mon + 1),
                  static_cast<unsigned>(g.tm_wday),        static_cast<unsigned>(g.tm_mday),
                  static_cast<unsigned>(g.tm_hour),        static_cast<unsigned>(g.tm_min),
                  static_cast<unsigned>(g.tm_sec),         0};
  FormatRFC1123Date(u, out);
}

}  // namespace core
