// modem_recovery: the last-resort steps for a modem that stays silent.
//
// Contract:
//  - FindUSBDeviceOfTty gives the sysfs folder of the USB device a terminal
//    device belongs to (the nearest parent holding "authorized" and
//    "idVendor"), or empty (a pseudo-terminal, a built-in serial port).
//  - SetUSBModemEnabled(device path, enable) runs the program folder's
//    "lunket ENABLE|DISABLE <sysfs folder>" and waits up to 60 s; true when
//    it exits with 0 or 1. A device that is not on USB, or a missing lunket,
//    gives false with a debug line.
//  - StopGatewayService asks the gateway to end (the shutdown flag); the
//    supervisor (systemd unit or scripts/supervise) starts it again.
//  - RestartLocalServer never reboots the host: it logs that the gateway
//    process is to be restarted and returns 1, and the caller ends the
//    gateway for its supervisor to restart.
#pragma once
#include <string>

namespace gw {

std::string FindUSBDeviceOfTty(const std::string& devicePath);
bool SetUSBModemEnabled(const std::string& devicePath, bool enable);
void StopGatewayService();
int RestartLocalServer();

}  // namespace gw
