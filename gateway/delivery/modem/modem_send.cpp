// modem_send: one message out through AT+CMGS (see modem_session.h).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "core/util/text_convert.h"
#include "gateway/delivery/modem/modem_answers.h"
#include "gateway/delivery/modem/modem_msgid.h"
#include "gateway/delivery/modem/modem_session.h"
#include "gateway/delivery/modem/sms_pdu.h"
#include "gateway/delivery/send_gate.h"
#include "gateway/settings/settings.h"
#include "platform/gsm7/gsm_alphabet.h"

namespace gw {

using namespace core;

namespace {

// Sends one queued message through the modem and records the outcome in the result and the
// session. SendModemMessage prepares recipient, sender and body, waits for the throttles, and
// calls SendOnce, which builds a text or PDU command, waits for the prompt, sends the body and
// judges the answer. An Attempt carries back whether the modem is to blame and whether it may
// still sit at the prompt, which must be left before other commands are sent. The character set
// helpers convert text in both directions, and LearnSMSCAddress fills in a missing service centre
// number.
constexpr const char* kTag = "ThreadProcessModem";
constexpr size_t kMaxErrorText = 498;
constexpr int kMaxWavecomTries = 10;
// Unsolicited messages that interrupt one send start it again at most
// this often, so a chatty modem cannot hold the thread.
constexpr int kMaxRestarts = 5;

// What one attempt gave.
struct Attempt {
  bool sent = false;
  // True by default, so just the failures found before anything is sent, such as unsupported
  // characters or an oversized PDU, have to clear it.
  bool modemFault = true;  // a failure that says something about the modem
  bool needsReset = false; // leave a half-sent command (ESC, CR, AT)
  std::string error;
  std::string response;
};

// Control characters, such as the line breaks in a modem answer, become spaces to keep the error
// on one line. The text is cut at 498 characters, prefix included.
std::string ResponseText(const char* prefix, const char* response) {
  std::string out = prefix;
  for (const char* p = response; *p && out.size() < kMaxErrorText; ++p)
    out += static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p;
  return out;
}

// Leaves the prompt: ESC, CR, then the given command.
void LeavePrompt(ModemSession& s, const char* command) {
  WriteDebugLog(kTag, "OUT: \x1b");
  // ESC cancels the text entry; without it the modem would take the following command as part of
  // the message.
  SendModemCommand(s.device, "\x1b");
  ModemSleep(100);
  WriteDebugLog(kTag, "OUT: \\r");
  SendModemCommand(s.device, "\r");
  WriteDebugLogF(kTag, "OUT: %s", command);
  std::string text = std::string(command) + "\r";
  SendModemCommand(s.device, text.c_str());
  // Reads away the answers to these commands so that they are not mistaken for the answer to the
  // next one.
  DrainModemAnswers(s, 10);
}

void Acknowledge(ModemSession& s) {
  // Cleared before the exchange, since clearing it afterwards could wipe out a message noted in
  // the meantime.
  s.ackPending = 0;
  LeavePrompt(s, "AT+CNMA");
}

// The message as the modem is given it.
struct Outgoing {
  std::string recipient;
  std::string body;  // text, or hex octets (UDH and data)
  bool binary = false;
  bool udh = false;
};

// Makes a single attempt and never leaves the prompt itself on failure: needsReset tells the
// caller to do that. Failed writes to the device return without asking for it.
Attempt SendOnce(ModemSession& s, const ModemSet& set, const SMSMessageRecord& r, const Outgoing& m,
                 const std::string& fileName) {
  Attempt a;
  std::string command;
  std::string body;
  if (s.textMode) {
    if (m.binary) {
      a.error = "ERROR - binary messages not supported for this modem";
      a.modemFault = false;
      return a;
    }
    if (!ToModemCharset(s.charset, m.body.c_str(), body)) {
      a.error = "ERROR - character not supported by the modem's character set (" + s.charset + ")";
      a.modemFault = false;
      return a;
    }
    command = "AT+CMGS=\"" + m.recipient + "\"\r";
  } else {
    SubmitRequest request;
    request.recipient = m.recipient.c_str();
    request.smsc = s.smsc.c_str();
    request.pid = r.pid;
    request.dcs = r.dcs;
    request.body = m.body.c_str();
    request.udhPresent = m.udh;
    request.flags = r.Flags;
    request.textBody = !m.binary;
    request.validity = r.Validity;
    request.excludeSMSC = set.ExcludeSMSC != 0;
    request.testZeroMR = s.testZeroMR;
    SubmitPDU pdu;
    if (!BuildSMSSubmitPDU(request, pdu)) {
      a.error = "ERROR - message does not fit one SMS PDU";
      a.modemFault = false;
      return a;
    }
    body = pdu.hex;
    char text[40];
    // The announced length counts the octets of the TPDU, not the hex digits and not the service
    // centre address in front of it.
    snprintf(text, sizeof text, "AT+CMGS=%u\r", pdu.tpduLength);
    command = text;
  }
  char buffer[4096];
  for (int restart = 0;; ++restart) {
    WriteDebugLogF(kTag, "OUT: %s", command.c_str());
    if (!SendModemCommand(s.device, command.c_str())) {
      a.error = "ERROR - Error communication with modem (1)";
      return a;
    }
    // With the workaround the prompt is waited for 2 seconds at most, and the body is sent whether
    // or not it was seen.
    int wait = set.ModemSendWorkaround ? 2 : 15;
    size_t n = ReceiveModemPrompt(s.device, buffer, sizeof buffer, wait, &s.ackPending, s.link, &s.newMessage);
    bool prompt = n > 0 && FindFinalLine(buffer, nullptr, true) == FinalLine::Prompt;
    if (!set.ModemSendWorkaround && (n == 0 || !prompt || s.ackPending)) {
      // An incoming message that needs acknowledging interrupts the command, so it is acknowledged
      // and AT+CMGS is issued afresh. After five restarts the send goes on if the prompt is there.
      if (s.ackPending && restart < kMaxRestarts) {
        Acknowledge(s);
        continue;
      }
      if (n == 0) {
        a.error = "ERROR - Error waiting for response from modem (1)";
        a.needsReset = true;
        return a;
      }
      if (!prompt) {
        a.error = ResponseText("ERROR - Modem Response (1):  ", buffer);
        a.needsReset = true;
        return a;
      }
    }
    if (n > 0) WriteDebugLogF(kTag, "IN: %s", buffer);
    break;
  }
  // Ctrl-Z ends the body and makes the modem send it.
  std::string out = body + "\x1a";
  WriteDebugLogF(kTag, "OUT: %s", body.c_str());
  if (!SendModemCommand(s.device, out.c_str())) {
    a.error = "ERROR - Error communication with modem (2)";
    return a;
  }
  if (s.extraCR) {
    ModemSleep(100);
    SendModemCommand(s.device, "\r");
  }
  // Waiting for "+CMGS:" keeps an unrelated line from being taken as the result; the simple mode
  // accepts a bare OK instead.
  const char* expected = set.ModemSendResponseSimple ? nullptr : "+CMGS:";
  size_t n = ReceiveModemResponse(s.device, buffer, sizeof buffer, &s.ackPending, expected, 120, s.link, false,
                                  &s.newMessage);
  // Done before the answer is judged, which is possible because the answer stays in the local
  // buffer.
  if (s.ackPending) Acknowledge(s);
  if (n == 0) {
    a.error = "ERROR - Error waiting for response from modem (2)";
    a.needsReset = true;
    return a;
  }
  bool accepted = strstr(buffer, "+CMGS:") != nullptr || (set.ModemSendResponseSimple && IsOKResponse(buffer));
  if (!accepted) {
    a.error = ResponseText("ERROR - Modem Response (2):  ", buffer);
    a.needsReset = true;
    return a;
  }
  a.sent = true;
  a.response = buffer;
  // The reference is stored just for messages that asked for a receipt. Failing to store it is
  // logged, and the message still counts as sent.
  if ((r.Flags & kFlagReceiptRequested) &&
      ModemMessageIdAdd(s.name.c_str(), buffer, fileName.c_str(), r.SubmitUser, r.Sender, m.recipient.c_str()) == 0)
    WriteDebugLogF(kTag, "No message reference 1-255 in the answer, so no status report can be matched to %s",
                   fileName.c_str());
  WriteDebugLog(kTag, buffer);
  return a;
}

// Accepts both spellings, for instance "+CMS ERROR: 512" and "ERROR 512".
bool IsWavecomRetry(const std::string& error, const char* code) {
  std::string cms = std::string("+CMS ERROR: ") + code;
  std::string plain = std::string("ERROR ") + code;
  return error.find(cms) != std::string::npos || error.find(plain) != std::string::npos;
}

// One code of the GSM default alphabet for a character, -1 when none.
int GsmCode(uint32_t ch) {
  char utf8[8] = {};
  EncodeUTF8Char(ch, utf8);
  uint8_t codes[4];
  size_t n = UTF8ToGSMSeptets(utf8, codes, 2);
  if (n == 0) return -1;
  std::string back = GSMSeptetsToUTF8(codes, n);
  // Converting back shows whether the character was replaced by another one, which gives -1. "A"
  // gives 0x41, while the euro sign takes two codes, ESC and 0x65, and gives 0x1B65.
  return back == utf8 ? (n == 1 ? codes[0] : 0x1B00 | codes[1]) : -1;
}

}  // namespace

// Returns false at the first character the set cannot carry; out then holds the part converted so
// far and must not be used.
bool ToModemCharset(const std::string& charset, const char* utf8, std::string& out) {
  out.clear();
  const char* p = utf8;
  while (*p) {
    uint32_t ch = DecodeUTF8Char(p);
    if (strcasecmp(charset.c_str(), "UCS2") == 0) {
      char16_t units[3];
      char one[8] = {};
      EncodeUTF8Char(ch, one);
      // A character outside the basic plane becomes two units: U+1F600 gives D83DDE00, whereas the
      // euro sign gives 20AC.
      size_t n = UTF8ToUCS2(one, units, 2);
      for (size_t i = 0; i < n; ++i) {
        char hex[5];
        snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(units[i]));
        out += hex;
      }
    } else if (strcasecmp(charset.c_str(), "GSM") == 0) {
      // ESC cancels an AT+CMGS text and Ctrl-Z sends it, so neither the
      // extension table (behind ESC) nor those codes can be carried; "@"
      // would be a NUL on the line.
      int code = GsmCode(ch);
      // The bound of 0x7F also refuses the two-code results of GsmCode, and zero or less covers
      // both "@" and characters without a code.
      if (code <= 0 || code > 0x7F || code == 0x1A || code == 0x1B) return false;
      out += static_cast<char>(code);
    } else if (strcasecmp(charset.c_str(), "8859-1") == 0 || strcasecmp(charset.c_str(), "PCCP437") == 0) {
      if (ch > 0xFF || ch == 0x1A || ch == 0x1B || (ch < 0x20 && ch != '\r' && ch != '\n')) return false;
      out += static_cast<char>(ch);
    } else {
      if (ch > 0x7E || ch == 0x1A || ch == 0x1B || (ch < 0x20 && ch != '\r' && ch != '\n')) return false;
      out += static_cast<char>(ch);
    }
  }
  return true;
}

std::string FromModemCharset(const std::string& charset, const std::string& text) {
  if (strcasecmp(charset.c_str(), "UCS2") == 0) return HexUCS2ToUTF8(text.c_str());
  if (strcasecmp(charset.c_str(), "GSM") == 0) {
    std::vector<uint8_t> codes(text.begin(), text.end());
    return GSMSeptetsToUTF8(codes.data(), codes.size());
  }
  std::string out;
  // Each byte is taken as the code point of the same value, so 0xE9 becomes é.
  for (unsigned char c : text) AppendUTF8Char(out, c);
  return out;
}

bool LearnSMSCAddress(ModemSession& s) {
  auto ask = [&]() {
    std::string number = ParseCSCANumber(ModemAsk(s, "AT+CSCA?\r", 30).c_str());
    if (number.empty()) return false;
    s.smsc = number;
    WriteDebugLogF(kTag, "SMSC address learned:  %s", number.c_str());
    return true;
  };
  if (ask()) return true;
  // When no number comes back, this command must be answered with OK and 5 seconds must pass
  // before the single second query.
  if (!IsOKResponse(ModemAsk(s, "AT+WS46=12\r", 30).c_str())) return false;
  ModemSleep(5000);
  return ask();
}

void SendModemMessage(ModemSession& s, SenderState& state, QueuedMessage& message, SendResult& result) {
  const ModemSet& set = state.modem;
  SMSMessageRecord& r = message.record;
  WriteDebugLogF(kTag, "Processing %s...", message.fileName.c_str());
  Outgoing m;
  m.udh = r.UDH[0] != '\0';
  // A user data header forces binary, because header and data are joined into one hex string; Data
  // must then be hex too.
  m.binary = r.Binary || m.udh;
  m.body = std::string(r.UDH) + r.Data;
  m.recipient = r.PhoneNumber;
  CleanPhoneNumber(m.recipient, nullptr, CurrentSettings()->AllowAlphaRecip != 0);
  ApplyPrefixConversion(m.recipient, set.OutRecipPrefixConvert);
  // The connection's own number wins over the sender in the message. It is reported in the result
  // even when the send fails.
  std::string sender = set.PhoneNumber[0] ? set.PhoneNumber : r.Sender;
  ApplyPrefixConversion(sender, set.OutSenderPrefixConvert);
  result.sender = sender;
  SendNumberedModemCommands(s, "CommandPreSend%u");
  s.pacingStamp = WaitThrottleInterval(state.sendIntervalMs, s.pacingStamp);
  ApplyMessageThrottle(true);

  Attempt a;
  for (int tries = 1;; ++tries) {
    a = SendOnce(s, set, r, m, message.fileName);
    // Needed even when no retry follows, as the post-send commands below would otherwise be typed
    // into an open prompt.
    if (!a.sent && a.needsReset) LeavePrompt(s, "AT");
    // Retries are for Wavecom modems answering 512 or 513, 3 seconds apart. Ten tries give at most
    // nine pauses, or 27 seconds of waiting.
    if (a.sent || !s.wavecom || tries >= kMaxWavecomTries) break;
    const char* code = IsWavecomRetry(a.error, "512") ? "512" : IsWavecomRetry(a.error, "513") ? "513" : nullptr;
    if (!code) break;
    WriteDebugLogF(kTag, "Retry CMS ERROR %s for Wavecom modems", code);
    ModemSleep(3000);
  }
  SendNumberedModemCommands(s, "CommandPostSend%u");
  if (a.sent) {
    if (s.delayAfterSend) ModemSleep(s.delayAfterSend);
    result.status = SendStatus::Sent;
    s.errorCount = 0;
    s.lastSuccess = time(nullptr);
    return;
  }
  if (set.DelayAfterError) ModemSleep(set.DelayAfterError);
  result.status = SendStatus::Failed;
  result.errorText = a.error;
  // A message that could not be encoded says nothing about the modem and leaves its error count
  // alone. Learning a service centre address below clears modemError again, but this message stays
  // failed.
  if (a.modemFault) {
    s.modemError = true;
    ++s.errorCount;
  }
  // No service centre known and the modem asks for one: ask the modem's own.
  if (s.smsc.empty() && a.error.find("CMS ERROR") != std::string::npos && a.error.find("330") != std::string::npos &&
      LearnSMSCAddress(s))
    s.modemError = false;
}

}  // namespace gw
