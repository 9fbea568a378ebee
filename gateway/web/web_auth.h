// web_auth: the web login of one request, and the throttle that slows
// password guessing.
//
// Contract:
//  - AuthenticateWebRequest takes the credentials from an "Authorization:
//    Basic" header, else from the User and Password parameters. With
//    [KORVEL] WebAuth off the request passes anonymously (user name and
//    password cleared). With it on, the internal account "localsystem"
//    passes with the internal password from a local address; any other
//    name must be an account of the SMS user store whose web login is not
//    disabled and whose restrict-IP list (when set) holds the client, with
//    its exact password. User names compare without regard to case,
//    passwords exactly and in constant time.
//  - The account record's web-options, admin and inbox bytes and its
//    forced sender go into the context; so does the account's UserState
//    when it has one already (else ctx.userState stays null), so that the
//    request looks it up once.
//  - Throttle (core/login_throttle.h, the web server's own table with its
//    defaults), kept per client address and per account name. Nothing
//    waits and no thread is held: a login the throttle holds is refused at
//    once with 401 and "Retry-After" (the seconds until it may be asked
//    again) without a password check; a failed check is answered 401 at
//    once, with the Retry-After of the hold it starts. A refusal without a
//    user name counts nothing. The name's own addresses (the last that
//    logged in to it) are always checked, so the owner's right password is
//    never held up by other addresses' guesses; other addresses that have
//    not failed get one check per name hold while the name has failures;
//    a name's hold reaches the failed addresses only, and only for seconds.
//  - A success forgets the failures of that name, and those of the address
//    only when all of them were for that same name: another account's
//    success from the same address keeps the address's count.
//  - The reason of a refusal is neither told nor logged.
//  - Any thread may call; the throttle tables are guarded by their own
//    lock and bounded (quiet entries forgotten after an hour).
#pragma once
#include <cstdint>
#include <string>

#include "core/login_throttle.h"
#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

enum class LoginOutcome { kPassed, kRefused };

LoginOutcome AuthenticateWebRequest(WebRequestContext& ctx);

// The web server's throttle, for its other logins (the administration
// pages). Keys: the client address and LoginThrottleName of the user name.
// AdmitLoginCheck answers 0 when a password check may run now (reserving
// the next interval of a failed address), else the monotonic time to ask
// again; RecordLoginFailure counts a failure and answers the time until
// which the address is held; RecordLoginSuccess forgets as the contract
// above says.
uint64_t AdmitLoginCheck(const char* address, const std::string& name, LoginTicket& ticket);
uint64_t RecordLoginFailure(const char* address, const std::string& name);
void RecordLoginSuccess(const char* address, const std::string& name, const LoginTicket& ticket);

// Forgets every client's and name's failures (tests).
void ClearFailedLoginsForTests();

}  // namespace gw
