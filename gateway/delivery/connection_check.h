// connection_check: the start-up look at the connection lines of
// KORVEL.INI ([KORVEL] Modem1=, Modem2=, ...) that tells the operator,
// naming the key to change, about a line the senders cannot use as meant.
//
// Contract:
//  - CheckConnectionLines reads [KORVEL] Modem1 .. Modem<kMaxCheckedLines>
//    and returns one text per problem, in key order; an empty list when
//    every line is sound. It never changes anything: the senders still
//    treat every line as they always do.
//  - Problems: a line after an empty ModemN (the connection list ends at
//    the first empty one); a name that begins with a kind's word but not
//    with its "<KIND> - " prefix (it would be taken for a modem); a kind
//    whose address lacks the host, or (SMPP, UCP, CIMD, IPModem) the port,
//    or has a port outside 1-65535; an SMPP connection whose section is
//    missing, or whose UserName, Password or SystemType is longer than
//    SMPP carries (15, 8 and 12 characters: the SMSC would get them cut).
//  - Each text begins with the key, e.g. "Modem1=\"SMPP 10.0.0.1:2775\": ...",
//    and says what to write instead.
//  - ReportConnectionLineProblems writes each text as a debug line and a
//    warning event, and to standard error when toStderr.
#pragma once
#include <string>
#include <vector>

namespace gw {

inline constexpr unsigned kMaxCheckedLines = 200;

std::vector<std::string> CheckConnectionLines();
void ReportConnectionLineProblems(const std::vector<std::string>& problems, bool toStderr);

}  // namespace gw
