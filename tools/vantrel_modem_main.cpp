// vantrel-modem: checks a GSM modem the way the gateway will use it.
//
//   vantrel-modem probe <connection>
//   vantrel-modem pdu-submit <recipient> <text> [dcs [validity [flags]]]
//
// The connection is a configured modem name: a device path (/dev/ttyUSB0,
// /dev/serial/by-id/...), "IPModem - host:port", or a name whose section in
// KORVEL.INI ($VANTREL_HOME) gives DevicePath. The device is opened as the
// gateway opens it (speed search, hammer pass, IP-modem login), then the
// full modem test runs. The dialogue is printed on standard error as the
// gateway's trace lines, with PINs and passwords masked. Exit codes: 0 the
// modem passed, 1 it could not be opened or failed the test, 2 bad command
// line. VANTREL_MODEM_TIME_SCALE (percent) shortens every wait, for tests.
//
// pdu-submit prints the TPDU length and the PDU (SMSC field 00, the
// modem's own; reference 00) that a modem would be given for the UTF-8 text, the data
// coding (decimal, default 0), the Validity text and the queue-file flags
// (decimal: 1 reply path, 2 receipt): for checking against other tools.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_log.h"
#include "gateway/delivery/modem/modem_open.h"
#include "gateway/delivery/modem/sms_pdu.h"
#include "gateway/settings/settings.h"
#include "tools/data_folder_note.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: vantrel-modem probe <connection>\n"
          "       vantrel-modem pdu-submit <recipient> <text> [dcs [validity [flags]]]\n");
  return 2;
}

int PduSubmit(int argc, char** argv) {
  gw::SubmitRequest request;
  request.recipient = argv[2];
  request.body = argv[3];
  request.textBody = true;
  request.testZeroMR = true;
  if (argc > 4) request.dcs = atoi(argv[4]);
  if (argc > 5) request.validity = argv[5];
  if (argc > 6) request.flags = static_cast<uint32_t>(atoi(argv[6]));
  gw::SubmitPDU pdu;
  if (!gw::BuildSMSSubmitPDU(request, pdu)) {
    fprintf(stderr, "vantrel-modem: the message does not fit one PDU\n");
    return 1;
  }
  printf("%u %s\n", pdu.tpduLength, pdu.hex.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && argc <= 7 && strcmp(argv[1], "pdu-submit") == 0) return PduSubmit(argc, argv);
  if (argc != 3 || strcmp(argv[1], "probe") != 0) return Usage();
  if (!tools::AnnounceDataFolder("vantrel-modem", tools::HomeMode::kMustExist)) return 1;
  const char* scale = getenv("VANTREL_MODEM_TIME_SCALE");
  if (scale && atoi(scale) > 0) gw::SetModemTimeScalePercent(atoi(scale));

  std::shared_ptr<gw::GatewaySettings> settings = gw::ReadGatewaySettings();
  settings->Debug2 = 1;
  core::DebugLogOptions options = gw::DebugLogOptionsOf(*settings);
  options.debug = true;
  options.debug2 = true;
  options.fileName = "MODEMPROBE.LOG";
  core::SetDebugLogOptions(options);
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
