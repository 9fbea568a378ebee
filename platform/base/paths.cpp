// paths: data home and program folder (see paths.h).
#include "platform/base/paths.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/base/osfile.h"

extern char** environ;

namespace {

// A thread's copy of one environment variable. Request threads ask for the
// data folder several times per request, and getenv walks the whole
// environment each time; the copy is taken again only when the variable's
// entry may have changed: another environment array, another entry in its
// place, or other text in it (putenv lets a caller change a string it
// gave in place).
struct EnvCopy {
  char** env = nullptr;
  size_t index = 0;
  const char* entry = nullptr;  // "NAME=value" as found in env[index]
  std::string text;             // its text when found
  bool found = false;
  uint64_t taken = 0;           // moves each time the copy is taken again
};

bool StillValid(const EnvCopy& c, char** env) {
  if (!c.found || env == nullptr || env != c.env) return false;
  const char* e = env[c.index];
  return e == c.entry && std::strcmp(e, c.text.c_str()) == 0;
}

// The variable's value, null when unset; good until the next call on this
// thread for the same copy.
const char* EnvValue(EnvCopy& c, const char* name) {
  const size_t len = std::strlen(name);
  char** env = environ;
  if (!StillValid(c, env)) {
    const uint64_t taken = c.taken + 1;
    c = EnvCopy{};
    c.taken = taken;
    for (size_t i = 0; env && env[i]; ++i) {
      if (std::strncmp(env[i], name, len) == 0 && env[i][len] == '=') {
        c.env = env;
        c.index = i;
        c.entry = env[i];
        c.text = env[i];
        c.found = true;
        break;
      }
    }
    if (!c.found) return nullptr;
  }
  return c.text.c_str() + len + 1;
}

}  // namespace

const std::string& DataHome() {
  thread_local EnvCopy copy;
  thread_local uint64_t madeFrom = 0;  // copy.taken the folder was made from
  thread_local std::string home;
  const char* value = EnvValue(copy, "VANTREL_HOME");
  if (madeFrom != 0 && madeFrom == copy.taken) return home;
  home = (!value || !*value) ? std::string("/var/lib/vantrel/") : osf::WithSlash(value);
  madeFrom = copy.taken;
  return home;
}

std::string ProgramDir() {
  thread_local EnvCopy copy;
  const char* dir = EnvValue(copy, "VANTREL_PROGRAM_DIR");
  if (dir && *dir) return osf::WithSlash(dir);
  // The running executable does not change: its folder is read once.
  static const std::string* exeFolder = [] {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return new std::string("./");
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return new std::string("./");
    return new std::string(exe.substr(0, slash + 1));
  }();
  return *exeFolder;
}
