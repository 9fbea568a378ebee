// web_login: see web_login.h.
#include "mmsc/web/web_login.h"

#include <strings.h>

#include <cstring>

#include "core/debug_log.h"
#include "core/passwords.h"
#include "mmsc/web/page_access.h"

namespace mmsc {

// Puts a password check behind a throttle and decides which passwords may match at all. A nonzero
// result from AdmitPageLogin is the time until which the login is held; otherwise the outcome of
// check goes back to the throttle, with the ticket on success only.
LoginResult ThrottledLogin(const char* peer, const std::string& name, const std::function<bool()>& check) {
  core::LoginTicket ticket;
  if (uint64_t at = AdmitPageLogin(peer, name, ticket)) {
    core::WriteDebugLogF("ThreadProcessConnection", "login of %s from %s held for %u s", name.c_str(), peer,
                         core::SecondsUntil(at));
    return LoginResult::kHeld;
  }
  if (check()) {
    RecordPageLoginSuccess(peer, name, ticket);
    return LoginResult::kOk;
  }
  RecordPageLoginFailure(peer, name);
  return LoginResult::kWrong;
}

bool IsProvisionMarker(std::string_view password) {
  return password.size() == std::strlen(kProvisionMarkerPassword) &&
         strncasecmp(password.data(), kProvisionMarkerPassword, password.size()) == 0;
}

bool MMSCUserPasswordMatches(const MMSCUserRecord& record, std::string_view given) {
  // The length is bounded by the array, since a password that fills the field has no terminating
  // null.
  std::string_view stored(record.password, strnlen(record.password, sizeof record.password));
  // Compared before the empty and marker tests, so those records cost a comparison too.
  bool equal = core::PasswordEquals(given, stored);
  return equal && !stored.empty() && !IsProvisionMarker(stored) && !IsProvisionMarker(given);
}

}  // namespace mmsc
