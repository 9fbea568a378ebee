// receive_mms_callback: the received-MMS callback, run once for each MMS
// header file that either program writes into the gateway's MMS-IN store.
//
// Contract:
//  - ExecReceiveMMSCallback(header path): [KORVEL] ReceiveMMSCallback (at
//    most 499 characters), nothing when empty. An http:// or https:// URL
//    gets "@@Filename@@" replaced by the URL-encoded file name (no folder)
//    and is fetched (120 s), its answer dropped. Anything else is a command
//    line split into an argument vector (no shell; "@@Filename@@" replaced
//    in each argument) and started with standard handles on /dev/null,
//    waited for Waits().receiveMMSProgramTimeoutMs (300 s) and then killed. A
//    program that cannot be started is logged and ignored. Debug lines
//    under the tag "ExecReceiveMMSCallback", URL passwords masked.
//  - Runs on the caller's thread; any thread.
#pragma once
#include <string>

namespace core {

void ExecReceiveMMSCallback(const std::string& headerPath);

}  // namespace core
