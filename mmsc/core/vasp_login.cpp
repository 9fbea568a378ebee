// vasp_login: service-provider login with the throttle (see the header).
#include "mmsc/core/vasp_login.h"

#include <cstring>

#include "core/ip_patterns.h"
#include "core/login_throttle.h"
#include "core/wait_knobs.h"
#include "mmsc/core/vasp_config.h"

namespace mmsc {

namespace {

// Never destroyed: connection threads may outlive main.
core::LoginThrottle& Throttle() {
  static core::LoginThrottle* t = new core::LoginThrottle({.unitMs = &core::Waits().failedLoginDelayUnitMs});
  return *t;
}

bool ServiceAllowed(const VASPUserRecord& r, VASPService service) {
  switch (service) {
    case VASPService::kMM7: return r.allowMM7 != 0;
    case VASPService::kHTTPPost: return r.allowHTTPPost != 0;
    case VASPService::kSMTP: return r.allowSMTP != 0;
  }
  return false;
}

std::string Field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

}  // namespace

VASPLogin CheckVASPLogin(VASPService service, const std::string& peer, const std::string& user,
                         const std::string& password) {
  VASPLogin login;
  std::optional<VASPUserRecord> record = user.empty() ? std::nullopt : FindVASPAccount(user);
  if (!record) {
    // The client's own address as an account without a password.
    std::optional<VASPUserRecord> own = FindVASPAccount(peer);
    if (own && !own->password[0] && ServiceAllowed(*own, service)) {
      login.outcome = VASPLogin::kAccepted;
      login.account = peer;
      login.record = own;
      return login;
    }
    // No credentials at all is the first step of an HTTP login, not a
    // guess: the client is asked for them without counting a failure.
    if (user.empty()) return login;
  }
  std::string name = core::LoginThrottleName(user.c_str());
  core::LoginTicket ticket;
  if (uint64_t at = core::AdmitLoginCheck(Throttle(), peer, name, ticket)) {
    login.outcome = VASPLogin::kHeld;
    login.retryAfterSeconds = core::SecondsUntil(at);
    return login;
  }
  // The comparison runs whether or not the account exists, so the answer
  // time does not tell which names do.
  VASPUserRecord blank{};
  bool passwordOk = VASPPasswordMatches(record ? *record : blank, password);
  if (!record || !passwordOk || !ServiceAllowed(*record, service)) {
    core::LoginFailure f = core::RecordLoginFailure(Throttle(), peer, name);
    login.retryAfterSeconds = core::SecondsUntil(f.holdUntilMs);
    return login;
  }
  core::RecordLoginSuccess(Throttle(), peer, name, ticket);
  login.account = Field(record->name, sizeof record->name);
  std::string allowed = Field(record->allowedAddresses, sizeof record->allowedAddresses);
  login.record = record;
  login.outcome = allowed.empty() || core::IsIPAddressInList(peer.c_str(), allowed.c_str())
                      ? VASPLogin::kAccepted
                      : VASPLogin::kNotAllowedFrom;
  return login;
}

void ClearVASPLoginThrottleForTests() { core::ClearLoginThrottle(Throttle()); }

}  // namespace mmsc
