// route_decisions: which connection may carry which message.
//
// Contract:
//  - The decisions read PreferredRouteList and PreferredSenderList through
//    snapshots (reload_lists.h) and the connections' sections of KORVEL.INI
//    at each call; they never fail: missing keys give the defaults.
//  - Route entries are wildcard patterns matched against the whole number;
//    the longest matching pattern wins and equal lengths go to the asking
//    connection. Connection names are compared ignoring case everywhere.
//  - IsSupportedRoute(U, S, R, Bin, T, K, invalid): 1 when connection K
//    should carry the message; sets *invalid to 1 when no connection at all
//    would take it (the sender then fails the message), clears it when the
//    decision got that far and found a taker.
//  - GetMessageRoutes appends every connection that may carry the message.
//  - Reject-code lists: SMPP statuses are written "%X", UCP and CIMD codes
//    "%u"; "All" matches every code but -1, -2, -3 (and for SMPP 0x14 and
//    0x58).
//  - GetSMSCSendInterval: milliseconds between two sends from SMSCSendLimit
//    "count[/seconds]", 0 for no limit.
//  - IsPrimaryRouteInError: a connection of that name decides alone (1 when
//    its .ERR file holds text); otherwise the connections without their own
//    BackupForRoute whose RouteName is the name are the primaries: 0 as
//    soon as one is error-free, 1 when there were some and all are in error,
//    0 when there were none.
#pragma once
#include <cstdint>
#include <string>

#include "core/util/string_list.h"

namespace gw {

using namespace core;

// The name of the local-routing connection.
inline constexpr const char* kVirtualSMSCName = "SDKLINK - VirtualSMSC";

int IsSupportedRoute(const char* user, const char* sender, const char* recipient, int binary,
                     const char* serviceType, const char* connection, int* invalid);
void GetMessageRoutes(const char* user, const char* sender, const char* recipient, int binary,
                      const char* serviceType, StringList*& routes);

int IsAllowedUserForConnection(const char* user, const char* connection);
int IsMessageTypeAllowed(const char* connection, int binary);
int IsConnectionSender(const char* sender, const char* connection);
int MatchRouteEntry(const char* entry, const char* recipient, const char* serviceType);
int CheckBlockedRoute(const char* connection, const char* recipient, const char* serviceType);
int IsBestServiceTypeRoute(const char* connection, const char* serviceType);
int IsOtherServiceTypeRoute(const char* connection, const char* serviceType);
int CheckInvalidRoute(const char* route, int* invalid);

int IsSMPPRejectErrorCode(const char* connection, int32_t status);
int IsUCPRejectErrorCode(const char* connection, int32_t code);
int IsCIMDRejectErrorCode(const char* connection, int32_t code);

uint32_t GetSMSCSendInterval(const char* connection);

// 1 when the connection's .ERR file is missing or empty.
int IsConnectionErrorClear(const char* name);
int IsPrimaryRouteInError(const char* name);
int IsConfiguredConnectionName(const char* name);

}  // namespace gw
