// version: the programs' names and versions as shown in banners.
//
// Contract: ProgramBanner() is the banner of the running program (the
// gateway's kVersionBanner unless its main chose another at start, before
// any thread runs); it is what mails and requests name as their sender.
#pragma once
namespace core {
inline constexpr const char* kVersionBanner = "Vantrel SMS Gateway 1.0";
inline constexpr const char* kMMSCVersionBanner = "Vantrel MMSC 1.0";
inline constexpr const char* kEventSource = "DudeZOV";

const char* ProgramBanner();
void SetProgramBanner(const char* banner);
}  // namespace core
