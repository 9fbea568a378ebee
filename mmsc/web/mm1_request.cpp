// mm1_request: see mm1_request.h.
#include "mmsc/web/mm1_request.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/debug_log.h"
#include "core/mms_fields.h"
#include "mmsc/core/page_helpers.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {
namespace {

// Reads from a request what the MMS route needs before it acts: the path kind, credentials and
// options of the request line, the version and transaction id an answer carries, and address lists
// held in HTTP headers. ParseMMSRequestTarget moves one pointer along the target, past the host
// and then the path word; what is left is read for credentials and again for options. The
// functions share no state. The scans written here end at the first NUL or at headerLength, and
// the PDU lookups at the size passed.
bool Visible(char c) { return static_cast<unsigned char>(c) > 0x20; }

bool StartsNoCase(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && strncasecmp(p, word, n) == 0;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The options after '?': p at the first byte after it, end the target's end.
std::vector<std::string> DecodeOptions(const char* p, const char* end) {
  std::vector<std::string> out;
  // With the limit at 2048, a single option can hold 2046 bytes: 1 + 2046 + 1 = 2048. One byte
  // more and it is refused.
  size_t used = 1;  // the closing NUL
  std::string cur;
  // Closes the current option. False means it did not fit, and the caller then returns the list
  // without it or anything after it; an empty one is skipped with true, so "a&&b" gives two
  // options.
  auto finish = [&]() {
    if (cur.empty()) return true;
    if (used + cur.size() + 1 > kMMSOptionBytes) return false;
    used += cur.size() + 1;
    if (core::DebugLogWanted()) {
      // An option named like a password is shown without its value.
      std::string name = cur.substr(0, cur.find('='));
      bool secret = strcasestr(name.c_str(), "password") != nullptr;
      core::WriteDebugLogF("ThreadProcessConnection", "option: %s", secret ? (name + "=****").c_str() : cur.c_str());
    }
    out.push_back(std::move(cur));
    cur.clear();
    return true;
  };
  for (; p < end; ++p) {
    char c = *p;
    if (c == '?' || c == '&') {
      if (!finish()) return out;
      continue;
    }
    if (c == '%') {
      int hi = p + 1 < end ? Hex(p[1]) : -1;
      int lo = p + 2 < end ? Hex(p[2]) : -1;
      if (hi < 0 || lo < 0) continue;  // a lone '%' is dropped
      p += 2;
      // Separators were tested before the decoding, so "a%26b" stays one option, "a&b". "%41"
      // gives 4 * 16 + 1 = 65, an 'A'.
      c = static_cast<char>(hi * 16 + lo);
      if (c == 0) continue;
    }
    // The cap bounds memory only. An option that reaches it is already too long for finish(), so
    // it is refused there and not stored cut short.
    if (cur.size() < kMMSOptionBytes) cur.push_back(c);
  }
  finish();
  return out;
}

}  // namespace

MMSRequestTarget ParseMMSRequestTarget(const char* request, size_t headerLength, bool eaifOnly) {
  MMSRequestTarget t;
  const char* p = request;
  const char* end = request + strnlen(request, headerLength);
  while (p < end && Visible(*p)) ++p;  // the method
  while (p < end && *p == ' ') ++p;
  const char* targetEnd = p;
  while (targetEnd < end && Visible(*targetEnd)) ++targetEnd;
  if (StartsNoCase(p, targetEnd, "http://")) {
    p += 7;
    while (p < targetEnd && *p != '/') ++p;
  }
  if (p < end && *p == '/') ++p;
  // The path words may be followed by the blank before the protocol.
  if (!eaifOnly && (StartsNoCase(p, end, "mm1/") || StartsNoCase(p, end, "mm1 "))) {
    t.path = MMSPathKind::kMM1;
    p += 4;
  } else if (StartsNoCase(p, end, "eaif/") || StartsNoCase(p, end, "eaif ")) {
    t.path = MMSPathKind::kEAIF;
    p += 5;
  }
  // Matching "mm1 " takes the blank after the target as well, which leaves p one past targetEnd.
  // Without this step the length given to memchr below would be negative and wrap to a huge size.
  if (p > targetEnd) p = targetEnd;
  char user[256] = {};
  char password[256] = {};
  GetBasicAuthCredentials(request, user, sizeof user, password, sizeof password);
  if (user[0]) {
    // The same bounds as the target form: the request state keeps no more.
    t.user.assign(user, strnlen(user, kMMSUserNameMax));
    t.password.assign(password, strnlen(password, kMMSPasswordMax));
  } else {
    // For "/mm1/bob=pw?X=1" the user is "bob", the password "pw" and the option "X=1". A user name
    // cut at its limit leaves u in the middle of the name, so no '=' is seen and the password
    // stays empty.
    const char* u = p;
    while (u < targetEnd && *u != '=' && *u != '?' && Visible(*u) && t.user.size() < kMMSUserNameMax)
      t.user.push_back(*u++);
    if (u < targetEnd && *u == '=') {
      ++u;
      while (u < targetEnd && *u != '/' && *u != '=' && *u != '?' && t.password.size() < kMMSPasswordMax)
        t.password.push_back(*u++);
    }
  }
  const char* q = static_cast<const char*>(std::memchr(p, '?', targetEnd - p));
  if (q) t.options = DecodeOptions(q + 1, targetEnd);
  return t;
}

uint8_t TargetMMSVersion(const uint8_t* pdu, size_t size, int defaultVersion) {
  auto field = core::FindMMSHeaderField(pdu, size, core::kMMSFieldVersion, size);
  // A field of fewer than two bytes has no value octet and counts as absent.
  if (!field || field->size() < 2) return defaultVersion >= 0x90 && defaultVersion <= 0x93 ? defaultVersion : 0x90;
  uint8_t v = (*field)[1];
  return v < 0x90 ? 0x90 : v > 0x93 ? 0x93 : v;
}

std::vector<uint8_t> TransactionIdField(const uint8_t* pdu, size_t size) {
  auto field = core::FindMMSHeaderField(pdu, size, core::kMMSFieldTransactionId, size);
  // A NUL as first value octet is an empty text and is accepted: the result is then the field code
  // and one NUL.
  if (field && field->size() >= 2 && ((*field)[1] == 0 || ((*field)[1] >= 0x20 && (*field)[1] < 0x80))) {
    std::vector<uint8_t> out = std::move(*field);
    // The text up to its NUL (a value running to the end has none).
    auto nul = std::find(out.begin() + 1, out.end(), 0);
    out.erase(nul, out.end());
    // One byte is kept free for the NUL, so the field code, text and NUL together stay within the
    // maximum.
    if (out.size() > kMMSTransactionIdMax - 1) out.resize(kMMSTransactionIdMax - 1);
    out.push_back(0);
    return out;
  }
  return {core::kMMSFieldTransactionId, 'n', 'i', 'l', 0};
}

size_t ParseHeaderValueToArray(const char* request, size_t headerLength, std::string_view name,
                               std::string_view prefix, std::vector<std::string>& list, size_t maximum) {
  size_t added = 0;
  std::string_view head(request, strnlen(request, headerLength));
  if (name.empty()) return 0;
  size_t pos = 0;
  while (pos + name.size() <= head.size()) {
    if (strncasecmp(head.data() + pos, name.data(), name.size()) != 0) {
      ++pos;
      continue;
    }
    size_t i = pos + name.size();
    // Items until the value ends (a line break not followed by a blank).
    while (i < head.size()) {
      char c = head[i];
      if (c == '\r' || c == '\n') {
        // One CRLF before a blank or tab folds the value onto the next line (j - i is 2). The
        // empty line that ends the headers is four bytes and stops it.
        size_t j = i;
        while (j < head.size() && (head[j] == '\r' || head[j] == '\n')) ++j;
        if (j < head.size() && (head[j] == ' ' || head[j] == '\t') && j - i <= 2) {
          i = j;
          continue;
        }
        break;
      }
      if (c == ' ' || c == '\t' || c == ',') {
        ++i;
        continue;
      }
      std::string item;
      while (i < head.size() && static_cast<unsigned char>(head[i]) > 0x20 && head[i] != ',' && head[i] != ';') {
        // Characters over the limit are still consumed, so the tail of a long item does not turn
        // into an item of its own.
        if (item.size() < kHeaderItemMax) item.push_back(head[i]);
        ++i;
      }
      if (i < head.size() && head[i] == ';') {  // parameters: skipped to the next comma or line end
        while (i < head.size() && head[i] != ',' && head[i] != '\r' && head[i] != '\n') ++i;
      }
      // Once the list is full the scan runs on but adds nothing, and the result counts only what
      // this call appended.
      if (!item.empty() && list.size() < maximum) {
        if (core::DebugLogWanted()) core::WriteDebugLogF("ParseHeaderValueToArray", "%s", item.c_str());
        list.push_back(std::string(prefix) + item);
        ++added;
      }
      // The item loop stops at such a byte and no branch above skips it, so without this step the
      // outer loop would never advance.
      if (i < head.size() && static_cast<unsigned char>(head[i]) < 0x20 && head[i] != '\r' && head[i] != '\n' &&
          head[i] != '\t')
        ++i;  // another control byte inside a value
    }
    // The search resumes where the value ended, so a repeated header adds to the same list.
    pos = i > pos ? i : pos + 1;
  }
  return added;
}

bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace mmsc
