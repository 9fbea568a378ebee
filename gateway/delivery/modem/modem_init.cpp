// modem_init: bringing an open modem into a known state (see
// modem_session.h).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/delivery/modem/modem_answers.h"
#include "gateway/delivery/modem/modem_session.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

// Takes an open modem to the point where it can send and receive, recording what it learns in the
// ModemSession. InitialiseModem runs the steps in a fixed order, because later ones depend on the
// PIN, the echo setting, the message service and the message format settled before them. Most
// exchanges go through ModemAsk, which returns an empty string both for a failed write and for
// silence; its written flag tells the two apart. A step that cannot go on returns a failure text
// that ends the initialisation, while an empty text means success.
constexpr const char* kTag = "ThreadProcessModem";
constexpr uint32_t kNokiaDelayAfterSendMs = 7500;

bool OK(const std::string& answer) { return IsOKResponse(answer.c_str()); }

void Trace(const std::string& answer) {
  if (!answer.empty()) WriteDebugLog(kTag, MaskModemSecrets(answer).c_str());
}

// Step 5: the PIN, sent at most once per PIN setting.
std::string EnterPIN(ModemSession& s, const ModemSet& set) {
  // InitialiseModem does not reset refusedPin and pukAsked: repeated initialisations with the same
  // wrong PIN would otherwise use up the SIM's few attempts and lock it.
  std::string answer = ModemAsk(s, "AT+CPIN?\r", 5);
  if (FindStringNoCase(answer.c_str(), "READY")) return "";
  if (FindStringNoCase(answer.c_str(), "SIM PUK")) {
    s.pukAsked = true;
    s.refusedPin = set.PIN;
    return "Modem Failure -- SIM asks for its PUK; no PIN is sent until the PIN setting changes";
  }
  if (!set.PIN[0]) return "";
  if (!s.refusedPin.empty() || s.pukAsked) {
    // After 1111 was refused, 1111 stops here, while a setting changed to 2222 clears the marks
    // and is sent.
    if (s.refusedPin == set.PIN)
      return "Modem Failure -- SIM refused the PIN; it is not sent again until the PIN setting changes";
    s.refusedPin.clear();
    s.pukAsked = false;
  }
  std::string command = std::string("AT+CPIN=\"") + set.PIN + "\"\r";
  std::string reply = ModemAsk(s, command, 30);
  if (FindStringNoCase(reply.c_str(), "ERROR")) {
    s.refusedPin = set.PIN;
    ModemAsk(s, "AT+CPIN?\r", 25);
    return "Modem Failure -- SIM refused the PIN; it is not sent again until the PIN setting changes";
  }
  ModemAsk(s, "AT+CPIN?\r", 25);
  return "";
}

// One CSMS variant: 1 OK, 0 refused, -1 not sent, -2 no answer.
int TryCSMS(ModemSession& s, const char* command) {
  bool written = false;
  std::string answer = ModemAsk(s, command, 30, &written);
  if (!written) return -1;
  if (answer.empty()) return -2;
  return OK(answer) ? 1 : 0;
}

// Step 8: the message service. Empty text, or the failure.
std::string SelectMessageService(ModemSession& s, const ModemSet& set, bool poweredUp) {
  static const char* const kNotSent = "Modem Failure -- Unable to send SMS initialization command to modem";
  static const char* const kNoAnswer = "Modem Failure -- Error waiting for SMS initialization response from modem";
  // Passes rc through and notes a text for -1 and -2, so the calls below can stop on a failure
  // while a plain refusal falls through to the next variant.
  auto check = [&](int rc, std::string& failure) {
    if (rc == -1) failure = kNotSent;
    if (rc == -2) failure = kNoAnswer;
    return rc;
  };
  std::string failure;
  if (set.AllowPhase2Plus) {
    if (check(TryCSMS(s, "AT+CSMS=1\r"), failure) == 1) {
      s.phase2 = true;
      return "";
    }
    if (!failure.empty()) return failure;
  }
  if (check(TryCSMS(s, "AT+CSMS=0\r"), failure) == 1) return "";
  if (!failure.empty()) return failure;
  if (check(TryCSMS(s, "AT+CSMS=128\r"), failure) == 1) return "";
  if (!failure.empty()) return failure;
  bool written = false;
  // The variants tried were refused, but the modem may already be using a suitable service, so it
  // is asked.
  std::string answer = ModemAsk(s, "AT+CSMS?\r", 30, &written);
  if (!written) return kNotSent;
  if (answer.empty()) return kNoAnswer;
  if (OK(answer)) {
    const char* v = FindStringNoCase(answer.c_str(), "+CSMS:");
    if (v) {
      v += 6;
      while (*v == ' ') ++v;
      // The comma keeps longer numbers out: "+CSMS: 1,1,1,1" matches, "+CSMS: 128,1,1,1" does not.
      // With AllowPhase2Plus off this is still a success, but phase2 stays false.
      if (strncmp(v, "1,", 2) == 0) {
        if (set.AllowPhase2Plus) s.phase2 = true;
        return "";
      }
    }
  }
  if (poweredUp) {
    ModemWaitForPowerUp(s.device, s.link);
    // Eight rounds with seven pauses of 5 seconds, 35 seconds at a time scale of 100, besides the
    // waits for answers. Unlike above, a failed write or silence just leads to the next try.
    for (int round = 0; round < 8; ++round) {
      if (round > 0) ModemSleep(5000);
      if (set.AllowPhase2Plus && TryCSMS(s, "AT+CSMS=1\r") == 1) {
        s.phase2 = true;
        return "";
      }
      if (TryCSMS(s, "AT+CSMS=0\r") == 1 || TryCSMS(s, "AT+CSMS=128\r") == 1) return "";
    }
  }
  // The modem answers but refuses every variant: go on without.
  return "";
}

// Step 9: PDU or text mode.
std::string SelectMessageFormat(ModemSession& s, const ModemSet& set) {
  // PDU mode is tried first unless the setting asks for text. A refusal falls through to text
  // mode; a failed write or silence ends the step.
  if (!set.ModemTextMode) {
    bool written = false;
    std::string answer = ModemAsk(s, "AT+CMGF=0\r", 30, &written);
    if (!written) return "Modem Failure -- Unable to send SMS PDU mode initialization command to modem";
    if (answer.empty()) return "Modem Failure -- Error waiting for SMS PDU mode initialization response from modem";
    if (OK(answer)) {
      s.textMode = false;
      return "";
    }
  }
  bool written = false;
  std::string answer = ModemAsk(s, "AT+CMGF=1\r", 30, &written);
  if (!written) return "Modem Failure -- Unable to send SMS text mode initialization command to modem";
  s.textMode = true;
  // With ModemTextMode set, text mode is kept whatever the modem answered. Otherwise PDU mode was
  // refused, and a text mode without OK must pass the probe below.
  if (OK(answer) || set.ModemTextMode) return "";
  // A modem that knows the command shows a > prompt without a line end, so ReceiveModemCommand
  // runs out its 5 seconds and returns text with neither OK nor ERROR.
  answer = ModemAsk(s, "AT+CMGS=\"123456789\"\r", 5, &written);
  if (!written) return "Modem Failure -- Unable to send SMS message command to modem";
  if (!answer.empty() && (OK(answer) || answer.find("ERROR") != std::string::npos))
    return "Modem Failure -- Modem does not properly support command for sending SMS (AT+CMGS - text mode)";
  // The modem waits for a text: leave the prompt.
  SendModemCommand(s.device, "\x1b");
  // Escape cancels the text without sending a message. The CR and the AT that follow use up what
  // is left of the prompt, so the next command gets its own answer.
  ModemSleep(100);
  SendModemCommand(s.device, "\r");
  ModemSleep(100);
  ModemAsk(s, "AT\r", 5);
  return "";
}

// The character set of text mode, as the modem reports it.
void LearnCharset(ModemSession& s) {
  std::string answer = ModemAsk(s, "AT+CSCS?\r", 10);
  const char* p = FindStringNoCase(answer.c_str(), "+CSCS:");
  // Set before the answer is judged, so silence or an unreadable answer leaves IRA in place.
  s.charset = "IRA";
  if (!p) return;
  p += 6;
  while (*p == ' ' || *p == '"') ++p;
  std::string name;
  while (*p && *p != '"' && *p != '\r' && *p != '\n' && name.size() < 16) name += *p++;
  if (!name.empty()) s.charset = name;
  WriteDebugLogF(kTag, "Modem character set:  %s", s.charset.c_str());
}

// Step 11: reception.
void SetUpReception(ModemSession& s, const ModemSet& set) {
  ModemAsk(s, "AT+CPMS?\r", 30);
  if (set.ReceiveDirect) {
    if (!OK(ModemAsk(s, "AT+CNMI=2,2,2,1,0", 5)) && !OK(ModemAsk(s, "AT+CNMI=2,2", 5))) ModemAsk(s, "AT+CNMI=2", 5);
  } else {
    ModemAsk(s, "AT+CNMI=2,0", 5);
  }
  // The settings are read back, not assumed. After AT+CNMI=2,0 a modem reporting 2,0,0,0,0 gets
  // AT+CNMI=2,1, so that new messages are announced with +CMTI, which ReceiveModemCommand looks
  // for.
  std::vector<std::string> v = ParseCNMIValues(ModemAsk(s, "AT+CNMI?", 5).c_str());
  if (v.size() >= 2 && v[1] != "1" && v[1] != "2") ModemAsk(s, "AT+CNMI=" + v[0] + ",1", 5);
  v = ParseCNMIValues(ModemAsk(s, "AT+CNMI?", 5).c_str());
  // The fourth value governs status reports: 1 passes them on directly, 2 stores them and
  // announces them with +CDSI. From 2,1,0,0,0 come AT+CNMI=2,1,0,1,0 and, without an OK,
  // AT+CNMI=2,1,0,2,0.
  if (v.size() >= 4 && v[3] != "1") {
    auto with = [&](const char* fourth) {
      std::string command = "AT+CNMI=";
      for (size_t i = 0; i < v.size(); ++i) command += (i ? "," : "") + (i == 3 ? std::string(fourth) : v[i]);
      return command;
    };
    if (!OK(ModemAsk(s, with("1"), 5))) ModemAsk(s, with("2"), 5);
  }
  OfferedStorages offered = ParseCPMSOffered(ModemAsk(s, "AT+CPMS=?", 10).c_str());
  // Without a "+CPMS:" answer SM and ME are assumed to exist, so an empty ReceiveTo ends up as SM.
  if (!offered.answered) offered.sm = offered.me = true;
  s.storageSM = offered.sm;
  s.storageME = offered.me;
  s.storageMT = offered.mt;
  s.storageSR = offered.sr && IsTrueValue(GetConnectionKey(s.name.c_str(), "PollMemorySR").c_str());
  s.storage = set.ReceiveTo;
  // Direct reception needs no storage. Otherwise an empty ReceiveTo picks SM before ME, and ME on
  // a modem that does not offer it becomes SM or none; another value is used as set.
  if (set.ReceiveDirect) {
    s.storage.clear();
  } else if (s.storage.empty()) {
    s.storage = offered.sm ? "SM" : offered.me ? "ME" : "";
  } else if (strcasecmp(s.storage.c_str(), "ME") == 0 && !offered.me) {
    s.storage = offered.sm ? "SM" : "";
  }
  if (!s.storage.empty()) {
    const std::string q = "\"" + s.storage + "\"";
    // Tries three storage names, then two, then one, for modems that refuse the longer forms; the
    // first OK ends the tries.
    if (!OK(ModemAsk(s, "AT+CPMS=" + q + "," + q + "," + q, 10)) && !OK(ModemAsk(s, "AT+CPMS=" + q + "," + q, 10)))
      ModemAsk(s, "AT+CPMS=" + q, 10);
    ModemAsk(s, "AT+CPMS?\r", 10);
  }
  s.cnmiRelease = "AT+CNMI=2,0";
}

}  // namespace

void SendNumberedModemCommands(ModemSession& s, const char* keyFormat) {
  for (unsigned n = 1;; ++n) {
    char key[64];
    snprintf(key, sizeof key, keyFormat, n);
    std::string command = GetConnectionKey(s.name.c_str(), key);
    // The first empty key ends the run: with CommandPreInit1 and CommandPreInit3 set but not 2,
    // the third is not sent. A command that fails is logged and the next one still goes out.
    if (command.empty()) return;
    WriteDebugLogF(kTag, "%s: %s", key, MaskModemSecrets(command).c_str());
    bool written = false;
    std::string answer = ModemAsk(s, command, 30, &written);
    if (!written) {
      WriteDebugLogF(kTag, "Error sending command: %s", key);
    } else if (answer.empty()) {
      WriteDebugLogF(kTag, "Error waiting for response to command: %s", key);
    } else {
      Trace(answer);
    }
  }
}

// Reads up to count times, about a second each, and stops at the first silent read. ackPending and
// newMessage are passed so that a notification among the leftovers can still be recorded.
void DrainModemAnswers(ModemSession& s, int count) {
  char buffer[2048];
  for (int i = 0; i < count; ++i) {
    size_t n = ReceiveModemResponse(s.device, buffer, sizeof buffer, &s.ackPending, nullptr, 1, s.link, false,
                                    &s.newMessage);
    if (n == 0) break;
    WriteDebugLogF(kTag, "IN: %s", buffer);
  }
}

std::string ModemAsk(ModemSession& s, const std::string& command, int seconds, bool* written) {
  std::string text = command;
  if (text.empty() || text.back() != '\r') text += '\r';
  bool ok = SendModemCommand(s.device, text.c_str());
  if (written) *written = ok;
  if (!ok) return "";
  char buffer[4096];
  size_t n = ReceiveModemResponse(s.device, buffer, sizeof buffer, &s.ackPending, nullptr, seconds, s.link, false,
                                  &s.newMessage);
  return std::string(buffer, n);
}

std::string InitialiseModem(ModemSession& s, const ModemSet& set) {
  s.wavecom = s.phase2 = s.textMode = s.receiving = false;
  s.fullTest = true;
  s.hardReset = false;
  s.cnmiRelease.clear();
  s.smsc = set.SMSC;
  s.ownNumber = set.PhoneNumber;
  // link borrows the text of s.ownNumber, so the pointer must be set again whenever that string
  // changes, as after AT+CNUM below.
  s.link.ownNumber = s.ownNumber.c_str();
  s.extraCR = set.ModemSendExtraCR != 0;
  s.delayAfterSend = set.DelayAfterSend;
  s.testZeroMR = IsTrueValue(ReadSMSIniText("KORVEL", "TestZeroMR", "No", 20).c_str()) != 0;
  bool poweredUp = false;

  // Step 4 and 5.
  SetModemTimeouts(s.name.c_str(), s.device);
  if (ModemPowerUp(s.device, s.link)) {
    poweredUp = true;
    ModemWaitForPowerUp(s.device, s.link);
  }
  if (set.PIN[0]) AddModemSecret(set.PIN);
  std::string failure = EnterPIN(s, set);
  if (!failure.empty()) return failure;

  // Step 6 and 7.
  SendNumberedModemCommands(s, "CommandPreInit%u");
  // E0 stops the echo and V1 asks for answers in words, on which the search for OK and ERROR lines
  // rests.
  for (int i = 0; i < 2; ++i) {
    bool written = false;
    std::string answer = ModemAsk(s, "ATE0V1\r", 30, &written);
    if (!written) return "Modem Failure -- Unable to send initialization command to modem";
    if (answer.empty()) return "Modem Failure -- Error waiting for initialization response from modem";
    if (!OK(answer)) return "Modem Failure -- Error initializing modem";
  }
  bool written = false;
  std::string info = ModemAsk(s, "ATI0\r", 30, &written);
  if (!written) return "Modem Failure -- Unable to send initial command to modem";
  if (info.empty()) return "Modem Failure -- Error waiting for initial response from modem";
  if (FindStringNoCase(info.c_str(), "WAVECOM")) s.wavecom = true;
  if (strstr(info.c_str(), "Nokia")) {
    // The Nokia values fill in for settings left at 0: a DelayAfterSend of 0 becomes 7500 ms,
    // while 3000 stays 3000.
    if (!set.ModemSendExtraCR) s.extraCR = true;
    if (!set.DelayAfterSend) s.delayAfterSend = kNokiaDelayAfterSendMs;
  }
  WriteDebugLog(kTag, "ATI0");
  Trace(info);
  // Checked again after the PIN and the first commands; a power-up seen at either place lets
  // SelectMessageService run its retry rounds.
  if (ModemPowerUp(s.device, s.link)) {
    poweredUp = true;
    ModemWaitForPowerUp(s.device, s.link);
  }

  // Step 8 and 9.
  failure = SelectMessageService(s, set, poweredUp);
  if (!failure.empty()) return failure;
  failure = SelectMessageFormat(s, set);
  if (!failure.empty()) return failure;
  if (s.textMode) LearnCharset(s);
  // Taken after LearnCharset, because assigning to s.charset can move its text. Null stands for
  // PDU mode.
  s.link.charset = s.textMode ? s.charset.c_str() : nullptr;

  // Step 10.
  s.link.acknowledge = s.phase2 ? 1 : 0;
  // Needs link.acknowledge, and so the result of step 8. A failed test turns fullTest off but does
  // not end the initialisation.
  if (!ModemTest(s.device, s.link, &s.ackPending, true)) s.fullTest = false;

  // Step 11 to 14.
  if (set.ReceiveSMS) {
    s.receiving = true;
    SetUpReception(s, set);
  }
  // 2 prefers packet service for SMS and 3 prefers circuit-switched service; another SMSAccess
  // leaves the modem's own choice.
  if (strcasecmp(set.SMSAccess, "GPRS") == 0) {
    ModemAsk(s, "AT+CGATT=1\r", 10);
    ModemAsk(s, "AT+CGSMS=2\r", 10);
  } else if (strcasecmp(set.SMSAccess, "GSM") == 0) {
    ModemAsk(s, "AT+CGSMS=3\r", 10);
  }
  ModemAsk(s, "AT+CMEE=1\r", 10);
  for (const char* command : {"AT+CNMI?", "AT+CNMI=?", "AT+COPS?", "AT+CSQ"}) Trace(ModemAsk(s, command, 10));
  std::string cnum = ModemAsk(s, "AT+CNUM", 10);
  Trace(cnum);
  if (!set.PhoneNumber[0]) {
    std::string own = ParseCNUMNumber(cnum.c_str());
    if (!own.empty()) {
      s.ownNumber = own;
      s.link.ownNumber = s.ownNumber.c_str();
      WriteDebugLogF(kTag, "Own number:  %s", own.c_str());
    }
  }
  // Sent after the built-in set-up, so configured commands can override it.
  SendNumberedModemCommands(s, "CommandPostInit%u");
  // Reached on success alone; after a failure the session keeps its earlier error state and
  // lastTest.
  s.modemError = false;
  s.errorCount = 0;
  s.lastTest = time(nullptr);
  WriteDebugLogF(kTag, "Modem initialization complete:  %s", s.name.c_str());
  return "";
}

}  // namespace gw
