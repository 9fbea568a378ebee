// modem_open: opening a GSM modem's device and bringing a silent modem back.
//
// Contract:
//  - OpenDevice(name, link) opens what the name says: "IPModem - host:port"
//    is a TCP connection with the connection's login script (Username,
//    Password, IPModemInitWaitFor<n>/IPModemInitSend<n>); a path beginning
//    with "/" is a terminal device; any other name ("COM3:", a telephony
//    line name) uses the connection's DevicePath key, and fails with a text
//    naming that key when it is not set. A terminal is tried at 115200,
//    57600, 38400, 19200, 9600 and 2400 bps; when none answers, one hammer
//    pass (HammerNonResponsiveModem) runs and the open is tried once more.
//    On failure the device is closed and failure holds the last reason.
//  - The recovery steps (TestModemSpeed, HammerNonResponsiveModem,
//    ModemHardReset, ModemPowerUp, ModemWaitForPowerUp, ModemTest) return
//    true on success and trace every step under their own names.
//  - There is no telephony API on Linux: the TAPI calls succeed and do
//    nothing.
//  - Called by the connection's own thread; nothing here is shared.
#pragma once
#include <string>

#include "gateway/delivery/modem/modem_io.h"

namespace gw {

inline constexpr const char* kModemOpenFailedText =
    "Modem Failure -- Unable to access modem, ensure that it is powered on and passes diagnostic tests.";
// The connection key holding the device of a "COM<n>:" or line-named modem.
inline constexpr const char* kDevicePathKey = "DevicePath";

struct OpenDeviceResult {
  ModemDevice device;
  std::string failure;  // the reason, when the device is not open
};

// Where a modem name leads: an IP modem, a device path, or an error text.
struct ModemTarget {
  bool ipModem = false;
  std::string path;   // device path, or "host:port" of an IP modem
  std::string error;  // set when the name cannot be resolved
};
ModemTarget ResolveModemName(const char* connectionName, const char* deviceName);

OpenDeviceResult OpenDevice(const char* name, const ModemLink& link);
bool TestModemSpeed(ModemDevice& device, unsigned baud, const ModemLink& link);
bool HammerNonResponsiveModem(const std::string& path, const ModemLink& link);
bool ModemHardReset(ModemDevice& device, const ModemLink& link);
bool ModemPowerUp(ModemDevice& device, const ModemLink& link);
bool ModemWaitForPowerUp(ModemDevice& device, const ModemLink& link);
bool ModemTest(ModemDevice& device, const ModemLink& link, int* ackPending, bool fullTest);

// The speeds tried by OpenDevice and by a hammer pass, in order.
extern const unsigned kOpenSpeeds[6];
extern const unsigned kHammerSpeeds[8];

struct TAPILineApp {
  unsigned long lineApp = 0;
  unsigned devices = 0;
  unsigned version = 0x20001;
  long event = -1;
};
int InitTAPIGlobal();
int InitTAPIThread(TAPILineApp& app);
void ShutdownTAPIThread(TAPILineApp& app);
void ShutdownTAPIGlobal();

}  // namespace gw
