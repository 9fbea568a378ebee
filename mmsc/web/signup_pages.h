// signup_pages: /SIGNUP of the MMS centre: a phone user opens an MMSC
// account with a code sent to the phone. Templates MMSCSIGNUP/{INDEX,
// AUTHCODE,ACCOUNT,SUCCESS}.HTM.
//
// Contract:
//  - ProcessSignupRequest (installed for the /SIGNUP route): POST to
//    "/SIGNUP", "/SIGNUP/AUTHCODE", "/SIGNUP/ACCOUNT", "/SIGNUP/SUCCESS"
//    (paths compared without regard to case, no query); other methods
//    there get the index page; any other path a static web file of
//    MMSCSIGNUP. A POST from another site is refused (403).
//  - The number: "+" and decimal digits, the first not "0", at most 49
//    characters; an account holding it is refused at the number step and
//    again at the account step.
//  - Codes (page_limits.h): four random letters per number, 15 minutes
//    and five wrong tries; a number with a live code gets no second SMS;
//    a client address asks for at most ten codes an hour.
//  - SendSignupAuthCode(peer, number, text): the SMS file Q/<id>.req
//    ("[SMS]", "SubmittedBy=SYSTEM - MMS SignUpAuth", "PhoneNumber=",
//    "Data=" the text with @@AUTHCODE@@ put in, at most 1024 characters),
//    made complete under a temporary name; the MMSSignUpAuth log line.
//    Nothing without @@AUTHCODE@@ in the text. False when no file could
//    be written.
//  - The cancel button redirects only to the configured CancelRedirectURL
//    (no CR or LF ever goes into Location); success redirects to "/USER".
//  Any thread; runs on the connection's thread.
#pragma once
#include <string>

#include "mmsc/core/web_routes.h"

namespace mmsc {

inline constexpr const char* kDefaultAuthCodeTemplate =
    "Your authorization code for @@SystemTitle@@ sign-up is @@AUTHCODE@@";

bool IsSignupPhoneNumber(const std::string& number);
bool SendSignupAuthCode(const char* peer, const std::string& number, const std::string& text,
                        const std::string& code);
void ProcessSignupRequest(WebRequest& req);

}  // namespace mmsc
