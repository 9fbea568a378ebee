// modem_telnet: telnet commands of IP modems and prompt waits (see modem_telnet.h).
#include "gateway/delivery/modem/modem_telnet.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "gateway/delivery/modem/modem_urc.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

// Command bytes of the telnet protocol, each sent after an IAC byte. ConsumeTelnetCommands relies
// on their numeric order: WILL, WONT, DO and DONT are the unbroken range 0xFB to 0xFE, which one
// range check recognises as the commands that carry an option byte.
constexpr unsigned char kIAC = 0xFF;
constexpr unsigned char kDONT = 0xFE;
constexpr unsigned char kDO = 0xFD;
constexpr unsigned char kWONT = 0xFC;
constexpr unsigned char kWILL = 0xFB;
constexpr unsigned char kSB = 0xFA;
constexpr unsigned char kSE = 0xF0;
constexpr unsigned char kSuppressGoAhead = 3;

// The index is the option code, so an entry can't be removed or moved without renaming all that
// follow. The nullptr keeps code 38 in place and makes TelnetOptionName fall back to its number.
constexpr const char* kOptionNames[] = {
    "Binary Transmission",
    "Echo",
    "Reconnection",
    "Suppress Go Ahead",
    "Approx Message Size Negotiation",
    "Status",
    "Timing Mark",
    "Remote Controlled Trans and Echo",
    "Output Line Width",
    "Output Page Size",
    "Output Carriage-Return Disposition",
    "Output Horizontal Tab Stops",
    "Output Horizontal Tab Disposition",
    "Output Formfeed Disposition",
    "Output Vertical Tabstops",
    "Output Vertical Tab Disposition",
    "Output Linefeed Disposition",
    "Extended ASCII",
    "Logout",
    "Byte Macro",
    "Data Entry Terminal",
    "SUPDUP",
    "SUPDUP Output",
    "Send Location",
    "Terminal Type",
    "End of Record",
    "TACACS User Identification",
    "Output Marking",
    "Terminal Location Number",
    "Telnet 3270 Regime",
    "X.3 PAD",
    "Negotiate About Window Size",
    "Terminal Speed",
    "Remote Flow Control",
    "Linemode",
    "X Display Location",
    "Telnet Environment Option",
    "Telnet Authentication Option",
    nullptr,
    "Telnet Environment Option",
};

// Two-byte commands, 0xF0 (index 0) to 0xF9.
constexpr const char* kShortCommands[] = {
    "End-Sup-Negotiation", "NoOp",    "Data-Mark", "Break",        "Suspend",
    "Abort-Output",        "Are-You-There", "Erase-Character", "Erase-Line", "Go-Ahead",
};

std::string Answer(unsigned char verb, unsigned char option) {
  return std::string{static_cast<char>(kIAC), static_cast<char>(verb), static_cast<char>(option)};
}

// "OK+++login:" gives "OK" and "login:". Empty parts are dropped because an empty text would be
// found in any buffer and end the wait at once. A null or empty argument gives an empty list, and
// a wait with that can only end without a match.
std::vector<std::string> SplitExpected(const char* expected) {
  std::vector<std::string> out;
  std::string text = expected ? expected : "";
  size_t from = 0;
  for (;;) {
    size_t at = text.find("+++", from);
    std::string part = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!part.empty()) out.push_back(part);
    if (at == std::string::npos) break;
    from = at + 3;
  }
  return out;
}

}  // namespace

std::string TelnetOptionName(unsigned option) {
  // Both tests are needed: 40 is past the table and becomes "Unknown Option 40 (0x28)", while 38
  // is inside it but has no name.
  if (option < std::size(kOptionNames) && kOptionNames[option]) return kOptionNames[option];
  char text[64];
  snprintf(text, sizeof text, "Unknown Option %u (0x%02X)", option, option);
  return text;
}

// Only commands at the very start of data are taken; the loop stops at the first byte that isn't
// IAC, and a later command is seen once the bytes before it are gone. Nothing is sent or removed
// here: the caller must drop the consumed bytes and write the reply.
TelnetConsumed ConsumeTelnetCommands(const unsigned char* data, size_t len, bool& doReplySent) {
  TelnetConsumed out;
  size_t i = 0;
  while (i < len && data[i] == kIAC) {
    if (i + 1 >= len) {
      out.partial = true;
      break;
    }
    unsigned char verb = data[i + 1];
    if (verb < 0xF0) break;  // not a command: data from here on
    if (verb >= kWILL && verb <= kDONT) {
      if (i + 2 >= len) {
        out.partial = true;
        break;
      }
      unsigned char option = data[i + 2];
      std::string name = TelnetOptionName(option);
      if (verb == kDO) {
        // The first DO of a wait is answered with two extra commands before its own answer. For DO
        // 1 (Echo) the reply is FF FD 03 FF FB 03 FF FC 01; a second DO 1 gets just FF FC 01. The
        // flag belongs to the caller so that it outlasts single reads.
        if (!doReplySent) {
          doReplySent = true;
          out.reply += Answer(kDO, kSuppressGoAhead);
          out.logLines.push_back("Telnet OUT:  DO Supress Go Ahead");
          out.reply += Answer(kWILL, kSuppressGoAhead);
          out.logLines.push_back("Telnet OUT:  WILL Supress Go Ahead");
        }
        out.logLines.push_back("Telnet IN:  DO " + name);
        // Suppress Go Ahead is the one option agreed to; each other DO is refused with WONT.
        bool will = option == kSuppressGoAhead;
        out.reply += Answer(will ? kWILL : kWONT, option);
        out.logLines.push_back((will ? "Telnet OUT:  WILL " : "Telnet OUT:  WONT ") + name);
      } else if (verb == kDONT) {
        out.logLines.push_back("Telnet IN:  DONT " + name);
        out.reply += Answer(kWONT, option);
        out.logLines.push_back("Telnet OUT:  WONT " + name);
      } else {
        // WILL and WONT from the modem are traced but get no answer.
        out.logLines.push_back((verb == kWONT ? "Telnet IN:  WONT " : "Telnet IN:  WILL ") + name);
      }
      i += 3;
    } else if (verb == kSB) {
      if (i + 2 >= len) {
        out.partial = true;
        break;
      }
      // The search starts at the option byte and ends at the first SE byte; the command is
      // consumed up to and including it.
      const void* se = memchr(data + i + 2, kSE, len - i - 2);
      if (!se) {
        out.partial = true;
        break;
      }
      out.logLines.push_back("Telnet IN:  Sub-Negotiation " + TelnetOptionName(data[i + 2]));
      i = static_cast<size_t>(static_cast<const unsigned char*>(se) - data) + 1;
    } else if (verb == kIAC) {
      break;  // an escaped 0xFF data byte
    } else {
      // The index stays within 0 to 9: SB, the four option commands and IAC were handled above,
      // which leaves 0xF0 to 0xF9.
      out.logLines.push_back(std::string("Telnet IN:  ") + kShortCommands[verb - 0xF0]);
      i += 2;
    }
    // Moved on only after a whole command, so a break for a cut-off command leaves consumed
    // pointing at its IAC.
    out.consumed = i;
  }
  return out;
}

// Each round reads more bytes behind those already there, strips leading telnet commands, filters
// unsolicited messages and then looks for the prompts, so a prompt split over two reads is still
// found. After a timeout the return value is 0 although the buffer still holds what came in.
size_t ReceiveModemCommandWaitForPrompt(ModemDevice& device, char* buffer, size_t size, const char* expected,
                                        int timeoutSeconds, const ModemLink& link) {
  static const char* const kTag = "ReceiveModemCommandWaitForPrompt";
  if (size == 0) return 0;
  std::vector<std::string> wanted = SplitExpected(expected);
  buffer[0] = '\0';
  size_t len = 0;
  bool doReplySent = false;
  bool graceUsed = false;
  int64_t deadline = ModemNowMs() + ModemMs(int64_t{timeoutSeconds} * 1000);
  while (ShutdownFlag.load() == 0 && ModemNowMs() <= deadline) {
    // One byte stays reserved for the terminator written after each read; without this check the
    // next read would be asked for zero bytes.
    if (len + 1 >= size) {
      WriteDebugLogF(kTag, "No prompt in %u bytes, giving up", static_cast<unsigned>(len));
      break;
    }
    int64_t left = deadline - ModemNowMs();
    long n = DeviceRead(device, buffer + len, size - 1 - len, static_cast<int>(left > 0 ? left : 0), 0);
    if (n < 0) {
      WriteDebugLogF(kTag, "Error - %X", static_cast<unsigned>(errno));
      return 0;
    }
    len += static_cast<size_t>(n);
    buffer[len] = '\0';
    TelnetConsumed telnet = ConsumeTelnetCommands(reinterpret_cast<unsigned char*>(buffer), len, doReplySent);
    if (telnet.consumed > 0) {
      DebugLogHexDump(kTag, buffer, telnet.consumed);
      for (const std::string& line : telnet.logLines) WriteDebugLog(kTag, line.c_str());
      // The extra byte moves the terminator along with the rest of the data.
      memmove(buffer, buffer + telnet.consumed, len - telnet.consumed + 1);
      len -= telnet.consumed;
      if (!telnet.reply.empty() && DeviceWrite(device, telnet.reply.data(), telnet.reply.size(), 
                                               static_cast<int>(ModemMs(11000))) !=
                                       static_cast<long>(telnet.reply.size()))
        WriteDebugLog(kTag, "Telnet reply not sent");
    }
    // The buffer now starts with an unfinished command. Going on would blank its zero bytes, for
    // instance option 0 in a sub-negotiation whose SE hasn't arrived, and it would be parsed
    // wrongly after the next read.
    if (telnet.partial) continue;
    // The filter works on text: NUL bytes become blanks from here on.
    for (size_t i = 0; i < len; ++i)
      if (buffer[i] == '\0') buffer[i] = ' ';
    // With no pending flag passed, an acknowledgement that the link asks for is written to the
    // device at once, in the middle of the wait. The call also shortens len by the messages it
    // removes.
    bool complete = FilterCMTandCDS(&device, buffer, len, nullptr, link);
    // Granted once per wait, so a message that never completes can't hold the thread for good.
    if (!complete && !graceUsed && deadline - ModemNowMs() < 5000) {
      graceUsed = true;
      deadline += ModemMs(5000);
      WriteDebugLog(kTag, "Adjusting timeout to wait for +CMT to complete");
    }
    // While a message is incomplete no prompt is looked for, since the expected text could be part
    // of that message.
    if (!complete || len == 0) continue;
    for (const std::string& want : wanted) {
      if (memmem(buffer, len, want.data(), want.size())) {
        DebugLogHexDump(kTag, buffer, len);
        WriteDebugLog(kTag, MaskModemSecrets(std::string(buffer, len)).c_str());
        return len;
      }
    }
  }
  DebugLogHexDump(kTag, buffer, len);
  WriteDebugLog(kTag, MaskModemSecrets(std::string(buffer, len)).c_str());
  return 0;
}

}  // namespace gw
