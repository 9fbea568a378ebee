// modem_telnet: the telnet side of IP modems, and waiting for their prompts.
//
// Contract:
//  - TelnetOptionName names an option as the trace shows it ("Unknown
//    Option %u (0x%02X)" past the table).
//  - ConsumeTelnetCommands takes the telnet commands (IAC and a byte of 240
//    or more) at the start of data, one by one, and says how many bytes they
//    took, the answer bytes to send and the trace lines. A command cut off
//    by the end of the data (IAC alone, an option byte missing, SB without
//    its SE yet) is left in place with partial set, to be completed by the
//    next read. doReplySent is the one-time DO 3 / WILL 3 reply of a wait.
//  - ReceiveModemCommandWaitForPrompt reads (binary-safe) until one of the
//    expected texts, separated by "+++", is in the buffer and returns the
//    byte count; 0 on a read error, a timeout, shutdown, or a buffer that
//    filled up without one (an IP modem talking endlessly). Unsolicited
//    messages are filtered as in every read.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "gateway/delivery/modem/modem_io.h"

namespace gw {

std::string TelnetOptionName(unsigned option);

struct TelnetConsumed {
  size_t consumed = 0;
  bool partial = false;
  std::string reply;
  std::vector<std::string> logLines;
};
TelnetConsumed ConsumeTelnetCommands(const unsigned char* data, size_t len, bool& doReplySent);

size_t ReceiveModemCommandWaitForPrompt(ModemDevice& device, char* buffer, size_t size, const char* expected,
                                        int timeoutSeconds, const ModemLink& link);

}  // namespace gw
