// ini_password: the reversible scrambling of passwords kept in the INI files
// (AdminPassword, the service-provider accounts' Password and the like),
// shared with the configuration program, mmsc and Dravon. It is in the
// namespace core of the shared code that calls it.
//
// Contract:
//  - ScrambleINIPassword(key, plain): for each byte i of plain (at most
//    499), xor with key[i % len], subtract the half-swapped key byte
//    key[(i + 2) % len] (modulo 256), and write two letters: 'A' + high
//    half, 'K' + low half. Empty when key or plain is empty.
//  - UnscrambleINIPassword(key, stored) is the exact inverse; a letter
//    outside 'A'..'P' (first) or 'K'..'Z' (second) decodes as 0 for its
//    half, a last odd letter pairs with nothing. The text ends at the first
//    decoded NUL. A value that was never scrambled decodes to other text.
//  - This is obfuscation, not protection: anyone with the key reads it.
#pragma once
#include <string>
#include <string_view>

namespace core {

// The key shared with the configuration program and mmsc.
inline constexpr const char* kINIPasswordKey = "mepolux";

std::string ScrambleINIPassword(std::string_view key, std::string_view plain);
std::string UnscrambleINIPassword(std::string_view key, std::string_view stored);

}  // namespace core
