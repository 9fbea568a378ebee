// vantrelctl: the service host's view of a running program through its
// shared status area.
//
//   vantrelctl status [--mmsc]   print bytes 0-4 of the area
//   vantrelctl stop [--mmsc]     set byte 0 (stop request), then print
//
// Exit code 0 when the area was found, 1 when the program is not running,
// 2 for a usage error. VANTREL_INSTANCE selects the same area suffix as the
// programs use.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/shmarea.h"

namespace {

const char kUsageText[] =
    "Usage: vantrelctl [status|stop] [--mmsc]\n"
    "Looks at a running gateway (or with --mmsc the MMS service centre) through\n"
    "its shared status area, found by VANTREL_INSTANCE like the programs do.\n"
    "  status  print bytes 0-4 of the area (the default): stop requested, web\n"
    "          port listening, web port could not be opened, SMPP server port\n"
    "          listening, SMPP server port could not be opened; with --mmsc\n"
    "          bytes 0-6: stop requested, web port listening, web port could not\n"
    "          be opened, 3 and 4 unused, SMTP port listening, SMTP port could\n"
    "          not be opened\n"
    "  stop    ask the program to stop (byte 0), then print the bytes\n"
    "Exit status: 0 running, 1 not running, 2 bad command line.\n"
    "Operator's guide: docs/guide.md (Logs and counters).\n";

}  // namespace

int main(int argc, char** argv) {
  std::string command = "status";
  const char* base = "/ORVO_KORVEL_ShMem";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsageText, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--mmsc") == 0) {
      base = "/ORVO_MMSC_ShMem";
    } else if (strcmp(argv[i], "stop") == 0 || strcmp(argv[i], "status") == 0) {
      command = argv[i];
    } else {
      fputs(kUsageText, stderr);
      return 2;
    }
  }
  SharedArea area;
  int rc = SharedAreaOpen(base, area);
  if (rc != 0 || !SharedAreaIsHeld(base)) {
    fprintf(stderr, "%s: not running\n", SharedAreaName(base).c_str());
    if (rc == 0) SharedAreaClose(area);
    return 1;
  }
  if (command == "stop") area.bytes[0] = 1;
  int shown = strcmp(base, "/ORVO_MMSC_ShMem") == 0 ? 7 : 5;
  for (int i = 0; i < shown; ++i) printf(i ? " %u" : "%u", area.bytes[i]);
  printf("\n");
  SharedAreaClose(area);
  return 0;
}
