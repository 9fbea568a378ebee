// admin_folders: MMS centre folders and status area (see admin_folders.h).
#include "gateway/admin/admin_folders.h"

#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

namespace {

// [MMSC] key of MMSC.INI, else <ProgramData><fallback> created; with '/'.
std::string MMSCFolderSetting(const char* key, const char* fallback) {
  char value[MAX_PATH];
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  std::string dir = value;
  if (dir.empty()) {
    char data[MAX_PATH];
    GetProgramDataDirectory(data);
    dir = std::string(data) + fallback;
    if (!osf::IsDirectory(dir)) osf::MakeDirs(dir);
  }
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool MakeLevel(std::string& path, const std::string& name) {
  path += name;
  if (!osf::IsDirectory(path) && !osf::MakeDirs(path)) return false;
  path += '/';
  return true;
}

}  // namespace

std::string GetMMSCUsersDirectory() { return MMSCFolderSetting("MMSCUsersDir", "MMSCUSERS"); }

std::string GetMMSCUserDirectory(const std::string& number) {
  if (number.find_first_of("/\\:") != std::string::npos || (!number.empty() && number[0] == '.')) return "";
  std::string path = GetMMSCUsersDirectory();
  std::string first = number.substr(0, 6);
  first.resize(6, 'X');
  std::string second = number.size() > 6 ? number.substr(6, 3) : "";
  second.resize(3, 'X');
  if (!MakeLevel(path, first) || !MakeLevel(path, second) || !MakeLevel(path, number.empty() ? "X" : number))
    return "";
  return path;
}

std::string GetVASPQDirectory() { return MMSCFolderSetting("VASPQDir", "VASPQ"); }

uint32_t CountVASPQMessages() {
  std::string root = GetVASPQDirectory();
  uint32_t count = 0;
  auto countIn = [&count](const std::string& dir) {
    for (const std::string& name : osf::ListFolderNoCase(dir, "*.MMS")) {
      std::string ini = name.substr(0, name.size() - 4) + ".INI";
      if (!osf::FindFileNoCase(dir, ini).empty()) ++count;
    }
  };
  countIn(root);
  for (const std::string& sub : osf::ListFolderNoCase(root, "*", true)) countIn(root + sub + "/");
  return count;
}

bool OpenMMSCSharedStatusArea(SharedArea& area) { return SharedAreaOpen("/ORVO_MMSC_ShMem", area) == 0; }

void CloseMMSCSharedStatusArea(SharedArea& area) { SharedAreaClose(area); }

}  // namespace gw
