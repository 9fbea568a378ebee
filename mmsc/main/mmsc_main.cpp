// Entry point of the MMS service centre. "--help" and "--version" answer
// and end before anything else runs.
#include "core/program_args.h"
#include "core/version.h"
#include "mmsc/main/mmscmain.h"

namespace {

// Starts the service centre unless the arguments ask for help or version text, in which case that
// text is the program's whole work.
const char kHelpText[] =
    "Usage: mmsc [--help | --version]\n"
    "\n"
    "The Vantrel MMS service centre. It runs beside the gateway (vantrel) on the\n"
    "same data folder, reads MMSC.INI (and a few keys of KORVEL.INI), writes\n"
    "LOGS/MMSC-<date>.LOG and its counters in PRIVATE/STATS/, and cleans up old\n"
    "data every hour. It runs until Ctrl-C, SIGTERM or 'vantrelctl stop --mmsc',\n"
    "and exits on purpose to pick up a configuration update (a service host\n"
    "starts it again).\n"
    "\n"
    "Environment:\n"
    "  VANTREL_HOME         the data folder (default /var/lib/vantrel)\n"
    "  VANTREL_PROGRAM_DIR  the program folder (default: this program's folder)\n"
    "  VANTREL_INSTANCE     a suffix of the shared status area, to run several\n"
    "                       copies on one host\n"
    "\n"
    "Exit status: 0 after an orderly stop; 255 when it could not start (the\n"
    "reason is on standard error).\n"
    "Operator's guide: docs/guide.md. Every setting: docs/settings.md.\n";

}  // namespace

int main(int argc, char** argv) {
  // A result of 0 or more means the arguments were dealt with and is the exit status; a negative
  // one lets the service start.
  int answered = core::AnswerProgramArguments(argc, argv, "mmsc", kHelpText, core::kMMSCVersionBanner);
  if (answered >= 0) return answered;
  // MMSCMain returns -1 when start-up fails, which the shell sees as 255 because only the low
  // eight bits of the status are kept.
  return mmsc::MMSCMain();
}
