// send_params: the pieces of ParseSendParameters (send_api.h) that stand
// on their own.
//
// Contract:
//  - ParseDelayUntil reads the decimal digits of the text in five groups,
//    each after any run of other characters: year (up to 4 digits), month,
//    day, hour, minute (up to 2 each); a missing group is 0.
//    IsRealDelayUntilTime: year 0 (no delay), or a calendar date with hour
//    0-23 and minute 0-59; a time that can never come due is refused.
//  - IsLocalDeliveryAllowed: LocalUser and InboundMessage put a message in
//    an account's inbox or inject it as received by the gateway (2-way
//    commands), so only these may use them: the internal account
//    "localsystem", an administrator account (admin flag 'j'), an account
//    naming itself as LocalUser, and anonymous requests (web login off)
//    from a local address.
//  - PrepareContinueURL: empty gives "javascript:history.back()"; a value
//    holding neither "://" nor "javascript:" (any case) gets "http://" in
//    front; cut to 1023 characters.
#pragma once
#include <string>

#include "core/util/datetime_util.h"
#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

DelayUntilTime ParseDelayUntil(const char* text);
bool IsRealDelayUntilTime(const DelayUntilTime& t);
bool IsLocalDeliveryAllowed(const WebRequestContext& ctx, const std::string& localUser);
std::string PrepareContinueURL(const char* value);

}  // namespace gw
