// web_auth: the web login of one request.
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
//  - A failed login that named a user waits first: n x the delay unit for
//    the n-th failure in a row from that client address (at most 100
//    units); a failure without a user name waits nothing. Then the 401
//    page is sent and the handled flag set; the reason is neither told nor
//    logged. Another client's failures never delay this one.
//  - ResetFailedLogins (a request that passed and reached the API stage)
//    forgets the failures of that client address.
#pragma once

#include "gateway/web/web_connection.h"

namespace gw {

bool AuthenticateWebRequest(WebRequestContext& ctx);
void ResetFailedLogins(const char* clientAddress);

// One delay unit in milliseconds (1000); tests shorten it.
extern unsigned FailedLoginDelayUnitMs;
// Forgets every client's failures (tests).
void ClearFailedLoginsForTests();

}  // namespace gw
