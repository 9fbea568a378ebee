// lunket: switches a USB device off and on through sysfs, so a hung GSM
// modem can be cycled without unplugging it.
//
//   lunket ENABLE|DISABLE <USB device folder under /sys/devices>
//
// The folder must resolve inside /sys/devices and hold the "authorized"
// and "idVendor" files of a USB device; lunket writes 1 (ENABLE) or 0
// (DISABLE) to its "authorized" file. Writing it needs root (or write
// access granted to that file by a udev rule). LUNKET_SYSFS_ROOT replaces
// /sys for tests. Exit codes: 0 done, 1 the device was already in that
// state, 2 bad command line, 3 not a USB device folder, 4 the write failed
// (the reason is printed).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum Exit { kDone = 0, kAlready = 1, kUsage = 2, kNotUsb = 3, kWriteFailed = 4 };

std::string SysRoot() {
  const char* root = getenv("LUNKET_SYSFS_ROOT");
  return root && *root ? root : "/sys";
}

int Usage() {
  fprintf(stderr, "usage: lunket ENABLE|DISABLE <USB device folder under /sys/devices>\n");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  bool enable = strcasecmp(argv[1], "ENABLE") == 0;
  if (!enable && strcasecmp(argv[1], "DISABLE") != 0) return Usage();

  char resolved[PATH_MAX];
  char rootResolved[PATH_MAX];
  std::string devices = SysRoot() + "/devices";
  if (!realpath(devices.c_str(), rootResolved) || !realpath(argv[2], resolved)) {
    fprintf(stderr, "lunket: %s: %s\n", argv[2], strerror(errno));
    return kNotUsb;
  }
  std::string folder = resolved;
  std::string prefix = std::string(rootResolved) + "/";
  if (folder.compare(0, prefix.size(), prefix) != 0 || access((folder + "/idVendor").c_str(), F_OK) != 0 ||
      access((folder + "/authorized").c_str(), F_OK) != 0) {
    fprintf(stderr, "lunket: %s is not a USB device folder under %s\n", argv[2], devices.c_str());
    return kNotUsb;
  }
  std::string file = folder + "/authorized";
  char current = 0;
  int rfd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (rfd >= 0) {
    if (read(rfd, &current, 1) != 1) current = 0;
    close(rfd);
  }
  char want = enable ? '1' : '0';
  int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 || write(fd, &want, 1) != 1) {
    int err = errno;
    if (fd >= 0) close(fd);
    fprintf(stderr, "lunket: cannot write %s: %s%s\n", file.c_str(), strerror(err),
            err == EACCES || err == EPERM ? " (lunket needs root, or write access to this file through a udev rule)"
                                          : "");
    return kWriteFailed;
  }
  close(fd);
  printf("%s %s\n", enable ? "Enabled" : "Disabled", folder.c_str());
  return current == want ? kAlready : kDone;
}
