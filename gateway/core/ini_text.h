// ini_text: one value of KORVEL.INI read now, for the modules that read a
// key where they use it rather than through a settings block.
//
// Contract: at most size - 1 characters of [section] key, def when the key
// is absent. Any thread may call (the INI module caches the parsed file).
#pragma once
#include <cstddef>
#include <string>

namespace gw {

std::string ReadSMSIniText(const char* section, const char* key, const char* def = "", size_t size = 500);

}  // namespace gw
