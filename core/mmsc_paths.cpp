// mmsc_paths: the MMS service centre's shared folders (see mmsc_paths.h).
#include "core/mmsc_paths.h"

#include "platform/base/osfile.h"
#include "platform/dravon/vasp_root.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

// [MMSC] key as a folder ending in '/', else <ProgramData>fallback/
// (created when missing).
std::string MMSCFolder(const char* key, const char* fallback) {
  char value[261] = {0};
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  std::string folder = value;
  if (!folder.empty()) {
    // Only the last character is turned, so that "D:/mms\" ends in one separator; backslashes
    // further inside stay as written.
    if (folder.back() == '\\') folder.back() = '/';
    return osf::WithSlash(folder);
  }
  char data[MAX_PATH];
  GetProgramDataDirectory(data);
  folder = osf::WithSlash(data) + fallback + "/";
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  return folder;
}

// An empty number passes and is filed under "X" by GetMMSCUserDirectory. Refusing a leading '.'
// rules out "." and ".." as folder names.
bool IsSafeNumber(const std::string& number) {
  if (!number.empty() && number[0] == '.') return false;
  for (unsigned char c : number)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// The text is cut first, so the count of 'X' cannot go below zero: at width 6, "12345" gives
// "12345X" and "1234567" gives "123456".
std::string Padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.append(width - out.size(), 'X');
  return out;
}

}  // namespace

std::string GetVASPQDirectory() { return MMSCFolder("VASPQDir", "VASPQ"); }

std::string GetVASPConfigDirectory() { return VASPConfigRoot(); }

std::string GetMMSCUsersDirectory() { return MMSCFolder("MMSCUsersDir", "MMSCUSERS"); }

std::string GetMMSCUserDirectory(const std::string& number) {
  if (!IsSafeNumber(number)) return "";
  std::string path = GetMMSCUsersDirectory();
  // "4915112345" gives "491511/234/4915112345/" and "123" gives "123XXX/XXX/123/". The size test
  // is needed because substr throws when its start lies beyond the end of the text.
  const std::string levels[3] = {Padded(number, 6), Padded(number.size() > 6 ? number.substr(6, 3) : "", 3),
                                 number.empty() ? "X" : number};
  for (const std::string& level : levels) {
    path += level + "/";
    if (!osf::IsDirectory(path)) osf::MakeDirs(path);
  }
  return path;
}

}  // namespace core
