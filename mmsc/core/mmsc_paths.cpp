// mmsc_paths: folders, layouts and look-ups (see mmsc_paths.h).
#include "mmsc/core/mmsc_paths.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/queue_paths.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

std::string MMSCSectionValue(const char* section, const char* key, size_t size) {
  std::string value(size + 1, '\0');
  MMSCIniGetProfileString(section, key, "", value.data(), static_cast<int>(size));
  value.resize(std::char_traits<char>::length(value.c_str()));
  return value;
}

std::string AsFolder(std::string folder) {
  if (!folder.empty() && folder.back() == '\\') folder.back() = '/';
  return osf::WithSlash(folder);
}

std::string ProgramData() {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  return osf::WithSlash(dir);
}

}  // namespace

std::string GetMMSSMSDataDirectory() {
  std::string folder = MMSCSectionValue("MMSC", "MmsSmsDataDir", 259);
  if (!folder.empty()) return AsFolder(folder);
  folder = ProgramData() + "MMSSMS/";
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  return folder;
}

std::string MMSStoreFilePath(unsigned year, unsigned month, unsigned day, unsigned hour, uint32_t id,
                             const char* extension) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "%04u%02u%02u/%02u/%08X.%s", year, month, day, hour, static_cast<unsigned>(id),
                extension ? extension : "MMS");
  return core::GetMMSCDataDirectory() + tail;
}

std::string VASPQueueRecordPath(const std::string& mmsPath) {
  size_t slash = mmsPath.rfind('/');
  size_t dot = mmsPath.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return mmsPath + ".INI";
  return mmsPath.substr(0, dot) + ".INI";
}

}  // namespace mmsc
