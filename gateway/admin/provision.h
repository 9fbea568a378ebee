// provision: /PROVISION, the machine interface that adds, modifies and
// deletes SMS accounts and MMSC accounts, checks and adds credit, and
// registers SDKLink phones.
//
// Contract:
//  - ProcessProvisionRequest runs on the connection's thread for a request
//    whose path begins with "/PROVISION" (installed by InstallAdminHandlers;
//    the connection closes after it). The address list, the refusal of
//    browser requests from other sites and the login are those of /ADMIN
//    (403 page, 403, 401 with realm "DudeZOV Administration"). There is no
//    form token: a request from a browser (its user agent, or a
//    Sec-Fetch-Site or Origin header) is answered "ERROR" and changes
//    nothing, since no page of ours sends one here; scripts keep working.
//    A login with AdminPasswordDelete / AdminPasswordModify reaches only a
//    Delete / Modify (else the 401 of that action's realm, or of the login
//    for any other action).
//  - Replies: "HTTP/1.0 200 OK", text/plain, no-cache, then "ERROR" and the
//    error text, or "OK" and optionally one information line. A Modify or
//    Delete that AdminPasswordModify / AdminPasswordDelete guards answers
//    401 with the realm "DudeZOV Administration Modify User" / "... Delete
//    User" unless the caller's password equals it exactly.
//  - Type is matched by its beginning: "SDKLink", then "MMS", then "SMS".
//  - Every value is checked before anything is written: a NUL or another
//    control character in any parameter (read whole, not cut at the NUL)
//    refuses the request whatever its action, and '=', '[', ']' or a
//    leading ';' in a name
//    that becomes a KORVEL.INI key, are refused ("Invalid characters in
//    <parameter>"); names and numbers that become folders must be folder
//    names (else they count as missing); CreditsToAdd must be a number.
//  - ReadProvisionParams / RunProvision are the pieces, for tests and the
//    fuzz target: RunProvision acts on the stores and KORVEL.INI of the
//    process (program data folder) and never sends anything.
#pragma once
#include <string>

#include "core/provision_mms.h"
#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

struct ProvisionParams {
  std::string type, adminAction, action, phoneNumber, name, password, fullName;
  std::string enableWebLogin, enableSmppLogin, enableSmtpLogin, enableCreditBalance, creditsToAdd;
  std::string forcedSender, restrictIP, recipients, throttle, webOptions;
  std::string limitDay, limitMonth, limitDefault, ipAddress, ipPort;
  bool hasForcedSender = false, hasRestrictIP = false, hasRecipients = false, hasThrottle = false;
  std::string refusedParam;  // the first parameter whose value holds a control character
};

struct ProvisionCaller {
  std::string address;  // dotted IPv4
  unsigned port = 0;
  std::string password;  // for AdminPasswordModify / AdminPasswordDelete
};

ProvisionParams ReadProvisionParams(char* request);
// The first value that may not be stored, as its error text; empty when
// every value may.
std::string RefusedProvisionValue(const ProvisionParams& p);
ProvisionOutcome RunProvision(const ProvisionParams& p, const ProvisionCaller& caller);
// The complete reply text for an outcome.
std::string ProvisionReply(const ProvisionOutcome& outcome);

void ProcessProvisionRequest(WebRequestContext& ctx);

}  // namespace gw
