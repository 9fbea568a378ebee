// admin_login: address list, credentials, sessions (see admin_login.h).
#include "gateway/admin/admin_login.h"

#include <algorithm>
#include <cstring>

#include "core/account_cache.h"
#include "core/http_message.h"
#include "core/ip_patterns.h"
#include "core/passwords.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "platform/quillet/ini_password.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Answers three questions in the order a caller needs them: whether the client address may come
// in, which name and password the request carries, and what these grant. A separate function
// produces a copy of the request fit for the log. Settings are read through KorvelText at every
// call, so no state is kept here and a changed setting counts from the next request. KorvelText
// reads into a buffer of the given size and cuts the result at its first NUL.
std::string KorvelText(const char* key, int size) {
  std::string buf(static_cast<size_t>(size), '\0');
  SMSIniGetProfileString("KORVEL", key, "", buf.data(), size);
  buf.resize(strlen(buf.c_str()));
  return buf;
}

// strnlen stops at the field's width, so a field filled to its last byte without a NUL is still
// read within bounds.
std::string RecordText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The value of a header (first one), or empty.
std::string HeaderValue(const char* request, const char* name) {
  // Made an empty string before the lookup, so the result is empty when nothing is written to it.
  char value[1025];
  value[0] = '\0';
  GetHeaderValue(request, name, value, sizeof value);
  return value;
}

// Matches anywhere in the name and without regard to case, so AdminToken and ConfirmPassword both
// count. The copy supplies the terminating NUL that a string_view does not promise.
bool IsSecretName(std::string_view name) {
  std::string n(name);
  return FindStringNoCase(n.c_str(), "password") || FindStringNoCase(n.c_str(), "secret") ||
         FindStringNoCase(n.c_str(), "token");
}

// Masks the values of secret parameters in a query or form text.
std::string MaskParameters(std::string_view text) {
  std::string out;
  size_t i = 0;
  // With "User=bob&Password=x" (19 characters) the first item ends at 8 and is copied, the second
  // runs from 9 to 19 and becomes "Password=****"; i is then 20 and the loop ends. The <= lets an
  // empty item after a trailing '&' pass through as well.
  while (i <= text.size()) {
    size_t end = text.find('&', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(i, end - i);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && IsSecretName(item.substr(0, eq))) {
      out.append(item.substr(0, eq + 1));
      out += "****";
    } else {
      out.append(item);
    }
    if (end < text.size()) out += '&';
    i = end + 1;
  }
  return out;
}

}  // namespace

int IsAdminAddressAllowed(const char* address) {
  std::string list = KorvelText("AdminIPAddressList", 1024);
  bool anyPattern = false;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find_first_of(",;", pos);
    if (end == std::string::npos) end = list.size();
    std::string pattern = list.substr(pos, end - pos);
    size_t a = pattern.find_first_not_of(" \t");
    size_t b = pattern.find_last_not_of(" \t");
    // A piece of blanks alone gives npos for both a and b, so the trimming must stay behind this
    // test.
    if (a != std::string::npos) {
      pattern = pattern.substr(a, b - a + 1);
      anyPattern = true;
      if (MatchIPAddressPattern(pattern.c_str(), address)) return 1;
    }
    pos = end + 1;
  }
  // A list such as " , ;" leaves anyPattern false and admits the address; a single pattern that
  // does not match is enough to turn the answer into 0.
  return anyPattern ? 0 : 1;
}

AdminCredentials GetAdminCredentials(char* request) {
  char user[252];
  char password[252];
  GetBasicAuthCredentials(request, user, sizeof user, password, sizeof password);
  // The parameters are read just when the header gave neither a name nor a password; a header with
  // one of the two is taken as it is, never mixed with form values.
  if (!user[0] && !password[0]) {
    if (!GetRequestParameter(request, "User", user, 100) || !user[0]) {
      GetRequestParameter(request, "UserName", user, 100);
    }
    GetRequestParameter(request, "Password", password, 100);
  }
  AdminCredentials c{user, password};
  memset(password, 0, sizeof password);
  return c;
}

AdminGrant CheckAdminLogin(const AdminCredentials& cred, const char* clientAddress) {
  if (cred.user.empty()) return AdminGrant::kNone;
  std::string adminUser = KorvelText("AdminUser", 252);
  // A matching name with no matching password is not refused here: control goes on to the SMS
  // accounts, where a record of the same name may still grant access.
  if (!adminUser.empty() && EqualNoCase(adminUser, cred.user)) {
    struct Candidate {
      std::string password;
      AdminGrant grant;
    } candidates[3] = {{UnscrambleINIPassword(kINIPasswordKey, KorvelText("AdminPassword", 1000)), AdminGrant::kFull},
                       {KorvelText("AdminPasswordDelete", 252), AdminGrant::kDelete},
                       {KorvelText("AdminPasswordModify", 252), AdminGrant::kModify}};
    AdminGrant grant = AdminGrant::kNone;
    for (Candidate& c : candidates) {
      // Every candidate is compared, so the time does not tell which matched;
      // the first match (the full password first) decides.
      if (!c.password.empty() && PasswordEquals(cred.password, c.password) && grant == AdminGrant::kNone)
        grant = c.grant;
      std::fill(c.password.begin(), c.password.end(), '\0');
    }
    if (grant != AdminGrant::kNone) return grant;
  }
  SMSAccountRecord rec;
  if (!FindAccountRecord(cred.user.c_str(), rec).found) return AdminGrant::kNone;
  std::string expected = RecordText(rec.password, sizeof rec.password);
  // The result is kept in a variable so that the expected password can be overwritten before the
  // other conditions are looked at.
  bool passwordOk = PasswordEquals(cred.password, expected);
  std::fill(expected.begin(), expected.end(), '\0');
  std::string restrict = RecordText(rec.restrictIP, sizeof rec.restrictIP);
  // All conditions must hold together; an empty restrict list admits any client address. The
  // record's own name is compared again with the name given. This path grants kFull or nothing,
  // never kDelete or kModify.
  bool ok = passwordOk && !rec.webLoginDisabled && rec.adminFlag == 'j' &&
            (restrict.empty() || IsIPAddressInList(clientAddress, restrict.c_str())) &&
            EqualNoCase(RecordText(rec.userName, sizeof rec.userName), cred.user);
  return ok ? AdminGrant::kFull : AdminGrant::kNone;
}

std::string MaskAdminRequestForLog(const char* request) {
  std::string text = request ? request : "";
  // For "GET / HTTP/1.0" followed by a blank line, headerEnd is 14 and bodyStart 18. Bare newlines
  // are tried next, with a gap of 2. With neither, the whole text is treated as headers and no
  // body is written.
  size_t headerEnd = text.find("\r\n\r\n");
  size_t bodyStart = headerEnd == std::string::npos ? text.size() : headerEnd + 4;
  if (headerEnd == std::string::npos) {
    headerEnd = text.find("\n\n");
    bodyStart = headerEnd == std::string::npos ? text.size() : headerEnd + 2;
  }
  std::string head = text.substr(0, headerEnd == std::string::npos ? text.size() : headerEnd);
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    // Dropping the '\r' here and adding "\r\n" below gives the same line ends whichever kind the
    // request used.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      size_t q = line.find('?');
      if (q != std::string::npos) {
        size_t sp = line.find(' ', q);
        if (sp == std::string::npos) sp = line.size();
        // Just the part between '?' and the next space is masked, so the path before it and the
        // protocol version after it stay readable.
        line = line.substr(0, q + 1) + MaskParameters(std::string_view(line).substr(q + 1, sp - q - 1)) + line.substr(sp);
      }
      first = false;
    } else if (StartsWithNoCase(line.c_str(), "Authorization:") || StartsWithNoCase(line.c_str(), "Cookie:") ||
               StartsWithNoCase(line.c_str(), "Proxy-Authorization:")) {
      line = line.substr(0, line.find(':') + 1) + " ****";
    }
    out += line;
    out += "\r\n";
    pos = end + 1;
  }
  if (bodyStart < text.size()) {
    out += "\r\n";
    std::string type = HeaderValue(request, "Content-Type:");
    size_t bodyLength = text.size() - bodyStart;
    // A body without a content type is treated as form text and masked; one of another type is
    // replaced by its size and type.
    if (!type.empty() && !StartsWithNoCase(type.c_str(), "application/x-www-form-urlencoded")) {
      out += "(" + std::to_string(bodyLength) + " bytes of " + WithoutControlChars(type) + ")";
    } else {
      // At most the first 4096 bytes of the form reach the log.
      out += MaskParameters(std::string_view(text).substr(bodyStart, std::min<size_t>(bodyLength, 4096)));
    }
  }
  return out;
}

}  // namespace gw
