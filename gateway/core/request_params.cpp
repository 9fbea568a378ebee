// request_params: parameter and header lookups in a raw request (see
// request_params.h).
#include "gateway/core/request_params.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "gateway/core/util/base64.h"
#include "gateway/core/http_message.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/text_escape.h"

namespace gw {
namespace {

// Finds parameters and headers straight in the raw, NUL-terminated request text, without building
// a parsed copy. A Zone marks one stretch to search, the request line or the body, and says which
// characters may stand before a name. The parameter getters pass their zones to LookUp, which uses
// NthOccurrence to find the match and CopyValue to decode, cut and terminate it. Occurrences are
// counted through the request line first and then on into the body. The header getters use no
// zones and copy through fixed local buffers, so their results have a length limit besides the
// caller's size.
constexpr const char* kLineBoundary = "/\\?&";
constexpr const char* kBodyBoundary = "?&";
constexpr size_t kMaxBasicText = 250;
constexpr size_t kMaxHeaderText = 100;

struct Zone {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* boundary = nullptr;  // characters allowed before a name
  bool valueEndsAtBlank = false;
};

Zone RequestLine(const char* request) {
  Zone z;
  z.begin = request;
  z.end = request;
  while (static_cast<unsigned char>(*z.end) >= 0x20) ++z.end;
  z.boundary = kLineBoundary;
  z.valueEndsAtBlank = true;
  return z;
}

Zone Body(char* request, bool valueEndsAtBlank) {
  Zone z;
  const char* body = FindBodyStart(request);
  // A request without a body leaves the zone null, and NextAtBoundary finds nothing in it.
  if (!body) return z;
  z.begin = body;
  // The body ends at its first NUL, whatever length the request declared.
  z.end = body + std::strlen(body);
  z.boundary = kBodyBoundary;
  z.valueEndsAtBlank = valueEndsAtBlank;
  return z;
}

// Next case-insensitive occurrence of word in [from, z.end) that stands at
// a boundary of the zone; null when none.
const char* NextAtBoundary(const Zone& z, const char* from, const std::string& word) {
  // An empty word would match at every boundary, so it counts as not found.
  if (!z.begin || word.empty()) return nullptr;
  // The boundary test first: it passes at few places, the comparison is dearer.
  for (const char* p = from; p && static_cast<size_t>(z.end - p) >= word.size(); ++p) {
    if (p != z.begin) {
      char before = p[-1];
      // Every zone's boundary characters are among these four.
      if (before != '?' && before != '&' && before != '/' && before != '\\') continue;
      if (std::strchr(z.boundary, before) == nullptr) continue;
    }
    if (strncasecmp(p, word.c_str(), word.size()) == 0) return p;
  }
  return nullptr;
}

// The n-th (from 1) occurrence across the zones in order; sets which zone.
const char* NthOccurrence(const Zone* zones, int zoneCount, const std::string& word, int n, const Zone** in) {
  if (n < 1) n = 1;
  // The count n carries over between zones: with two matches in the request line, n = 3 gives the
  // first match in the body.
  for (int i = 0; i < zoneCount; ++i) {
    for (const char* p = NextAtBoundary(zones[i], zones[i].begin, word); p;
         p = NextAtBoundary(zones[i], p + 1, word)) {
      if (--n == 0) {
        *in = &zones[i];
        return p;
      }
    }
  }
  return nullptr;
}

// Copies the decoded value that starts at p into value.
void CopyValue(const Zone& z, const char* p, char* value, size_t size) {
  const char* e = p;
  while (e < z.end && *e != '?' && *e != '&' && !(z.valueEndsAtBlank && *e == ' ')) ++e;
  std::string decoded = UrlDecode(std::string_view(p, static_cast<size_t>(e - p)));
  // The cut comes after decoding, so an escape such as %41 takes one byte of the room. LookUp has
  // already ruled out size 0, which would wrap here.
  if (decoded.size() > size - 1) decoded.resize(size - 1);
  std::memcpy(value, decoded.data(), decoded.size());
  value[decoded.size()] = '\0';
  TrimTrailingWhitespace(value);
}

// Returns 1 for a parameter that is present even if its value is empty; value is an empty string
// whenever nothing is found and size is not 0.
int LookUp(const Zone* zones, int zoneCount, const char* name, int n, char* value, size_t size) {
  if (size == 0) return 0;
  value[0] = '\0';
  if (!name || !*name) return 0;
  // With "=" in the search word, the name "to" does not match "topic=1".
  std::string word = std::string(name) + "=";
  const Zone* in = nullptr;
  const char* at = NthOccurrence(zones, zoneCount, word, n, &in);
  if (!at) return 0;
  CopyValue(*in, at + word.size(), value, size);
  return 1;
}

// A null out or a size of 0 is skipped, so a caller can leave out a result it does not want.
void CopyCut(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

int GetRequestParameter(char* request, const char* name, char* value, size_t size) {
  Zone zones[2] = {RequestLine(request), Body(request, false)};
  return LookUp(zones, 2, name, 1, value, size);
}

int GetRequestParameterN(char* request, const char* name, int n, char* value, size_t size) {
  Zone zones[2] = {RequestLine(request), Body(request, false)};
  return LookUp(zones, 2, name, n, value, size);
}

// The prefix is searched without "=", and the name is copied from its start up to the "=". In
// "/?File1=a&File2=b" the prefix "File" with n = 2 gives "File2".
int GetRequestParameterName(char* request, const char* prefix, int n, char* name, size_t size) {
  if (size == 0) return 0;
  name[0] = '\0';
  if (!prefix || !*prefix) return 0;
  Zone zones[2] = {RequestLine(request), Body(request, false)};
  const Zone* in = nullptr;
  const char* at = NthOccurrence(zones, 2, prefix, n, &in);
  if (!at) return 0;
  size_t i = 0;
  for (; i + 1 < size && at + i < in->end; ++i) {
    char c = at[i];
    if (c == '=' || c == '?' || c == '&' || static_cast<unsigned char>(c) <= 0x20) break;
    name[i] = c;
  }
  name[i] = '\0';
  return i > 0 ? 1 : 0;
}

int ParsePostValue(char* request, const char* name, char* value, size_t size) {
  return ParsePostValueMulti(request, name, 1, value, size);
}

int ParsePostValueMulti(char* request, const char* name, int n, char* value, size_t size) {
  Zone body = Body(request, true);
  // Unlike the other lookups, a field that is present but empty returns 0 here.
  return LookUp(&body, 1, name, n, value, size) && value[0] != '\0' ? 1 : 0;
}

// Returns the position right after the name, or null. A line start is the start of the text or any
// place after a control character, so CR LF and a bare LF both count.
const char* FindHeaderAtLineStart(const char* text, const char* name) {
  size_t len = name ? std::strlen(name) : 0;
  if (!text || len == 0) return nullptr;
  for (const char* p = text; *p; ++p) {
    if ((p == text || static_cast<unsigned char>(p[-1]) < 0x20) && strncasecmp(p, name, len) == 0) return p + len;
  }
  return nullptr;
}

void GetBasicAuthCredentials(const char* request, char* user, size_t userSize, char* password,
                             size_t passwordSize) {
  // Both results are emptied first, so each early return below leaves empty strings and not old
  // contents.
  CopyCut("", user, userSize);
  CopyCut("", password, passwordSize);
  char value[512];
  if (!GetHeaderValue(request, "Authorization:", value, sizeof value)) return;
  if (!StartsWithNoCase(value, "Basic")) return;
  const char* p = SkipBlanks(value + 5);
  std::string encoded(p, std::strlen(p) < kMaxBasicText ? std::strlen(p) : kMaxBasicText);
  std::string decoded = Base64DecodeString(encoded.c_str());
  // The split is at the first colon, so a password may hold colons: "a:b:c" gives user "a" and
  // password "b:c". Without a colon the whole text is the user.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    CopyCut(decoded, user, userSize);
  } else {
    CopyCut(decoded.substr(0, colon), user, userSize);
    CopyCut(decoded.substr(colon + 1), password, passwordSize);
  }
}

void GetUserAgentHeader(const char* request, char* value, size_t size) {
  char buf[kMaxHeaderText + 1];
  GetHeaderValue(request, "User-agent:", buf, sizeof buf);
  CopyCut(buf, value, size);
}

void GetHostHeader(const char* request, char* value, size_t size) {
  char buf[kMaxHeaderText + 1];
  GetHeaderValue(request, "Host:", buf, sizeof buf);
  // The host ends at the first space; strcspn gives the full length when there is none, which only
  // rewrites the NUL.
  buf[std::strcspn(buf, " ")] = '\0';
  CopyCut(buf, value, size);
}

}  // namespace gw
