// user_pages: the MMS centre's self-service pages under /USER and the
// password recovery under /PASSWORD. Templates MMSCUSER/{INDEX,EDITACCOUNT,
// PHONESETTINGS,PHONESETTINGSMANUAL,PHONESETTINGSOTA}.HTM and MMSCSIGNUP/
// {PASSWORD,PASSWORDSENT}.HTM.
//
// Contract:
//  - ProcessUserRequest (the /USER route): a Basic login by phone number or
//    alias with the account's password (exact, constant time; failures
//    held by the shared throttle per address and name: 401 realm "MMSC
//    User Settings" with the "Forgot your password?" link), then by path
//    (without regard to case): "/USER/PHONE/OTA..." the over-the-air
//    request, "/USER/EDIT", "/USER/PHONE/MANUAL", "/USER/PHONE", "/USER";
//    any other path a static web file of MMSCUSER (never Operators.ini).
//  - Every POST and the over-the-air request need the
//    session's form token (@@AdminToken@@), else 403; those from other
//    sites are refused before the login (a link from elsewhere may open
//    the pages).
//  - The over-the-air request passes to the gateway (LocalSystemSendURL)
//    only the parameters named by keys of the account's Operators.ini
//    sections, and PhoneNumber = the account's number.
//  - Test SMS / MMS: "Duplicate request ignored" for the same number twice
//    in a row (one last recipient each, for the whole program); the MMS is
//    the configured TestMMSURL only.
//  - A saved edit redirects to "/USER"; UserExit to the configured
//    CancelRedirectURL only.
//  - ProcessPasswordRecoveryRequest (the /PASSWORD route, no login): the
//    account's password goes by SMS (SMSPasswordTemplate) to the account's
//    own number only; at most one SMS per number every 10 minutes and 10
//    requests per client address an hour.
//  Any thread; runs on the connection's thread.
#pragma once
#include <cstdint>

#include "mmsc/core/web_routes.h"

namespace mmsc {

inline constexpr const char* kDefaultPasswordTemplate =
    "@@SystemTitle@@ Login -- Username: @@UserName@@  Password: @@Password@@";
inline constexpr const char* kDemoContentDomain = "demo.mms.invalid";
inline constexpr uint64_t kPasswordSMSIntervalMs = 10 * 60 * 1000;
inline constexpr unsigned kPasswordRequestsPerAddress = 10;

void ProcessUserRequest(WebRequest& req);
void ProcessPasswordRecoveryRequest(WebRequest& req);
// Forgets the last test recipients and the password request counts (tests).
void ClearUserPageStateForTests();

}  // namespace mmsc
