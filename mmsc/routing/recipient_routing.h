// recipient_routing: the routing suffix of each recipient of a message:
// short codes, local subscribers, phones reached over IP, the operator's
// routing callback, the service provider's own routing and the outbound
// routing table.
//
// Contract:
//  - MMSRecipientList: the recipients handed to delivery, one text each
//    ("TO: ", "CC: ", "BCC: " or no prefix; "D-TO: " and "D-CC: " are only
//    shown); an empty entry ends the list.
//  - IsMMSCUserNumber: false with ForceRoutingCallback or
//    DisableMMSDirectDelivery, or while the user store held no users at the
//    last count (MMSCUserCount); else whether the store has the number
//    (without its suffix).
//  - ApplyShortCode: the [ShortCode] value of the recipient without its
//    suffix, when not empty (it replaces the whole recipient).
//  - BuildMMSRoutingURL: MMSRoutingURL, '?' or '&', "Type=MMSRouteCheck",
//    then From/VASPIN/To/VaspSender and Size as the callback sends them,
//    each value without its suffix and URL-encoded (CR, LF and every other
//    control byte too); at most 32,768 characters.
//  - ReadRoutingReply: the value after the first "Route=" (without regard
//    to case, blanks skipped) up to a byte of 32 or below, '<' or '>', at
//    most 1023 characters; empty when there is none.
//  - MMSRoutingCallback(settings, sender, recipient, vaspSender,
//    routingSender, size): the recipient with its routing suffix. E-mail
//    addresses, recipients with an explicit suffix other than /TYPE=PLMN
//    (callers that let outside submitters choose must remove theirs
//    first) and system users stay as they are; local users and [IPNotify]
//    phones get /TYPE=PLMN unless ForceRoutingCallback; then the callback
//    (one GET, 20 s, kept-alive connections of the routing pool with
//    RoutingKeepAlive), the "VASP:" account's MMSRouting, and the outbound
//    routing table decide. A route is used only when it is a route text
//    (outbound_routing.h); any other is ignored with a debug line. A route
//    file's Protocol (read through the INI cache, so edits show at once)
//    turns a route into Direct, WAPPush, BlockMessage, SMSPush or
//    "SMS::<route>". No route leaves the recipient as it was. Debug lines
//    under "MMSRoutingCallback". The result is at most kNumberBufferMax
//    characters.
//  - ApplyRecipientRouting(settings, sender, list, vaspSender,
//    routingSender, size): each entry's address (after its prefix and
//    blanks) is normalised, rewritten by MSISDNRecipientPrefixConvert,
//    routed, and given /TYPE=PLMN when it still has no suffix; an entry
//    whose normalised address holds '@', and every D-TO/D-CC entry, stays
//    as it was. The prefix and blanks before the address stay.
//  - Any thread may call; the callback blocks the calling thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/core/mmsc_settings.h"

namespace mmsc {

using MMSRecipientList = std::vector<std::string>;

inline constexpr size_t kRoutingURLMax = 32768;
inline constexpr size_t kRoutingReplyRouteMax = 1023;
inline constexpr int kRoutingCallbackSeconds = 20;

bool IsMMSCUserNumber(const MMSCSettings& settings, std::string_view recipient);
std::optional<std::string> ApplyShortCode(std::string_view recipient);

std::string BuildMMSRoutingURL(const MMSCSettings& settings, std::string_view sender, std::string_view recipient,
                               std::string_view vaspSender, uint32_t size);
std::string ReadRoutingReply(std::string_view reply);

std::string MMSRoutingCallback(const MMSCSettings& settings, std::string_view sender, std::string_view recipient,
                               std::string_view vaspSender, std::string_view routingSender, uint32_t size);

void ApplyRecipientRouting(const MMSCSettings& settings, std::string_view sender, MMSRecipientList& list,
                           std::string_view vaspSender, std::string_view routingSender, uint32_t size);

}  // namespace mmsc
