// vantrel-modem: checks a GSM modem the way the gateway will use it.
//
//   vantrel-modem probe <connection>
//
// The connection is a configured modem name: a device path (/dev/ttyUSB0,
// /dev/serial/by-id/...), "IPModem - host:port", or a name whose section in
// KORVEL.INI ($VANTREL_HOME) gives DevicePath. The device is opened as the
// gateway opens it (speed search, hammer pass, IP-modem login), then the
// full modem test runs. The dialogue is printed on standard error as the
// gateway's trace lines, with PINs and passwords masked. Exit codes: 0 the
// modem passed, 1 it could not be opened or failed the test, 2 bad command
// line. VANTREL_MODEM_TIME_SCALE (percent) shortens every wait, for tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/delivery/modem/modem_open.h"

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "probe") != 0) {
    fprintf(stderr, "usage: vantrel-modem probe <connection>\n");
    return 2;
  }
  const char* scale = getenv("VANTREL_MODEM_TIME_SCALE");
  if (scale && atoi(scale) > 0) gw::SetModemTimeScalePercent(atoi(scale));

  std::shared_ptr<gw::GatewaySettings> settings = gw::ReadGatewaySettings();
  settings->Debug2 = 1;
  gw::DebugLogOptions options = gw::DebugLogOptionsOf(*settings);
  options.debug = true;
  options.debug2 = true;
  options.fileName = "MODEMPROBE.LOG";
  gw::SetDebugLogOptions(options);
  gw::PublishGatewaySettings(std::move(settings));

  gw::ModemLink link;
  link.connectionName = argv[2];
  gw::OpenDeviceResult opened = gw::OpenDevice(argv[2], link);
  if (!opened.device.isOpen()) {
    printf("%s\n%s\n", opened.failure.c_str(), gw::kModemOpenFailedText);
    return 1;
  }
  gw::SetModemTimeouts(argv[2], opened.device);
  bool ok = gw::ModemTest(opened.device, link, nullptr, true);
  printf("ModemTest %s\n", ok ? "OK" : "Failed");
  return ok ? 0 : 1;
}
