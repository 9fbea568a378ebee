// paths: data home and program folder (see paths.h).
#include "platform/base/paths.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/base/osfile.h"

std::string DataHome() {
  const char* home = std::getenv("VANTREL_HOME");
  if (!home || !*home) return "/var/lib/vantrel/";
  return osf::WithSlash(home);
}

std::string ProgramDir() {
  const char* dir = std::getenv("VANTREL_PROGRAM_DIR");
  if (dir && *dir) return osf::WithSlash(dir);
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "./";
  return exe.substr(0, slash + 1);
}
