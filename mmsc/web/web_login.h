// web_login: the password checks of MM1 and EAIF submitters, through the
// centre's web login throttle (the pages' one, page_access.h).
//
// Contract:
//  - ThrottledLogin(peer, name, check): runs check() unless the address or
//    name is held (kHeld, check not run; nothing sleeps, a held login is
//    refused at once); counts a false check as a
//    failure and a true one as a success. Debug line under
//    "ThreadProcessConnection" for a held login (never the password).
//  - IsProvisionMarker(password): the password field that auto-provisioned
//    accounts carry ("**BpelAmzdowpjb**"), compared without regard to case:
//    such a password never logs in, whatever case it is given in.
//  - MMSCUserPasswordMatches(record, given): the given password equals the
//    record's exactly, in constant time, it is not empty and neither is
//    the marker.
//  - Any thread may call.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/dravon/dravon.h"

namespace mmsc {

inline constexpr const char* kProvisionMarkerPassword = "**BpelAmzdowpjb**";

enum class LoginResult { kOk, kWrong, kHeld };

LoginResult ThrottledLogin(const char* peer, const std::string& name, const std::function<bool()>& check);
bool IsProvisionMarker(std::string_view password);
bool MMSCUserPasswordMatches(const MMSCUserRecord& record, std::string_view given);

}  // namespace mmsc
