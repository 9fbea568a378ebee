// vasp_login: the login of a service provider (VASP) or peer centre that
// submits to the MMS centre (MM7 posts, and any other entry that takes a
// service-provider account), with the login throttle.
//
// Contract:
//  - CheckVASPLogin(service, peer, user, password): peer is the client's
//    dotted address. With a user name naming an account (Dravon's
//    VASPFindUserRecord): accepted when the password equals the account's
//    exactly (VASPPasswordMatches: letter case counts, constant time) and
//    the account may use the service; then, when the account's
//    AllowedIPAddresses list is not empty and no pattern matches peer,
//    kNotAllowedFrom. Without a user name or without such an account: the
//    account named by peer itself with an empty password and the service
//    allowed is accepted, peer being the account name. Anything else is
//    kRefused.
//  - Failed logins go through one throttle (core/login_throttle)
//    keyed by client address and account name, its unit the wait knob
//    failedLoginDelayUnitMs: a held client is refused (kHeld, with the
//    seconds to wait) without its password being looked at. Refused
//    passwords and names are counted as failures (a request without any
//    user name is refused without counting: clients that wait for the
//    challenge send one first); an accepted login forgets its own.
//  - The password is never logged. Any thread may call.
#pragma once
#include <optional>
#include <string>

#include "platform/dravon/dravon.h"

namespace mmsc {

enum class VASPService { kMM7, kHTTPPost, kSMTP };

struct VASPLogin {
  enum Outcome { kAccepted, kRefused, kHeld, kNotAllowedFrom } outcome = kRefused;
  std::string account;            // the account's name as stored (or peer)
  std::optional<VASPUserRecord> record;
  unsigned retryAfterSeconds = 0;  // kHeld (and kRefused once held)
};

VASPLogin CheckVASPLogin(VASPService service, const std::string& peer, const std::string& user,
                         const std::string& password);

// Forgets every failed login (tests only).
void ClearVASPLoginThrottleForTests();

}  // namespace mmsc
