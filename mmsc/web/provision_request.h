// provision_request: the MMS centre's /PROVISION?: one GET adds, modifies
// or deletes an MMSC account and answers in plain text.
//
// Contract:
//  - ProcessProvisionRequest (installed for the /PROVISION? route): the
//    admission of /ADMIN (admin_access.h: address list, cross-site refusal,
//    login with the shared throttle), then ProvisionMMS (core/
//    provision_mms.h) with the centre's rules: [MMSC] AdminPasswordDelete
//    and AdminPasswordModify (realms "MMSC Administration Delete User" /
//    "... Modify User"), a Modify rebuilds the whole record, each limit is
//    read alone, any other action is "Unsupported request".
//  - ReadMMSCProvisionParams: AdminAction, PhoneNumber, Name, Password,
//    FullName (100 characters each) and MaxMsgsPerDay / MaxMsgsPerMonth
//    (1023) through the centre's request reader; a value holding a control
//    character (also as %00 .. %1F) or text that is not UTF-8 gives
//    refusedValue "Invalid characters in <parameter>".
//  - ProvisionReplyText: "HTTP/1.0 200 OK", text/plain, no-cache, an empty
//    line, then "OK", or "ERROR" and the error line; a realm gives the 401.
//  Any thread; runs on the connection's thread.
#pragma once
#include <string>

#include "core/provision_mms.h"
#include "mmsc/core/web_routes.h"

namespace mmsc {

core::MMSCProvisionParams ReadMMSCProvisionParams(char* request);
core::MMSCProvisionRules MMSCProvisionRulesNow();
std::string ProvisionReplyText(const core::ProvisionOutcome& outcome);
void ProcessProvisionRequest(WebRequest& req);

}  // namespace mmsc
