// request_params: parameter and header lookups in a raw request (see
// request_params.h).
#include "core/request_params.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/http_message.h"
#include "core/util/base64.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"

namespace core {
namespace {

constexpr const char* kLineBoundary = "/\\?&";
constexpr const char* kBodyBoundary = "?&";
constexpr size_t kMaxHeaderText = 100;

struct Zone {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* boundary = nullptr;  // characters allowed before a name
  bool valueEndsAtBlank = false;
  bool plusIsBlank = true;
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
  if (!body) return z;
  z.begin = body;
  z.end = body + std::strlen(body);
  z.boundary = kBodyBoundary;
  z.valueEndsAtBlank = valueEndsAtBlank;
  return z;
}

// Whether a name may begin just after c in zone z.
bool IsBoundary(const Zone& z, char c) {
  // Every zone's boundary characters are among these four.
  if (c != '?' && c != '&' && c != '/' && c != '\\') return false;
  return std::strchr(z.boundary, c) != nullptr;
}

// Next case-insensitive occurrence of word in [from, z.end) that stands at
// a boundary of the zone; null when none.
const char* NextAtBoundary(const Zone& z, const char* from, const std::string& word) {
  if (!z.begin || word.empty()) return nullptr;
  // The boundary test first: it passes at few places, the comparison is dearer.
  for (const char* p = from; p && static_cast<size_t>(z.end - p) >= word.size(); ++p) {
    if (p != z.begin && !IsBoundary(z, p[-1])) continue;
    if (strncasecmp(p, word.c_str(), word.size()) == 0) return p;
  }
  return nullptr;
}

// The n-th (from 1) occurrence across the zones in order; sets which zone.
const char* NthOccurrence(const Zone* zones, int zoneCount, const std::string& word, int n, const Zone** in) {
  if (n < 1) n = 1;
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

// Copies the decoded value that starts at p into value; with exact, also
// the decoded value as it is (cut to size - 1 only) into *exact.
void CopyValue(const Zone& z, const char* p, char* value, size_t size, std::string* exact = nullptr) {
  const char* e = p;
  while (e < z.end && *e != '?' && *e != '&' && !(z.valueEndsAtBlank && *e == ' ')) ++e;
  std::string decoded = UrlDecode(std::string_view(p, static_cast<size_t>(e - p)), z.plusIsBlank);
  if (decoded.size() > size - 1) decoded.resize(size - 1);
  if (exact) *exact = decoded;
  std::memcpy(value, decoded.data(), decoded.size());
  value[decoded.size()] = '\0';
  TrimTrailingWhitespace(value);
}

int LookUp(const Zone* zones, int zoneCount, const char* name, int n, char* value, size_t size,
           std::string* exact = nullptr) {
  if (size == 0) return 0;
  value[0] = '\0';
  if (!name || !*name) return 0;
  std::string word = std::string(name) + "=";
  const Zone* in = nullptr;
  const char* at = NthOccurrence(zones, zoneCount, word, n, &in);
  if (!at) return 0;
  CopyValue(*in, at + word.size(), value, size, exact);
  return 1;
}

// ---- the parameter table of a RequestParamScope ----------------------------

// A place where a name may begin: the start of a zone or just after one of
// its boundary characters. keyLength runs to the first '=' after it in the
// zone (hasEquals), else to the zone's end.
struct Candidate {
  uint32_t offset;
  uint32_t keyLength;
  uint8_t zone;
  bool hasEquals;
};

// More places than this (a body of many '&') and the lookups scan instead.
constexpr size_t kMaxCandidates = 4096;

struct ParamTable {
  char* request = nullptr;
  bool built = false;
  bool usable = false;
  Zone zones[2];  // request line, body (values not ended by blanks)
  std::vector<Candidate> candidates;
};

thread_local ParamTable* t_table = nullptr;

bool AddCandidates(ParamTable& t, uint8_t zi) {
  const Zone& z = t.zones[zi];
  if (!z.begin) return true;
  size_t pending = t.candidates.size();  // first candidate still without its '='
  for (const char* p = z.begin; p < z.end; ++p) {
    if (p == z.begin || IsBoundary(z, p[-1])) {
      if (t.candidates.size() >= kMaxCandidates) return false;
      t.candidates.push_back({static_cast<uint32_t>(p - t.request), 0, zi, false});
    }
    if (*p == '=') {
      for (; pending < t.candidates.size(); ++pending) {
        Candidate& c = t.candidates[pending];
        c.keyLength = static_cast<uint32_t>(p - t.request) - c.offset;
        c.hasEquals = true;
      }
    }
  }
  for (; pending < t.candidates.size(); ++pending) {
    Candidate& c = t.candidates[pending];
    c.keyLength = static_cast<uint32_t>(z.end - t.request) - c.offset;
  }
  return true;
}

// The table for request when a scope names it; null when the lookup scans.
const ParamTable* TableFor(const char* request) {
  ParamTable* t = t_table;
  if (!t || !request || t->request != request) return nullptr;
  if (!t->built) {
    t->built = true;
    t->zones[0] = RequestLine(t->request);
    t->zones[1] = Body(t->request, false);
    size_t extent = static_cast<size_t>((t->zones[1].begin ? t->zones[1].end : t->zones[0].end) - t->request);
    t->usable = extent < UINT32_MAX && AddCandidates(*t, 0) && AddCandidates(*t, 1);
    if (!t->usable) t->candidates.clear();
  }
  return t->usable ? t : nullptr;
}

// LookUp through the table, over the zones from firstZone on; -1 when the
// table cannot answer (a name holding '=').
int TableLookUp(const ParamTable& t, uint8_t firstZone, bool bodyValueEndsAtBlank, const char* name, int n, char* value,
                size_t size, std::string* exact = nullptr, bool bodyPlusIsBlank = true) {
  if (size == 0) return 0;
  value[0] = '\0';
  if (!name || !*name) return 0;
  if (std::strchr(name, '=')) return -1;
  size_t length = std::strlen(name);
  if (n < 1) n = 1;
  for (const Candidate& c : t.candidates) {
    if (c.zone < firstZone || !c.hasEquals || c.keyLength != length) continue;
    const char* p = t.request + c.offset;
    if (strncasecmp(p, name, length) != 0 || --n != 0) continue;
    Zone z = t.zones[c.zone];
    if (c.zone == 1) {
      z.valueEndsAtBlank = bodyValueEndsAtBlank;
      z.plusIsBlank = bodyPlusIsBlank;
    }
    CopyValue(z, p + length + 1, value, size, exact);
    return 1;
  }
  return 0;
}

// The n-th place where prefix begins, with its zone; null when none.
const char* TableFindPrefix(const ParamTable& t, const char* prefix, int n, const Zone** in) {
  size_t length = std::strlen(prefix);
  if (n < 1) n = 1;
  for (const Candidate& c : t.candidates) {
    const Zone& z = t.zones[c.zone];
    const char* p = t.request + c.offset;
    if (static_cast<size_t>(z.end - p) < length || strncasecmp(p, prefix, length) != 0 || --n != 0) continue;
    *in = &z;
    return p;
  }
  return nullptr;
}

void CopyCut(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

RequestParamScope::RequestParamScope(char* request) {
  if (t_table) return;
  t_table = new ParamTable;
  t_table->request = request;
  owner_ = true;
}

RequestParamScope::~RequestParamScope() {
  if (!owner_) return;
  delete t_table;
  t_table = nullptr;
}

void RequestParamScope::Forget() {
  if (!t_table) return;
  t_table->request = nullptr;
  t_table->candidates.clear();
}

int GetRequestParameter(char* request, const char* name, char* value, size_t size) {
  return GetRequestParameterN(request, name, 1, value, size);
}

namespace {

int LookUpParameter(char* request, const char* name, int n, char* value, size_t size, std::string* exact,
                    bool bodyPlusIsBlank = true) {
  if (const ParamTable* t = TableFor(request)) {
    int r = TableLookUp(*t, 0, false, name, n, value, size, exact, bodyPlusIsBlank);
    if (r >= 0) return r;
  }
  Zone zones[2] = {RequestLine(request), Body(request, false)};
  zones[1].plusIsBlank = bodyPlusIsBlank;
  return LookUp(zones, 2, name, n, value, size, exact);
}

}  // namespace

int GetRequestParameterN(char* request, const char* name, int n, char* value, size_t size) {
  return LookUpParameter(request, name, n, value, size, nullptr);
}

int GetRequestParameterPlusKept(char* request, const char* name, char* value, size_t size) {
  return LookUpParameter(request, name, 1, value, size, nullptr, false);
}

int GetRequestParameterExact(char* request, const char* name, std::string& value, size_t max) {
  value.clear();
  std::string cut(max + 1, '\0');
  return LookUpParameter(request, name, 1, cut.data(), cut.size(), &value);
}

int GetRequestParameterName(char* request, const char* prefix, int n, char* name, size_t size) {
  if (size == 0) return 0;
  name[0] = '\0';
  if (!prefix || !*prefix) return 0;
  const Zone* in = nullptr;
  const char* at = nullptr;
  Zone zones[2];
  if (const ParamTable* t = TableFor(request)) {
    at = TableFindPrefix(*t, prefix, n, &in);
  } else {
    zones[0] = RequestLine(request);
    zones[1] = Body(request, false);
    at = NthOccurrence(zones, 2, prefix, n, &in);
  }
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
  if (const ParamTable* t = TableFor(request)) {
    int r = TableLookUp(*t, 1, true, name, n, value, size);
    if (r >= 0) return r && value[0] != '\0' ? 1 : 0;
  }
  Zone body = Body(request, true);
  return LookUp(&body, 1, name, n, value, size) && value[0] != '\0' ? 1 : 0;
}

const char* FindHeaderAtLineStart(const char* text, const char* name) {
  size_t len = name ? std::strlen(name) : 0;
  if (!text || len == 0) return nullptr;
  for (const char* p = text; *p; ++p) {
    if ((p == text || static_cast<unsigned char>(p[-1]) < 0x20) && strncasecmp(p, name, len) == 0) return p + len;
  }
  return nullptr;
}

void GetBasicAuthCredentials(const char* request, char* user, size_t userSize, char* password,
                             size_t passwordSize, size_t maxEncoded) {
  CopyCut("", user, userSize);
  CopyCut("", password, passwordSize);
  char value[512];
  if (!GetHeaderValue(request, "Authorization:", value, sizeof value)) return;
  if (!StartsWithNoCase(value, "Basic")) return;
  const char* p = SkipBlanks(value + 5);
  std::string encoded(p, std::min(std::strlen(p), maxEncoded));
  std::string decoded = Base64DecodeString(encoded.c_str());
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
  buf[std::strcspn(buf, " ")] = '\0';
  CopyCut(buf, value, size);
}

}  // namespace core
