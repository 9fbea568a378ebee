// version: the program's name and version as shown in banners.
#pragma once
namespace gw {
inline constexpr const char* kVersionBanner = "Vantrel SMS Gateway 1.0";
inline constexpr const char* kEventSource = "DudeZOV";
}  // namespace gw
