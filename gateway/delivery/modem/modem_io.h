// modem_io: AT commands to a GSM modem and the reading of its answers.
//
// Contract:
//  - A device (platform/base/modem_device.h) belongs to one sender thread;
//    these functions keep no state between calls.
//  - SendModemCommand sleeps ModemSendDelay, then writes the text in chunks
//    of ModemMaxBytesPerSend (IPModemMaxBytes for an IP modem, through
//    SendModemCommandIPModem); a chunk the device does not take within
//    11 s ends the write. Returns true when every byte went out; a short
//    write logs "Wrote %u bytes, expected %u bytes" and the command with
//    its secrets masked (never the text itself for an IP modem).
//  - The readers wait for whole final lines: "OK" alone on a line after the
//    expected text, an error line ("ERROR", "+CMS ERROR: n", "+CME ERROR:
//    n") or, in prompt mode, ">" at the start of a line. An "OK" or
//    "ERROR" inside a listed message never ends a read. They return the
//    byte count in the buffer (0 after a read error) and what arrived when
//    the time runs out or the program shuts down. NUL bytes are stored as
//    blanks; a response that fills the buffer is returned as it fits.
//  - Unsolicited +CMT:/+CDS: messages are taken out of every response
//    (FilterCMTandCDS, modem_urc.h). An incomplete one may extend a read
//    once, by at most 5 s past its deadline; nothing else extends it.
//  - Time: every wait goes through ModemMs so the tests can run the modem
//    dialogue on a shorter clock (SetModemTimeScalePercent, default 100).
//  - MaskModemSecrets hides PINs (AT+CPIN=), passwords and IP-modem login
//    texts given by the caller in any text that is logged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/modem_device.h"

namespace gw {

// What the readers pass on to the handling of messages found in answers.
struct ModemLink {
  const char* connectionName = "";
  const char* ownNumber = "";
  int acknowledge = 0;            // send AT+CNMA for each message found
  time_t* lastReceived = nullptr; // status-report sink of the PDU decoder
  // Text mode: the modem's character set (AT+CSCS) that received texts
  // come in; null takes them as they come.
  const char* charset = nullptr;
};

void SetModemTimeScalePercent(int percent);
int64_t ModemMs(int64_t ms);
// The millisecond tick.
int64_t ModemNowMs();
// Sleeps ModemMs(ms), waking early on shutdown.
void ModemSleep(int64_t ms);

// Secret texts (passwords, login sends) masked besides AT+CPIN= values;
// process-wide, added by the IP-modem login.
void AddModemSecret(const std::string& secret);
std::string MaskModemSecrets(const std::string& text);

bool SendModemCommand(ModemDevice& device, const char* text);
bool SendModemCommandIPModem(ModemDevice& device, const char* text);
size_t FlushInput(ModemDevice& device);

// Reader of the working sender: OldModemHandler picks ReceiveModemCommandOld.
size_t ReceiveModemResponse(ModemDevice& device, char* buffer, size_t size, int* ackPending, const char* expected,
                            int timeoutSeconds, const ModemLink& link, bool extraCR, int* newMessage);
size_t ReceiveModemPrompt(ModemDevice& device, char* buffer, size_t size, int timeoutSeconds, int* ackPending,
                          const ModemLink& link, int* newMessage);
size_t ReceiveModemCommand(ModemDevice& device, char* buffer, size_t size, bool promptMode, int* ackPending,
                           const char* expected, int timeoutSeconds, const ModemLink& link, bool extraCR,
                           int* newMessage);
size_t ReceiveModemCommandOld(ModemDevice& device, char* buffer, size_t size, int timeoutSeconds);

// True when a line of the text is "OK".
bool IsOKResponse(const char* text);
// Where a read stops: the final line the text holds, if any.
enum class FinalLine { None, OK, Error, Prompt };
FinalLine FindFinalLine(const char* text, const char* expected, bool promptMode);

// Working timeouts of a connection's device (OldPollingLogic, MinimumReadDelay).
void SetModemTimeouts(const char* connectionName, ModemDevice& device);

// A blocking command-and-answer helper: sends text and reads (seconds)
// with the link; true when the answer holds an OK line.
bool ModemCommandOK(ModemDevice& device, const char* text, int seconds, const ModemLink& link, std::string* answer,
                    int* ackPending = nullptr);

}  // namespace gw
