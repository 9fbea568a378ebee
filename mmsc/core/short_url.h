// short_url: the short links SMS pushes carry ("/MZ/" and eight
// characters), kept in Tobrin's short-link store for the web server to
// resolve.
//
// Contract:
//  - CreateShortURL(longPath): "/MZ/<code>" once the code is stored with
//    the path (sqlShortURLAdd), or "" when Tobrin (with sqlShortURLAdd and
//    sqlShortURLGet) is not bound, when five codes in a row are taken, or
//    when the store refuses.
//  - A code is eight characters of "A"-"Z", "a"-"z", "0"-"9", "-", "." (the
//    values 0-63), the low 48 bits of a 64-bit value, most significant
//    digit first. The values come from the kernel's random source, so a
//    link seen gives away no other link.
//  - SetShortCodeSourceForTests replaces the value source (null restores
//    the random one). Any thread may call CreateShortURL.
#pragma once
#include <cstdint>
#include <string>

namespace mmsc {

inline constexpr char kShortURLPrefix[] = "/MZ/";
inline constexpr char kShortCodeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";

std::string CreateShortURL(const std::string& longPath);
// The code of a value.
std::string ShortCodeOf(uint64_t value);

using ShortCodeSource = uint64_t (*)();
void SetShortCodeSourceForTests(ShortCodeSource source);

}  // namespace mmsc
