// modem_recovery: USB cycling and gateway restarts (see modem_recovery.h).
#include "gateway/delivery/modem/modem_recovery.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Finds the USB device behind a modem's terminal, switches it off or on through the lunket helper
// program, and asks the gateway to end when that is not enough. The lookup rests on sysfs links,
// and a path that does not resolve becomes an empty string, which the callers treat as not found.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return std::string();
  return resolved;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

// For /dev/ttyUSB0 the link /sys/class/tty/ttyUSB0/device is resolved and its last folder is cut
// off until a match appears. idVendor is required as well because a USB interface folder can also
// hold "authorized".
std::string FindUSBDeviceOfTty(const std::string& devicePath) {
  std::string real = RealPath(devicePath);
  if (real.empty()) return std::string();
  std::string base = real.substr(real.rfind('/') + 1);
  std::string dir = RealPath("/sys/class/tty/" + base + "/device");
  // The trailing slash in the prefix ends the climb before /sys/devices itself, and an empty path
  // never enters the loop.
  while (dir.size() > 1 && dir.rfind("/sys/devices/", 0) == 0) {
    if (Exists(dir + "/authorized") && Exists(dir + "/idVendor")) return dir;
    dir.erase(dir.rfind('/'));
  }
  return std::string();
}

bool SetUSBModemEnabled(const std::string& devicePath, bool enable) {
  const char* tag = enable ? "USBModemEnable" : "USBModemDisable";
  std::string usb = FindUSBDeviceOfTty(devicePath);
  if (usb.empty()) {
    WriteDebugLogF(tag, "%s is not a USB device, nothing to do", devicePath.c_str());
    return false;
  }
  char folder[PATH_MAX];
  GetRealProgramDirectory(folder);
  // The name is appended directly, so the folder must end with a slash.
  std::string program = std::string(folder) + "lunket";
  if (!Exists(program)) {
    WriteDebugLogF(tag, "%s is missing", program.c_str());
    return false;
  }
  WriteDebugLog(tag, usb.c_str());
  SpawnResult run = RunProcess({program, enable ? "ENABLE" : "DISABLE", usb}, "", "", "", 60000);
  if (!run.started || run.timedOut || (run.exitCode != 0 && run.exitCode != 1)) {
    WriteDebugLogF(tag, "lunket failed (exit %d)", run.exitCode);
    return false;
  }
  return true;
}

void StopGatewayService() {
  WriteDebugLog("StopGatewayService", "Stopping the gateway for its supervisor to restart it");
  // Raises the flag and returns at once, without waiting for the shutdown.
  ShutdownFlag.store(1);
}

int RestartLocalServer() {
  WriteDebugLog("RestartLocalServer", "Entering RestartLocalServer");
  WriteDebugLog("RestartLocalServer", "The host is not rebooted: the gateway restarts to recover its modems");
  return 1;
}

}  // namespace gw
