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
#pragma once
#include <string>

namespace gw {

std::string GetSMSCSectionName(const char* connectionName);
std::string UnescapeSMSCSectionName(const char* sectionName);
std::string GetConnectionSetting(const char* connectionName, const char* key, const char* def);

}  // namespace gw
