// data_folder: the data folder check and the INI registration (see
// data_folder.h).
#include "core/data_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/quillet/quillet.h"

namespace core {

// Prepares the data folder at start-up and registers the INI files in it. DataFolderProblem
// creates the folder if needed and returns an empty string when it is usable, else a message for
// the user. RegisterIniFile hands a setter the full path of an INI file and creates the file when
// it is missing.
std::string DataFolderProblem(const char* banner) {
  std::string home = DataHome();
  std::error_code made;
  std::filesystem::create_directories(home, made);
  int error = 0;
  if (made) {
    error = made.value();
  } else if (::faccessat(AT_FDCWD, home.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    error = errno;
  }
  if (error == 0) return "";
  return std::string(banner) + " not started: the data folder " + home + " cannot be written (" +
         std::strerror(error) +
         "). Set VANTREL_HOME to a folder this user may write (the systemd unit sets it with "
         "Environment=VANTREL_HOME=...), or give this user write access to it.";
}

void RegisterIniFile(const char* name, void (*setter)(const char*)) {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  std::string path = std::string(dir) + name;
  // The pointer is valid only during this call, so a setter that keeps the path must copy it.
  setter(path.c_str());
  if (!osf::FileExists(path)) {
    osf::File f;
    osf::OpenFile(path, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false, f);
  }
}

}  // namespace core
