// dravon: MMS centre state and the service-provider files (see dravon.h).
#include "platform/dravon/dravon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/osfile.h"
#include "platform/base/shmarea.h"
#include "platform/dravon/vasp_root.h"
#include "platform/quillet/quillet.h"

// [MMSC] VASPConfigDir with '/', else the program data folder.
std::string VASPConfigRoot() {
  char dir[MAX_PATH];
  MMSCIniGetProfileString("MMSC", "VASPConfigDir", "", dir, sizeof dir);
  std::string root = dir;
  if (root.empty()) {
    char data[MAX_PATH];
    GetProgramDataDirectory(data);
    root = data;
  }
  if (root.back() == '\\') root.back() = '/';
  if (root.back() != '/') root += '/';
  return root;
}

namespace {

int OpenFolderFile(const char* folder, VASPUserFile& file) {
  file.names.clear();
  file.open = false;
  std::string root = VASPConfigRoot();
  std::string dir = osf::FindFileNoCase(root, folder);
  if (dir.empty() || !osf::IsDirectory(dir)) return 0;
  dir += '/';
  for (const std::string& name : osf::ListFolderNoCase(dir, "*", true)) {
    if (name.size() >= sizeof(VASPUserRecord::name)) continue;  // a cut name would name another folder
    if (!osf::FindFileNoCase(dir + name, "VASP.INI").empty()) file.names.push_back(name);
  }
  file.open = true;
  return 1;
}

int GetRecord(const VASPUserFile& file, unsigned index, VASPUserRecord& record) {
  if (!file.open || index >= file.names.size()) return 0;
  memset(&record, 0, sizeof record);
  const std::string& name = file.names[index];
  memcpy(record.name, name.data(), name.size());
  return 1;
}

}  // namespace

int IsMMSCServiceInstalled() {
  char program[MAX_PATH];
  GetRealProgramDirectory(program);
  std::string path = std::string(program) + "mmsc";
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0 ? 1 : 0;
}

int IsMMSCServiceActive() { return SharedAreaIsHeld("/ORVO_MMSC_ShMem") ? 1 : 0; }

int VASPOpenUserFile(VASPUserFile& file, unsigned) { return OpenFolderFile("VASPIN", file); }
int VASPGetUserRecord(VASPUserFile& file, unsigned index, VASPUserRecord& record) {
  return GetRecord(file, index, record);
}
void VASPCloseUserFile(VASPUserFile& file) {
  file.names.clear();
  file.open = false;
}

int VASPOutOpenUserFile(VASPUserFile& file, unsigned) { return OpenFolderFile("VASPOUT", file); }
int VASPOutGetUserRecord(VASPUserFile& file, unsigned index, VASPUserRecord& record) {
  return GetRecord(file, index, record);
}
void VASPOutCloseUserFile(VASPUserFile& file) { VASPCloseUserFile(file); }
