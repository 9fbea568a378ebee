// form_token: form sessions and the cross-site check (see form_token.h).
#include "core/form_token.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/http_message.h"
#include "core/message_id.h"
#include "core/passwords.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "platform/base/sysclock.h"

namespace core {

namespace {

constexpr size_t kMaxSessions = 1000;
constexpr size_t kIdDigits = 32;
constexpr char kCookieName[] = "AdminSession";

// One logged-in browser's entry, kept in the table under its session id. The id travels in the
// cookie, the token in the page's forms.
struct SessionEntry {
  std::string user;
  std::string token;
  uint64_t lastUseMs = 0;
};

// The lock guards byId and the entries in it; hold it for as long as an iterator or entry is in
// use.
struct SessionTable {
  std::mutex lock;
  std::unordered_map<std::string, SessionEntry> byId;
};

SessionTable& Sessions() {
  static SessionTable t;
  return t;
}

// The value of a header (first one), or empty.
std::string HeaderValue(const char* request, const char* name) {
  char value[1025];
  value[0] = '\0';
  GetHeaderValue(request, name, value, sizeof value);
  return value;
}

// Splits the Cookie header at ';' and gives the first item with this exact name: "a=1;
// AdminSession=AB12 " gives "AB12". Items without '=' are passed over.
std::string CookieValue(const char* request, const char* name) {
  std::string cookies = HeaderValue(request, "Cookie:");
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string item = cookies.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string key = item.substr(0, eq);
      size_t a = key.find_first_not_of(' ');
      key = a == std::string::npos ? "" : key.substr(a);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      if (key == name) {
        std::string v = item.substr(eq + 1);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
      }
    }
    pos = end + 1;
  }
  return "";
}

}  // namespace

bool IsCrossSiteRequest(const char* request) {
  std::string site = HeaderValue(request, "Sec-Fetch-Site:");
  // "same-site" counts as foreign too: it means another host under the same registrable domain,
  // which is not this server.
  if (EqualNoCase(site, "cross-site") || EqualNoCase(site, "same-site")) return true;
  std::string origin = HeaderValue(request, "Origin:");
  // Without an Origin there is nothing to compare with the Host header, so the request passes.
  if (origin.empty()) return false;
  if (EqualNoCase(origin, "null")) return true;
  size_t scheme = origin.find("://");
  std::string originHost = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
  while (!originHost.empty() && originHost.back() == '/') originHost.pop_back();
  std::string host = HeaderValue(request, "Host:");
  if (!EqualNoCase(originHost, host)) {
    // "http://h" and "Host: h:80" name the same place.
    auto withoutDefaultPort = [](std::string h) {
      for (const char* p : {":80", ":443"}) {
        size_t n = strlen(p);
        // The length must exceed the suffix, so a text that is nothing but ":80" is not emptied.
        if (h.size() > n && h.compare(h.size() - n, n, p) == 0) h.resize(h.size() - n);
      }
      return h;
    };
    return !EqualNoCase(withoutDefaultPort(originHost), withoutDefaultPort(host));
  }
  return false;
}

AdminSession OpenAdminSession(const char* request, const std::string& user) {
  std::string id = CookieValue(request, kCookieName);
  SessionTable& t = Sessions();
  uint64_t now = MonotonicMs();
  // Held from the lookup to the insert, so threads opening sessions at once cannot push the table
  // past kMaxSessions.
  std::lock_guard<std::mutex> g(t.lock);
  if (!id.empty()) {
    auto it = t.byId.find(id);
    if (it != t.byId.end()) {
      bool live = now - it->second.lastUseMs <= kAdminSessionIdleMs;
      if (live && EqualNoCase(it->second.user, user)) {
        it->second.lastUseMs = now;
        // fresh is false here: the browser already holds this cookie.
        return {id, it->second.token, false};
      }
      // Another user's session stays theirs; this request gets its own.
      if (!live) t.byId.erase(it);
    }
  }
  std::erase_if(t.byId, [now](const auto& kv) { return now - kv.second.lastUseMs > kAdminSessionIdleMs; });
  // Makes room before the insert: with 1000 entries the least recently used one goes, and the new
  // one brings the count back to 1000.
  while (t.byId.size() >= kMaxSessions) {
    auto oldest = t.byId.begin();
    for (auto it = t.byId.begin(); it != t.byId.end(); ++it) {
      if (it->second.lastUseMs < oldest->second.lastUseMs) oldest = it;
    }
    t.byId.erase(oldest);
  }
  AdminSession s{GetSecureRandomToken(kIdDigits), GetSecureRandomToken(kIdDigits), true};
  t.byId[s.id] = {user, s.token, now};
  return s;
}

std::string AdminSessionCookieLine(const AdminSession& session, bool tls, const char* path) {
  return std::string("Set-Cookie: ") + kCookieName + "=" + session.id + "; Path=" + path + "; HttpOnly; SameSite=Strict" +
         (tls ? "; Secure" : "") + "\r\n";
}

std::string AdminSessionClearCookieLine(const char* path) {
  // A browser knows a cookie by name and path, so path must be the one the cookie was set with.
  // Max-Age=0 makes it expire at once.
  return std::string("Set-Cookie: ") + kCookieName + "=; Path=" + path + "; Max-Age=0; HttpOnly; SameSite=Strict\r\n";
}

namespace {

// A match counts only ahead of the blank line that ends the headers, so a body line starting with
// "Origin:" does not make a script look like a browser.
bool HasHeader(const char* request, const char* name) {
  const char* end = strstr(request, "\r\n\r\n");
  const char* at = FindHeaderAtLineStart(request, name);
  return at && (!end || at < end);
}

}  // namespace

bool FormChangeAllowed(char* request, bool browser, const AdminSession* session) {
  // The headers can turn the caller's answer from no to yes, not back.
  browser = browser || HasHeader(request, "Sec-Fetch-Site:") || HasHeader(request, "Origin:");
  if (!browser) return true;
  // A browser request without a session is refused.
  return session && AdminFormTokenMatches(request, *session);
}

bool AdminFormTokenMatches(char* request, const AdminSession& session) {
  char token[100];
  // A missing or empty parameter fails before any comparison.
  if (!GetRequestParameter(request, "AdminToken", token, sizeof token) || !token[0]) return false;
  return !session.token.empty() && PasswordEquals(token, session.token);
}

void EndAdminSession(const AdminSession& session) {
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> g(t.lock);
  // Erasing an id that is already gone changes nothing, so ending a session twice does no harm.
  t.byId.erase(session.id);
}

void ClearAdminSessionsForTests() {
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> g(t.lock);
  t.byId.clear();
}

}  // namespace core
