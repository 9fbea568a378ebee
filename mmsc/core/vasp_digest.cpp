// vasp_digest: Basic and Digest login of the routes (see vasp_digest.h).
#include "mmsc/core/vasp_digest.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/message_id.h"
#include "core/util/base64.h"
#include "core/util/md5.h"
#include "core/util/values.h"
#include "mmsc/core/vasp_route_rules.h"
#include "mmsc/core/vasp_route_settings.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

// Turns a peer's login challenge into the authorization line of later requests on that route.
// SaveDigestChallenge picks the parameters out of the challenge and stores them in the route's
// file, or deletes the file when they cannot be used. BuildHTTPAuthorizationHeader gets them back
// through TakeNextCount, which raises and saves the request count before the values are used, and
// hashes them with the user's credentials. When no usable challenge comes back, the line is Basic.
constexpr size_t kChallengeValueSize = 250;  // 249 characters
constexpr size_t kHashInput = 499;           // each text going into a digest
constexpr const char kCNonceText[] = "vantrel-mmsc route digest";

struct DigestFile {
  std::string realm, nonce, qop, opaque;
  uint32_t nc = 0;
  bool proxy = false;
};

// The unsigned cast keeps octets from 0x80 up from counting as blanks where char is signed.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' ' || c == ','; }

// Safe inside a quoted header value as it stands.
bool QuotableAsIs(std::string_view v) {
  for (unsigned char c : v)
    if (c == '"' || c == '\\' || c < ' ' || c == 0x7F) return false;
  return true;
}

// A value for a quoted-string: '"' and '\' escaped, control characters dropped.
std::string Quoted(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if (c < ' ' || c == 0x7F) continue;
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

// Limits one part of a digest text, not the joined text: user name, realm and password may each
// bring 499 characters into ha1.
std::string Cut(const std::string& text) { return text.size() > kHashInput ? text.substr(0, kHashInput) : text; }

std::string Md5Of(const std::string& text) { return core::ComputeMD5Hex(text.data(), text.size()); }

std::optional<DigestFile> ReadDigestFile(const std::string& path) {
  std::string text;
  if (!osf::ReadWholeFile(path, text)) return std::nullopt;
  DigestFile f;
  // The first non-empty value of a repeated key wins, except for ProxyAuth, where the last one
  // does. A file without the section gives an empty record rather than nothing, so callers have to
  // test realm and nonce.
  for (const auto& entry : ini::GetSectionOfText(text, "Digest")) {
    const std::string& value = entry.second;
    auto is = [&entry](const char* name) { return strcasecmp(entry.first.c_str(), name) == 0; };
    if (is("realm") && f.realm.empty()) f.realm = value;
    else if (is("nonce") && f.nonce.empty()) f.nonce = value;
    else if (is("qop") && f.qop.empty()) f.qop = value;
    else if (is("opaque") && f.opaque.empty()) f.opaque = value;
    else if (is("nc") && f.nc == 0)
      f.nc = static_cast<uint32_t>(core::ParseIniNumber(value.c_str()));
    else if (is("ProxyAuth"))
      f.proxy = core::IsTrueValue(value.c_str()) != 0;
  }
  return f;
}

// Called with the file's write lock held.
bool WriteDigestFile(const std::string& path, const DigestFile& f) {
  std::string text = "[Digest]\r\nrealm=" + f.realm + "\r\nnonce=" + f.nonce + "\r\n";
  // Empty and zero fields are left out; ReadDigestFile gives the same defaults for a missing key,
  // so nothing is lost.
  if (!f.qop.empty()) text += "qop=" + f.qop + "\r\n";
  if (!f.opaque.empty()) text += "opaque=" + f.opaque + "\r\n";
  if (f.nc) text += "nc=" + std::to_string(f.nc) + "\r\n";
  if (f.proxy) text += "ProxyAuth=Yes\r\n";
  bool written = osf::WriteFileAtomic(path, text);
  ini::Forget(path);
  return written;
}

// The result is false even when the removal works: SaveDigestChallenge returns it as its own
// answer that no challenge is stored.
bool RemoveDigestFile(const std::string& path) {
  ini::WithWriteLock(path, [&path] {
    osf::RemoveFile(path);
    ini::Forget(path);
    return true;
  });
  return false;
}

// The stored challenge with its count moved on, under both locks; nothing
// when there is no usable one (Basic).
std::optional<DigestFile> TakeNextCount(const std::string& route, const std::string& path) {
  VASPRouteState* state = AcquireVASPRouteState(route);
  if (!state) return std::nullopt;
  std::optional<DigestFile> taken;
  {
    std::lock_guard<std::mutex> guard(state->digestLock);
    ini::WithWriteLock(path, [&] {
      std::optional<DigestFile> f = ReadDigestFile(path);
      if (!f || f->realm.empty() || f->nonce.empty()) return false;
      // These values go into the header unescaped, so a file changed since it was saved is checked
      // again. The stored qop is not, because the header sends the fixed word auth instead.
      if (!QuotableAsIs(f->realm) || !QuotableAsIs(f->nonce) || !QuotableAsIs(f->opaque)) return false;
      ++f->nc;
      if (!WriteDigestFile(path, *f)) return false;  // an unsaved count could be sent twice
      taken = std::move(f);
      return true;
    });
  }
  // Has to follow the block above, which lets go of digestLock: dropping the last reference
  // deletes the state together with that mutex.
  ReleaseVASPRouteState(route);
  return taken;
}

}  // namespace

std::string DigestChallengePath(const std::string& route) {
  std::string settings = VASPRouteFilePath(route);
  if (settings.empty()) return "";
  // The folder keeps its closing slash, so the file name can be appended directly.
  std::string folder = settings.substr(0, settings.rfind('/') + 1);
  std::string found = osf::FindFileNoCase(folder, "DIGEST.INI");
  return found.empty() ? folder + "DIGEST.INI" : found;
}

std::optional<std::string> GetAuthParameter(std::string_view text, std::string_view name, size_t size) {
  // A size of 0 would wrap size - 1 below to the largest value and lift the limit.
  if (name.empty() || size == 0) return std::nullopt;
  for (size_t at = 0; at + name.size() <= text.size(); ++at) {
    if (strncasecmp(text.data() + at, name.data(), name.size()) != 0) continue;
    // Without this test a search for nonce would also stop at the tail of cnonce=.
    if (at > 0 && !IsSeparator(text[at - 1])) continue;
    size_t p = at + name.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != '=') continue;
    ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    std::string value;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
      char quote = text[p++];
      size_t end = text.find(quote, p);
      value = std::string(text.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
    } else {
      size_t end = p;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= '!' && text[end] != ',') ++end;
      value = std::string(text.substr(p, end - p));
    }
    if (value.size() > size - 1) value.resize(size - 1);
    return value;
  }
  return std::nullopt;
}

bool SaveDigestChallenge(const std::string& route, bool fromProxy, std::string_view challenge) {
  std::string path = DigestChallengePath(route);
  if (path.empty()) return false;
  // The length is tested first because a string_view need not end in NUL. From here on each
  // rejected challenge also removes the older stored one, so the next request does not answer a
  // challenge that has been replaced.
  if (challenge.size() < 6 || strncasecmp(challenge.data(), "Digest", 6) != 0) return RemoveDigestFile(path);
  std::string_view params = challenge.substr(6);
  // nc stays 0, so the count starts over with each saved challenge and its first request sends
  // 00000001.
  DigestFile f;
  f.realm = GetAuthParameter(params, "realm", kChallengeValueSize).value_or("");
  f.qop = GetAuthParameter(params, "qop", kChallengeValueSize).value_or("");
  f.nonce = GetAuthParameter(params, "nonce", kChallengeValueSize).value_or("");
  f.opaque = GetAuthParameter(params, "opaque", kChallengeValueSize).value_or("");
  f.proxy = fromProxy;
  if (f.realm.empty() || f.nonce.empty()) return RemoveDigestFile(path);
  if (!QuotableAsIs(f.realm) || !QuotableAsIs(f.nonce) || !QuotableAsIs(f.opaque) || !QuotableAsIs(f.qop))
    return RemoveDigestFile(path);
  return ini::WithWriteLock(path, [&] { return WriteDigestFile(path, f); });
}

std::string MakeDigestCNonce() {
  auto digest = [] {
    char text[64];
    std::snprintf(text, sizeof text, "%08X:%08x:%08X:", static_cast<unsigned>(TickCountMs()),
                  static_cast<unsigned>(core::GetSecureRandomID()), static_cast<unsigned>(WallClockSeconds()));
    return Md5Of(std::string(text) + kCNonceText);
  };
  std::string first = digest();
  std::string second = digest();
  // The 32 digits of the first digest and two of the second make 34.
  return first + second[27] + second[29];
}

// The uri comes without its leading slash, which is added both for the hash and for the header:
// mm7 is hashed as POST:/mm7. The method is fixed in that text, so the line fits POST requests
// only.
std::string BuildHTTPAuthorizationHeader(const std::string& route, const std::string& userName,
                                         const std::string& password, const std::string& uri) {
  std::string path = DigestChallengePath(route);
  std::optional<DigestFile> f;
  if (!path.empty() && osf::FileExists(path)) f = TakeNextCount(route, path);
  if (!f) return "Authorization: Basic " + core::Base64EncodeString((userName + ":" + password).c_str()) + "\r\n";

  bool withQop = strcasestr(f->qop.c_str(), "auth") != nullptr;
  char nc[16];
  std::snprintf(nc, sizeof nc, "%08u", f->nc);
  std::string cnonce = withQop ? MakeDigestCNonce() : "";
  std::string ha1 = Md5Of(Cut(userName) + ":" + Cut(f->realm) + ":" + Cut(password));
  std::string ha2 = Md5Of("POST:" + Cut("/" + uri));
  // nc and cnonce are hashed exactly as they are sent below, since the peer recomputes the
  // response from the header's values. Without qop the older form applies, which has neither.
  std::string response = withQop ? Md5Of(ha1 + ":" + Cut(f->nonce) + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                 : Md5Of(ha1 + ":" + Cut(f->nonce) + ":" + ha2);
  std::string line = f->proxy ? "Proxy-Authorization: Digest " : "Authorization: Digest ";
  // Realm, nonce and opaque need no escaping here because TakeNextCount has turned away values
  // that would; user name and uri come from the caller and do.
  line += "username=\"" + Quoted(userName) + "\", realm=\"" + f->realm + "\", nonce=\"" + f->nonce + "\", uri=\"/" +
          Quoted(uri) + "\"";
  if (withQop) line += std::string(", qop=\"auth\", nc=\"") + nc + "\", cnonce=\"" + cnonce + "\"";
  line += ", response=\"" + response + "\", opaque=\"" + f->opaque + "\"\r\n";
  return line;
}

}  // namespace mmsc
