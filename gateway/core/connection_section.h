// connection_section: where a connection's own settings live in KORVEL.INI.
//
// Contract:
//  - ConnectionSectionName: a name that does not begin (ignoring case)
//    with "SMPP - ", "HTTP - ", "UCP - ", "CIMD - " or "IPModem - " gets
//    "Modem - " in front; every '[' is written \x5B and every ']' \x5D.
//  - GetConnectionSetting: the key from the connection's section, or from
//    [KORVEL] when the connection is null or empty or the value there is
//    empty or absent; def when both are empty.
#pragma once
#include <string>

namespace gw {

std::string ConnectionSectionName(const char* connectionName);
std::string GetConnectionSetting(const char* connectionName, const char* key, const char* def);

}  // namespace gw
