/*
 * Finds the profile file of a handset and reads its limits and accepted types. FindDeviceProfile
 * takes the profile URL or else the user agent from the request headers and turns it into a path
 * in the UAPROF folder, where UAPROF.INI maps fetched URLs to files and UAMAP.INI maps user
 * agents. The Read functions then work on the profile's text, which the caller passes in. They use
 * no XML parser: FieldText searches for the field name followed by '>'. A missing field gives a
 * neutral value, such as zeros, colour or no entries, and not an error.
 */
#include "mmsc/adapt/device_profile.h"

#include <cstdio>

#include "core/debug_log.h"
#include "core/fetch_policy.h"
#include "core/http_client.h"
#include "core/queue_create.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "mmsc/store/store_record.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {
namespace {

constexpr size_t kHeaderValueMax = 250;
constexpr size_t kAcceptItemMax = 500;
constexpr size_t kListItemMax = 2047;
constexpr int kProfileFetchSeconds = 120;

bool Blank(char c) { return c == ' ' || c == '\t'; }
// Takes in CR and LF as well as blanks, so a scan that stops on it cannot run past the line.
bool AtOrBelowBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool Control(char c) { return static_cast<unsigned char>(c) < ' '; }
char Lower(char c) { return core::ToLowerChar(c); }

size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0) {
  if (what.empty() || what.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && Lower(text[i + k]) == Lower(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

// The value of the first header line named one of names (any case).
std::string_view HeaderLineValue(std::string_view block, std::initializer_list<std::string_view> names) {
  // The order of lines in the block decides, not the order of names. The result points into block
  // and may still end in CR, which the callers cut off as a control character.
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\n', start);
    std::string_view line = block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      for (std::string_view n : names)
        if (core::EqualNoCase(name, n)) {
          std::string_view v = line.substr(colon + 1);
          while (!v.empty() && Blank(v.front())) v.remove_prefix(1);
          return v;
        }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

std::string ProfileFolder() {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  std::string folder = osf::WithSlash(dir) + "UAPROF/";
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  return folder;
}

// A recorded file name that names a file of the folder itself.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// An empty result means the entry cannot be used; the lookups then go on as if it were not there.
std::string ExistingProfile(const std::string& folder, const std::string& name) {
  if (!IsPlainName(name)) return {};
  std::string path = folder + name;
  return osf::FileExists(path) ? path : std::string();
}

// Skips blanks, then reads a decimal number (held at max).
uint32_t Number(std::string_view t, size_t& i, uint32_t max) {
  // Reading starts exactly at i, so callers step over blanks first, and i ends on the first
  // character that is no digit. Clamping at each digit keeps the product from overflowing: with
  // max 65535, 70000 gives 65535 and all five digits are consumed.
  uint64_t n = 0;
  bool any = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(t[i] - '0'), max);
    ++i;
    any = true;
  }
  return any ? static_cast<uint32_t>(n) : 0;
}

// Where the field's text begins (after "name>"), npos when absent.
size_t FieldText(std::string_view profile, std::string_view field) {
  // The '>' makes this match the end of an opening tag, with or without a namespace prefix: for
  // prf:ScreenSize the result is the index just after its '>'. A tag with attributes after the
  // name is not found, nor is a longer name such as CcppAccept-Charset when CcppAccept is asked
  // for.
  std::string key = std::string(field) + ">";
  size_t at = FindNoCase(profile, key);
  return at == std::string_view::npos ? at : at + key.size();
}

std::string FetchProfile(const std::string& url) {
  char proxy[256] = {};
  MMSCIniGetProfileString("MMSC", "UAProfProxy", "", proxy, sizeof proxy);
  // Without a proxy this host fetches a URL a handset chose: only to
  // public addresses. Through the operator's proxy, the proxy decides.
  core::FetchPolicy policy = core::FetchPolicyFor("");
  char* response = nullptr;
  size_t headerLength = 0, bodyLength = 0;
  std::string error;
  int ok = core::RetrieveURL(url.c_str(), proxy[0] ? proxy : nullptr, &response, nullptr, &headerLength, &bodyLength, 0,
                             0, nullptr, kProfileFetchSeconds, &error, proxy[0] ? nullptr : &policy);
  std::string body;
  if (ok && response) {
    // The buffer holds the headers first, so the body starts at headerLength. An empty or
    // oversized body is refused, which the caller sees as an empty string.
    if (bodyLength > 0 && bodyLength <= kMaxProfileSize)
      body.assign(response + headerLength, bodyLength);
    else
      core::WriteDebugLogF("GetLocalUaProfFile", "Profile %s: %zu bytes refused", url.c_str(), bodyLength);
  } else {
    core::WriteDebugLogF("GetLocalUaProfFile", "Profile %s not fetched: %s", url.c_str(), error.c_str());
  }
  // Tests response and not ok, so a buffer left by a failed call is freed too.
  if (response) core::GWfree(response);
  return body;
}

}  // namespace

std::string GetUAProfURL(std::string_view headerBlock) {
  std::string_view v = HeaderLineValue(headerBlock, {"x-wap-profile", "wap-profile", "profile"});
  std::string out;
  // A quoted value ends at its closing quote and may contain blanks; without a closing quote it
  // runs on to the first control character. An unquoted value ends at the first blank or control
  // character.
  if (!v.empty() && v.front() == '"') {
    size_t end = v.find('"', 1);
    out = std::string(v.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    size_t bad = 0;
    while (bad < out.size() && !Control(out[bad])) ++bad;
    out.resize(bad);
  } else {
    size_t n = 0;
    while (n < v.size() && !AtOrBelowBlank(v[n])) ++n;
    out = std::string(v.substr(0, n));
  }
  if (out.size() > kHeaderValueMax) out.resize(kHeaderValueMax);
  // StripQuotes edits the characters in place, so the string's length has to be set again from the
  // terminator.
  core::StripQuotes(out.data());
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string GetUserAgentHeader(std::string_view headerBlock) {
  std::string_view v = HeaderLineValue(headerBlock, {"user-agent"});
  // Blanks belong to the value here; only a control character, such as the CR at the line end, or
  // the length cap ends it.
  size_t n = 0;
  while (n < v.size() && n < kHeaderValueMax && !Control(v[n])) ++n;
  return std::string(v.substr(0, n));
}

std::string FindDeviceProfile(std::string_view headerBlock) {
  std::string url = GetUAProfURL(headerBlock);
  // The user agent map is consulted only when the header gives no http URL. If such a URL cannot
  // be fetched, the result is empty and the map is not tried.
  std::string path = core::StartsWithNoCase(url.c_str(), "http://")
                         ? GetLocalUaProfFile(url)
                         : GetUAMapProfileFile(GetUserAgentHeader(headerBlock));
  if (!path.empty() && !osf::FileExists(path)) path.clear();
  return path;
}

std::string GetLocalUaProfFile(const std::string& url) {
  core::WriteDebugLogF("GetLocalUaProfFile", "Profile: %s", url.c_str());
  std::string folder = ProfileFolder();
  std::string index = folder + "UAPROF.INI";
  std::string key = EscapeINIKey(url), name;
  // An index entry whose file has disappeared is passed over, so the profile is fetched again and
  // the entry rewritten.
  if (ini::GetString(index, "LocalProfile", key, name)) {
    std::string path = ExistingProfile(folder, name);
    if (!path.empty()) return path;
  }
  if (!core::StartsWithNoCase(url.c_str(), "http://")) return {};
  std::string body = FetchProfile(url);
  if (body.empty()) return {};
  osf::File file;
  std::string path;
  if (!core::CreateRandomNamedFile(file, path, folder, "xml")) return {};
  // A short write removes the file again, so that the index never gets an entry for an incomplete
  // profile.
  if (file.Write(body.data(), body.size()) != static_cast<long>(body.size())) {
    file.Close();
    osf::RemoveFile(path);
    return {};
  }
  file.Close();
  // Recorded only after the file is written and closed. The name goes in without the folder,
  // because ExistingProfile refuses names with a separator.
  ini::WriteString(index, "LocalProfile", key, path.substr(folder.size()).c_str());
  return path;
}

std::string GetUAMapProfileFile(const std::string& userAgent) {
  std::string folder = ProfileFolder();
  auto entries = ini::GetSection(folder + "UAMAP.INI", "UAMap");
  // First pass: a key fits when it occurs anywhere in the user agent, so Foo fits FooPhone/1.0.
  // The first fitting entry whose file exists wins, so more specific keys must stand earlier in
  // the section.
  for (const auto& [key, value] : entries) {
    if (key.empty() || key.front() == '*' || FindNoCase(userAgent, key) == std::string_view::npos) continue;
    std::string path = ExistingProfile(folder, value);
    if (!path.empty()) return path;
  }
  // Second pass: keys beginning with '*' serve as defaults, and only after every named key has
  // failed.
  for (const auto& [key, value] : entries) {
    if (key.empty() || key.front() != '*') continue;
    std::string path = ExistingProfile(folder, value);
    if (!path.empty()) return path;
  }
  return {};
}

// Appends to list, so max also counts the entries already in it. From Accept: image/jpeg;q=0.5,
// image/gif it takes image/jpeg and image/gif; the parameters are skipped.
void ParseAcceptHeaderToArray(std::string_view block, std::vector<std::string>& list, size_t max) {
  size_t at = 0;
  while ((at = FindNoCase(block, "Accept:", at)) != std::string_view::npos) {
    // Only a header named Accept: at a line start.
    bool lineStart = at == 0 || block[at - 1] == '\n' || block[at - 1] == '\r';
    size_t i = at + 7;
    // Moving past the name before the test lets the search go on when this was the tail of another
    // header, such as X-Accept:.
    at = i;
    if (!lineStart) continue;
    for (;;) {
      while (i < block.size() && AtOrBelowBlank(block[i]) && block[i] != '\r' && block[i] != '\n') ++i;
      std::string type;
      while (i < block.size() && !AtOrBelowBlank(block[i]) && block[i] != ',' && block[i] != ';') {
        // An overlong type is cut, but the rest of it is still consumed so that it is not read as
        // another entry.
        if (type.size() < kAcceptItemMax) type += block[i];
        ++i;
      }
      if (!type.empty() && list.size() < max) list.push_back(type);
      while (i < block.size() && block[i] != ',' && !Control(block[i])) ++i;  // parameters
      if (i < block.size() && block[i] == ',') {
        ++i;
        continue;
      }
      // A line end: a folded line (beginning with a blank) goes on.
      if (i < block.size() && block[i] == '\r') ++i;
      if (i < block.size() && block[i] == '\n') ++i;
      if (i < block.size() && Blank(block[i])) continue;
      break;
    }
    // i stands at the start of the next line or at the end of the block, so a further Accept:
    // header right after this one is found.
    at = i;
  }
}

// Gives both sides or neither: 176x208 gives 176 and 208, while 176 alone, 0x208 and 176 x 208
// with blanks all give zeros.
ProfileSize ReadProfileSize(std::string_view profile, std::string_view field) {
  ProfileSize s;
  size_t i = FieldText(profile, field);
  if (i == std::string_view::npos) return s;
  while (i < profile.size() && AtOrBelowBlank(profile[i])) ++i;
  unsigned w = Number(profile, i, 65535);
  if (i >= profile.size() || (profile[i] != 'x' && profile[i] != 'X')) return s;
  ++i;
  unsigned h = Number(profile, i, 65535);
  if (w && h) s = {w, h};
  return s;
}

ProfileSize GetUAProfImageResolution(std::string_view profile, bool scaleToScreen) {
  const char* first = scaleToScreen ? "ScreenSize" : "MmsMaxImageResolution";
  const char* second = scaleToScreen ? "MmsMaxImageResolution" : "ScreenSize";
  ProfileSize s = ReadProfileSize(profile, first);
  // Testing the width is enough, because ReadProfileSize never returns just one side.
  return s.width ? s : ReadProfileSize(profile, second);
}

// Returns 0 both for a missing field and for text that does not start with a digit, so callers
// cannot tell these from a real 0. Larger numbers are held at UINT32_MAX.
uint32_t ReadProfileNumber(std::string_view profile, std::string_view field) {
  size_t i = FieldText(profile, field);
  if (i == std::string_view::npos) return 0;
  while (i < profile.size() && AtOrBelowBlank(profile[i])) ++i;
  return Number(profile, i, UINT32_MAX);
}

bool ReadProfileColorCapable(std::string_view profile) {
  size_t i = FieldText(profile, "ColorCapable");
  if (i == std::string_view::npos) return true;
  while (i < profile.size() && AtOrBelowBlank(profile[i])) ++i;
  // Only a first letter N, as in No, means no colour; any other text, or none, counts as colour.
  return !(i < profile.size() && (profile[i] == 'N' || profile[i] == 'n'));
}

bool IsXMLClosingTag(std::string_view text, std::string_view name) {
  if (text.size() < 2 || text[0] != '<' || text[1] != '/') return false;
  std::string_view rest = text.substr(2);
  // The character after the name must not continue it, so a closing tag for CcppAccept-Charset
  // does not end the CcppAccept list.
  auto named = [&](std::string_view t) {
    return t.size() >= name.size() && core::EqualNoCase(t.substr(0, name.size()), name) &&
           (t.size() == name.size() || !(std::isalnum(static_cast<unsigned char>(t[name.size()])) ||
                                         t[name.size()] == '_' || t[name.size()] == '-' || t[name.size()] == ':'));
  };
  if (named(rest)) return true;
  size_t colon = rest.find(':');
  size_t close = rest.find('>');
  // Second try, after a namespace prefix such as prf:. The colon has to come before the '>', or
  // one in later text would be taken for the prefix.
  return colon != std::string_view::npos && (close == std::string_view::npos || colon < close) &&
         named(rest.substr(colon + 1));
}

void ReadProfileAcceptList(std::string_view p, std::string_view field, std::vector<std::string>& list, size_t max,
                           const char* tag) {
  size_t i = FieldText(p, field);
  if (i == std::string_view::npos) return;
  // Walks the field's content up to its closing tag or the end of the text. Tags are stepped over
  // and the text between them becomes entries, so a Bag with two li elements gives two.
  while (i < p.size()) {
    while (i < p.size() && AtOrBelowBlank(p[i])) ++i;
    if (i >= p.size() || IsXMLClosingTag(p.substr(i), field)) return;
    if (p[i] == '<') {
      // Counting both brackets skips a tag as a whole even when another '<' stands inside it.
      int depth = 0;
      do {
        if (p[i] == '<') ++depth;
        if (p[i] == '>') --depth;
        ++i;
      } while (i < p.size() && depth > 0);
      continue;
    }
    // The character at start is neither '<' nor blank, so each round consumes something. A line
    // break ends an item, and what exceeds kListItemMax is passed over.
    size_t start = i;
    while (i < p.size() && p[i] != '<' && !Control(p[i])) ++i;
    std::string item(p.substr(start, std::min(i - start, kListItemMax)));
    while (!item.empty() && AtOrBelowBlank(item.back())) item.pop_back();
    // With a full list the walk goes on, but nothing more is logged or added.
    if (!item.empty() && list.size() < max) {
      core::WriteDebugLogF(tag, "%s", item.c_str());
      list.push_back(std::move(item));
    }
  }
}

}  // namespace mmsc
