// Quillet: the INI entry points bound to KORVEL.INI and MMSC.INI, and the
// folder getters. See quillet.h for the contract.
//
// An INI file that was never registered is taken from its standard place in
// the program data folder, so a program that only reads (mmsc reading the
// [SharedVolume] keys of KORVEL.INI) needs no set-up call.
#include "platform/quillet/quillet.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"

namespace {

struct IniName {
  const char* standardName;
  std::string path;  // empty: the standard place
};

std::mutex g_iniMutex;
IniName g_smsIni{"KORVEL.INI", {}};
IniName g_mmscIni{"MMSC.INI", {}};
// Moves with every Set call, so a thread's copy of the names (NameOf)
// needs no lock while they stand.
std::atomic<uint64_t> g_namesSet{1};

void SetName(IniName& ini, const char* path) {
  std::lock_guard<std::mutex> lock(g_iniMutex);
  ini.path = path ? path : "";
  g_namesSet.fetch_add(1, std::memory_order_release);
}

// The file's path: the registered one, else the standard place in the data
// folder (which may change between calls: tests). Good until this thread's
// next call for the same file.
const std::string& NameOf(IniName& ini) {
  struct Kept {
    uint64_t set = 0;
    std::string registered;
    std::string standard;
  };
  thread_local Kept kept[2];
  Kept& k = kept[&ini == &g_smsIni ? 0 : 1];
  const uint64_t set = g_namesSet.load(std::memory_order_acquire);
  if (k.set != set) {
    std::lock_guard<std::mutex> lock(g_iniMutex);
    k.registered = ini.path;
    k.set = set;
  }
  if (!k.registered.empty()) return k.registered;
  const std::string& home = DataHome();
  if (k.standard.size() != home.size() + std::strlen(ini.standardName) ||
      k.standard.compare(0, home.size(), home) != 0) {
    k.standard = home + ini.standardName;
  }
  return k.standard;
}


// Windows trims trailing blanks off the default.
std::string DefaultText(const char* def) {
  std::string d = def ? def : "";
  while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
  return d;
}

// GetPrivateProfileString: a null section lists the section names, a null
// key the key names of the section; otherwise the value or the default.
int GetProfileString(IniName& ini, const char* section, const char* key, const char* def, char* buf,
                     int size) {
  const std::string& path = NameOf(ini);
  if (section == nullptr) return ini::CopyList(ini::GetSectionNames(path), buf, size);
  if (key == nullptr) return ini::CopyList(ini::GetKeyNames(path, section), buf, size);
  std::string value;
  if (!ini::GetString(path, section, key, value)) value = DefaultText(def);
  return ini::CopyCut(value, buf, size);
}

int GetProfileSection(IniName& ini, const char* section, char* buf, int size) {
  std::vector<std::string> lines;
  if (section != nullptr)
    for (auto& kv : ini::GetSection(NameOf(ini), section)) lines.push_back(kv.first + "=" + kv.second);
  return ini::CopyList(lines, buf, size);
}

// A null key deletes the section, a null value the key.
int WriteProfileString(IniName& ini, const char* section, const char* key, const char* value) {
  if (section == nullptr) return 0;
  const std::string& path = NameOf(ini);
  if (key == nullptr) return ini::DeleteSection(path, section) ? 1 : 0;
  return ini::WriteString(path, section, key, value) ? 1 : 0;
}

// A data folder seen to exist is trusted for this long by the same thread:
// the getters are called many times per request, and a folder removed
// under a running program is made again on the next look after that.
constexpr uint64_t kFolderSeenMs = 1000;

// Fills buf (MAX_PATH) with dir, creating it when asked.
void FillFolder(char* buf, const std::string& dir, bool create) {
  if (create) {
    struct Seen {
      std::string dir;
      uint64_t atMs = 0;
    };
    thread_local Seen seen[4];
    thread_local unsigned nextSlot = 0;
    uint64_t now = MonotonicMs();
    Seen* hit = nullptr;
    for (Seen& s : seen)
      if (s.atMs && s.dir == dir && now - s.atMs < kFolderSeenMs) hit = &s;
    if (!hit) {
      if (osf::IsDirectory(dir) || osf::MakeDirs(dir)) {
        Seen& slot = seen[nextSlot++ % 4];
        slot.dir = dir;
        slot.atMs = now;
      }
    }
  }
  ini::CopyCut(dir, buf, MAX_PATH);
}

}  // namespace

void SMSIniSetFilename(const char* path) { SetName(g_smsIni, path); }
void MMSCIniSetFilename(const char* path) { SetName(g_mmscIni, path); }
const char* SMSIniGetFilename() { return NameOf(g_smsIni).c_str(); }
const char* MMSCIniGetFilename() { return NameOf(g_mmscIni).c_str(); }

int SMSIniGetProfileString(const char* section, const char* key, const char* def, char* buf, int size) {
  return GetProfileString(g_smsIni, section, key, def, buf, size);
}
int MMSCIniGetProfileString(const char* section, const char* key, const char* def, char* buf, int size) {
  return GetProfileString(g_mmscIni, section, key, def, buf, size);
}
int SharedVolumeIniGetProfileString(const char* section, const char* key, const char* def, char* buf,
                                    int size) {
  return GetProfileString(g_smsIni, section, key, def, buf, size);
}
int SMSIniGetProfileSection(const char* section, char* buf, int size) {
  return GetProfileSection(g_smsIni, section, buf, size);
}
int MMSCIniGetProfileSection(const char* section, char* buf, int size) {
  return GetProfileSection(g_mmscIni, section, buf, size);
}
int SMSIniGetSectionNames(char* buf, int size) {
  return ini::CopyList(ini::GetSectionNames(NameOf(g_smsIni)), buf, size);
}
int MMSCIniGetSectionNames(char* buf, int size) {
  return ini::CopyList(ini::GetSectionNames(NameOf(g_mmscIni)), buf, size);
}
int SMSIniWriteProfileString(const char* section, const char* key, const char* value) {
  return WriteProfileString(g_smsIni, section, key, value);
}
int MMSCIniWriteProfileString(const char* section, const char* key, const char* value) {
  return WriteProfileString(g_mmscIni, section, key, value);
}

void GetProgramDataDirectory(char* buf) { FillFolder(buf, DataHome(), true); }
void GetPrivateDataDirectory(char* buf) { FillFolder(buf, DataHome() + "PRIVATE/", true); }
void GetLogDirectory(char* buf) { FillFolder(buf, DataHome() + "LOGS/", true); }
void GetDebugLogDirectory(char* buf) { FillFolder(buf, DataHome() + "LOGS/", true); }
// mmsc writes its logs into the same folder; its file names differ.
void GetMMSCLogDirectory(char* buf) { FillFolder(buf, DataHome() + "LOGS/", true); }
void GetMMSCDebugLogDirectory(char* buf) { FillFolder(buf, DataHome() + "LOGS/", true); }
void GetRealProgramDirectory(char* buf) { FillFolder(buf, ProgramDir(), false); }
