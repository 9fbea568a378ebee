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
//    forced sender go into the context.
//  - Throttle (core/login_throttle.h, the web server's own table with its
//    defaults), kept per client address and per account name: the n-th
//    failed login in a row (n capped at 100) penalises both for n delay
//    units. While either is penalised, no password check for that address
//    or that name runs: the request is held (kHeld, ctx.holdUntilMs set)
//    and the caller asks again at that time; a check that runs while a key
//    is penalised reserves the next interval, so guesses sent in parallel
//    are checked one interval apart. A right password therefore waits as
//    long as a wrong one. A refused login that named a user holds its 401
//    reply until its own penalty has passed (ctx.heldReply, kRefused);
//    one without a user name is answered at once and counts nothing.
//  - A success forgets the failures of that name, and those of the address
//    only when all of them were for that same name: another account's
//    success from the same address keeps the address's count.
//  - The reason of a refusal is neither told nor logged.
//  - Any thread may call; the throttle tables are guarded by their own
//    lock and bounded (quiet entries forgotten after an hour).
#pragma once
#include <cstdint>
#include <string>

#include "gateway/core/login_throttle.h"
#include "gateway/web/web_connection.h"

namespace gw {

enum class LoginOutcome { kPassed, kRefused, kHeld };

LoginOutcome AuthenticateWebRequest(WebRequestContext& ctx);

// The web server's throttle, for its other logins (the administration
// pages). Keys: the client address and LoginThrottleName of the user name.
// AdmitLoginCheck answers 0 when a password check may run now (reserving
// the next interval of every penalised key), else the monotonic time to ask
// again; RecordLoginFailure counts a failure and answers the time until
// which its refusal is held; RecordLoginSuccess forgets as the contract
// above says.
uint64_t AdmitLoginCheck(const char* address, const std::string& name, LoginTicket& ticket);
uint64_t RecordLoginFailure(const char* address, const std::string& name);
void RecordLoginSuccess(const char* address, const std::string& name, const LoginTicket& ticket);

// Forgets every client's and name's failures (tests).
void ClearFailedLoginsForTests();

}  // namespace gw
