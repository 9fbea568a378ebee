// mmsc_paths: the MMS service centre's own folders and file layouts, and
// the small look-ups its neighbours' code uses.
//
// Contract:
//  - Every folder ends in '/'. Settings are read from [MMSC] of MMSC.INI
//    at every call. The [WAPPPG] URL is the shared GetWAPPPGURL
//    (core/wap/wap_push.h).
//  - GetVASPQDirectory, GetVASPConfigDirectory, GetMMSCUserDirectory: the
//    shared ones (core/mmsc_paths.h).
//  - GetMMSSMSDataDirectory: MmsSmsDataDir, else <ProgramData>MMSSMS/
//    (created when missing; a configured folder is not created).
//  - MMSStoreFilePath(day, hour, id, ext): <MMSC data folder>yyyymmdd/hh/
//    <8 hex digits>.<ext>, the store of one message (.MMS and .INI).
//  - VASPQueueRecordPath(mmsPath): the .INI beside a queued .MMS.
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <string>

#include "core/mmsc_paths.h"

namespace mmsc {

using core::GetMMSCUserDirectory;
using core::GetVASPConfigDirectory;
using core::GetVASPQDirectory;

std::string GetMMSSMSDataDirectory();
std::string MMSStoreFilePath(unsigned year, unsigned month, unsigned day, unsigned hour, uint32_t id,
                             const char* extension);
std::string VASPQueueRecordPath(const std::string& mmsPath);

}  // namespace mmsc
