// connection_section: where a connection's own settings live in KORVEL.INI.
//
// Contract:
//  - GetSMSCSectionName: a connection name that does not begin (ignoring
//    case) with "SMPP - ", "HTTP - ", "UCP - ", "CIMD - " or "IPModem - "
//    gets "Modem - " in front; then every '[' is written as the four
//    characters \x5B and every ']' as \x5D (INI section names cannot hold
//    brackets).
//  - UnescapeSMSCSectionName: every \x5B back into '[' and every \x5D into
//    ']' (upper-case B and D only); all other text is left as it is. The
//    "Modem - " prefix stays.
//  - GetConnectionSetting: the key from the connection's section, or from
//    [KORVEL] when the connection is null or empty or the value there is
//    empty or absent; def when both are empty.
//  - The configured connections are the values of [KORVEL] Modem1, Modem2,
//    ... up to the first empty one.
//  - Route names: GetRouteNameSetting is the RouteName key of the
//    connection's section (at most 149 characters, empty when not set);
//    GetConnectionRouteName is that, or the connection name itself (at most
//    149 characters) when it is empty.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace core {

std::string GetSMSCSectionName(const char* connectionName);
std::string UnescapeSMSCSectionName(const char* sectionName);
std::string GetConnectionSetting(const char* connectionName, const char* key, const char* def);
// The key of the connection's own section only (at most size - 1
// characters), empty when absent.
std::string GetConnectionKey(const char* connectionName, const char* key, size_t size = 500);

// [KORVEL] Modem<index> (index from 1), at most maxLength - 1 characters;
// empty when absent.
std::string GetConfiguredConnection(unsigned index, size_t maxLength = 500);
std::vector<std::string> GetConfiguredConnections(size_t maxLength = 500);
// True when route equals (ignoring case) a configured connection or the
// RouteName of one.
bool IsConnectionOrRouteName(const char* route);

std::string GetRouteNameSetting(const char* connection);
std::string GetConnectionRouteName(const char* connection);

}  // namespace core
