// passwords: comparing passwords and the internal account's password.
//
// Contract:
//  - PasswordEquals compares exactly (letter case counts) in time that
//    depends only on the lengths, never on where the texts differ.
//  - GetInternalPassword returns the password of the internal account
//    "localsystem", the value both programs share: [KORVEL]
//    LocalSystemPassword of KORVEL.INI. When the key is empty, a fresh
//    random password (32 hexadecimal digits from the system's random
//    source) is written there first, under a lock file in the private data
//    folder so that two programs starting together agree on one value.
//    An empty result means no password could be made; callers then refuse
//    the internal account. The value is never written to any log.
#pragma once
#include <string>
#include <string_view>

namespace core {

inline constexpr const char* kInternalAccountName = "localsystem";

bool PasswordEquals(std::string_view given, std::string_view expected);
std::string GetInternalPassword();

}  // namespace core
