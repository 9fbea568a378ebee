// Entry point of the gateway program. "--help" and "--version" answer and
// end before anything else runs: they neither read nor create the data
// folder, and they leave a running copy alone.
#include <sys/resource.h>

#include <algorithm>

#include "core/program_args.h"
#include "core/version.h"
#include "gateway/main/gwmain.h"

namespace {

const char kHelpText[] =
    "Usage: vantrel [--help | --version]\n"
    "\n"
    "The Vantrel SMS gateway. It takes messages over HTTP (the send API on\n"
    "WebPort, default 8800), queues them as files in the data folder and sends\n"
    "them to the SMSCs that KORVEL.INI names with Modem1=, Modem2=, ... It runs\n"
    "until Ctrl-C, SIGTERM or 'vantrelctl stop', and exits on purpose to pick up\n"
    "a configuration update (a service host starts it again).\n"
    "\n"
    "Environment:\n"
    "  VANTREL_HOME         the data folder (default /var/lib/vantrel): KORVEL.INI,\n"
    "                       queues, accounts, LOGS/ (SMSOUT-<date>.LOG, EVENTLOG.TXT)\n"
    "  VANTREL_PROGRAM_DIR  the program folder (default: this program's folder)\n"
    "  VANTREL_INSTANCE     a suffix of the shared status area, to run several\n"
    "                       copies on one host\n"
    "\n"
    "Exit status: 0 after an orderly stop; 255 when it could not start (the\n"
    "reason is on standard error and in LOGS/EVENTLOG.TXT).\n"
    "Quick start: README.md. Operator's guide: docs/guide.md. Every setting:\n"
    "docs/settings.md.\n";

// Descriptors: a busy gateway holds one per web connection and, for a
// moment, one per message just queued (handed to the senders open). The
// soft limit goes up to the hard one (at most 65,536); nothing here uses
// select(), so descriptors past 1,024 are safe.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t want = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  int answered = core::AnswerProgramArguments(argc, argv, "vantrel", kHelpText, core::kVersionBanner);
  if (answered >= 0) return answered;
  RaiseOpenFileLimit();
  return gw::GatewayMain();
}
