// modem_open: device opening and modem recovery steps (see modem_open.h).
#include "gateway/delivery/modem/modem_open.h"

#include <errno.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/inet_connect.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/delivery/modem/modem_telnet.h"

namespace gw {

using namespace core;

// Opens a modem over a serial terminal or a TCP connection and brings one that does not answer
// back to life. OpenDevice resolves the name, then either logs in to an IP modem or tries these
// speeds in order through TestModemSpeed. If no speed works, HammerNonResponsiveModem resets the
// modem and the opening is tried once more. ModemTest, ModemHardReset and the power-up functions
// work on a device that is already open. No state is shared between them but the device passed in,
// and success is mostly judged by an OK line read through Ask.
const unsigned kOpenSpeeds[6] = {115200, 57600, 38400, 19200, 9600, 2400};
const unsigned kHammerSpeeds[8] = {460800, 230400, 115200, 115200, 57600, 38400, 19200, 9600};

namespace {

constexpr const char* kIPModemPrefix = "IPModem - ";
constexpr const char* kPromptOK = "IP Modem connection failed, waiting for prompt:  OK";

// Negotiation limits of a terminal (the sender sets its own afterwards).
void SetNegotiationTimeouts(ModemDevice& device) {
  device.timeouts.readIntervalMs = 200;
  device.timeouts.readTotalMs = 1000;
  device.timeouts.writeTotalMs = 2000;
}

// Sends text and reads for seconds; the answer is returned.
std::string Ask(ModemDevice& device, const char* text, int seconds, const ModemLink& link, bool* written = nullptr,
                int* ackPending = nullptr) {
  // An empty result means either a failed write or silence; callers that must tell them apart pass
  // written.
  bool ok = SendModemCommand(device, text);
  if (written) *written = ok;
  if (!ok) return std::string();
  char buffer[2048];
  size_t n = ReceiveModemResponse(device, buffer, sizeof buffer, ackPending, nullptr, seconds, link, false, nullptr);
  return std::string(buffer, n);
}

bool AnswerOK(const std::string& answer) { return IsOKResponse(answer.c_str()); }

// The number after "+NAME:" (blanks skipped), or -1.
int NumberAfter(const std::string& answer, const char* tag) {
  // Gives the first number only: "+CREG: 1,5" yields 1. An answer that goes on with a bracket or a
  // letter yields -1, as does a missing tag.
  size_t at = answer.find(tag);
  if (at == std::string::npos) return -1;
  const char* p = answer.c_str() + at + strlen(tag);
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return -1;
  return atoi(p);
}

// Waits for one of the expected texts on an IP modem.
bool WaitFor(ModemDevice& device, const char* expected, int seconds, const ModemLink& link) {
  char buffer[4096];
  return ReceiveModemCommandWaitForPrompt(device, buffer, sizeof buffer, expected, seconds, link) > 0;
}

// The text is logged before it is moved away. The caller's result is moved out too, so the return
// value is all that may be used afterwards.
OpenDeviceResult Fail(OpenDeviceResult& result, const char* tag, std::string text) {
  WriteDebugLog(tag, text.c_str());
  result.device.Close();
  result.failure = std::move(text);
  return std::move(result);
}

OpenDeviceResult OpenIPModem(const char* connection, const std::string& address, const ModemLink& link) {
  static const char* const kTag = "OpenDevice";
  OpenDeviceResult result;
  // The last colon splits host and port. A port that is missing or not a number comes out as 0,
  // and a negative one turns into a huge unsigned value; the range check refuses both.
  size_t colon = address.rfind(':');
  unsigned port = colon == std::string::npos ? 0 : static_cast<unsigned>(atoi(address.c_str() + colon + 1));
  if (port == 0 || port > 65535) return Fail(result, kTag, "Cannot parse port number for IP Modem - " + address);
  std::string host = address.substr(0, colon);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(result, kTag, "IP Modem Failure -- General Socket Error");
  if (InetServerConnect(fd, host.c_str(), port) != 0) {
    // Until AdoptModemSocket takes the descriptor over, no object owns it, so this path has to
    // close it.
    close(fd);
    char text[600];
    snprintf(text, sizeof text, "Cannot connect to IP Modem at %s:%u", host.c_str(), port);
    return Fail(result, kTag, text);
  }
  result.device = AdoptModemSocket(fd, std::string(kIPModemPrefix) + address);
  ModemDevice& device = result.device;

  std::string user = GetConnectionKey(connection, "Username");
  std::string password = GetConnectionKey(connection, "Password");
  // Registered before the first exchange, because MaskModemSecrets can only hide what it has been
  // told of.
  AddModemSecret(password);
  // User and password steps are independent: an empty setting skips both the prompt and the reply.
  // The expected texts are alternatives joined by "+++".
  if (!user.empty()) {
    if (!WaitFor(device, "Username+++User name+++User+++Login", 10, link))
      return Fail(result, kTag, "IP Modem connection failed, waiting for login/username prompt");
    SendModemCommand(device, (user + "\r").c_str());
  }
  if (!password.empty()) {
    if (!WaitFor(device, "Password+++pass", 10, link))
      return Fail(result, kTag, "IP Modem connection failed, waiting for password prompt");
    SendModemCommand(device, (password + "\r").c_str());
  }
  for (int n = 1; n <= 999; ++n) {
    char key[40];
    snprintf(key, sizeof key, "IPModemInitWaitFor%d", n);
    std::string wait = GetConnectionKey(connection, key);
    // The steps are numbered from 1 without gaps: with 1, 2 and 4 set, step 4 is not reached.
    if (wait.empty()) break;
    WriteDebugLogF(kTag, "%s = %s", key, wait.c_str());
    // UnescapeCRLF changes the text in place, so it gets a writable copy ending in a zero byte.
    std::vector<char> text(wait.begin(), wait.end());
    text.push_back('\0');
    UnescapeCRLF(text.data());
    if (!WaitFor(device, text.data(), 30, link))
      return Fail(result, kTag, "IP Modem connection failed, waiting for prompt:  " + wait);
    snprintf(key, sizeof key, "IPModemInitSend%d", n);
    std::string send = GetConnectionKey(connection, key);
    if (!send.empty()) {
      // A login step may carry a secret: its value is never traced.
      WriteDebugLogF(kTag, "%s = ****", key);
      std::vector<char> out(send.begin(), send.end());
      out.push_back('\0');
      UnescapeCRLF(out.data());
      // Nothing is appended here, unlike after the user name and password, so the setting must
      // hold its own line end. An empty send setting makes the step a pure wait.
      SendModemCommand(device, out.data());
      ModemSleep(1000);
    }
  }
  // Lets the login output finish and throws it away, so that an "OK" in it is not taken for the
  // modem's answer below.
  ModemSleep(3000);
  FlushInput(device);
  SendModemCommand(device, "\r");
  ModemSleep(1000);
  SendModemCommand(device, "\r");
  ModemSleep(1000);
  SendModemCommand(device, "ATE1\r");
  ModemSleep(100);
  // Silence here is not final. The modem is switched to full function and waited for once more,
  // and even a second miss is only logged; the plain AT at the end decides.
  if (WaitFor(device, "OK", 30, link)) {
    WriteDebugLog(kTag, "IP modem, got OK.  Trying another command");
  } else {
    WriteDebugLog(kTag, kPromptOK);
    SendModemCommand(device, "AT+CFUN=1\r");
    if (!WaitFor(device, "OK", 30, link)) WriteDebugLog(kTag, kPromptOK);
  }
  SendModemCommand(device, "AT\r");
  if (!WaitFor(device, "OK", 30, link)) return Fail(result, kTag, kPromptOK);
  return result;
}

// One open of a terminal at the speeds of OpenDevice; the device is open
// on success.
OpenDeviceResult OpenTtyAtSomeSpeed(const std::string& path, const ModemLink& link) {
  static const char* const kTag = "OpenDevice";
  OpenDeviceResult result;
  TtyOpenResult opened = OpenTtyDevice(path);
  char text[700];
  if (!opened.device.isOpen()) {
    if (opened.alreadyOpen)
      snprintf(text, sizeof text, "Unable to open device %s, this device is already open by another application",
               path.c_str());
    else
      snprintf(text, sizeof text, "Unable to open device %s, error %X (%s)", path.c_str(),
               static_cast<unsigned>(opened.error), strerror(opened.error));
    return Fail(result, kTag, text);
  }
  result.device = std::move(opened.device);
  SetNegotiationTimeouts(result.device);
  // Stops at the first speed that answers and leaves the device set to it. A speed without answer
  // costs about 12 s of reading (1 + 5 + 1 + 5), so a dead modem takes over a minute for all six.
  for (unsigned baud : kOpenSpeeds) {
    if (TestModemSpeed(result.device, baud, link)) return result;
  }
  // OpenDevice compares this exact text to decide on the recovery, so both places must be changed
  // together.
  return Fail(result, kTag, "Could not negotate modem speed");
}

}  // namespace

// Problems are reported in target.error, not by an empty path: a DevicePath that does not start
// with "/" is still left in target.path.
ModemTarget ResolveModemName(const char* connectionName, const char* deviceName) {
  ModemTarget target;
  if (StartsWithNoCase(deviceName, kIPModemPrefix)) {
    target.ipModem = true;
    target.path = deviceName + strlen(kIPModemPrefix);
    return target;
  }
  if (deviceName[0] == '/') {
    target.path = deviceName;
    return target;
  }
  target.path = GetConnectionKey(connectionName, kDevicePathKey);
  if (target.path.empty()) {
    target.error = std::string("Modem ") + deviceName + " has no device: set " + kDevicePathKey + " in section [" +
                   GetSMSCSectionName(connectionName) + "] to its device path (for example /dev/ttyUSB0)";
  } else if (target.path[0] != '/') {
    target.error = std::string("Modem ") + deviceName + ": " + kDevicePathKey + " \"" + target.path +
                   "\" is not a device path (for example /dev/ttyUSB0)";
  }
  return target;
}

OpenDeviceResult OpenDevice(const char* name, const ModemLink& link) {
  // link.connectionName names the settings section to look in, while name is what gets resolved;
  // the two may differ.
  ModemTarget target = ResolveModemName(link.connectionName, name);
  OpenDeviceResult result;
  if (!target.error.empty()) return Fail(result, "OpenDevice", target.error);
  if (target.ipModem) return OpenIPModem(link.connectionName, target.path, link);
  bool hammered = false;
  for (;;) {
    result = OpenTtyAtSomeSpeed(target.path, link);
    // The flag limits the loop to two openings, one before and one after the recovery.
    if (result.device.isOpen() || hammered) return result;
    // Only a modem that opened but stayed silent is worth a reset; a missing or busy device
    // returns at once.
    if (result.failure != "Could not negotate modem speed") return result;
    if (!HammerNonResponsiveModem(target.path, link)) return result;
    hammered = true;
  }
}

bool TestModemSpeed(ModemDevice& device, unsigned baud, const ModemLink& link) {
  static const char* const kTag = "TestModemSpeed";
  int rc = SetTtySpeed(device, baud);
  if (rc != 0) {
    WriteDebugLogF(kTag, "BuildCommDCB failed error %lu", static_cast<unsigned long>(rc));
    return false;
  }
  char buffer[1024];
  auto answersAtThisSpeed = [&] {
    // Echo off and word answers: with numeric result codes the modem would say "0", which
    // IsOKResponse does not accept.
    if (!AnswerOK(Ask(device, "ATE0V1\r", 5, link))) return false;
    WriteDebugLogF(kTag, "Initialised modem at %u bps", baud);
    return true;
  };
  // Bare line ends finish a half-entered command. The short read that follows takes the reply
  // away, so it cannot be confused with the answer to the probe.
  SendModemCommand(device, "\r");
  SendModemCommand(device, "\r");
  ReceiveModemResponse(device, buffer, sizeof buffer, nullptr, nullptr, 1, link, false, nullptr);
  if (answersAtThisSpeed()) return true;
  // A modem left in data mode: escape, hang up, try again.
  SendModemCommand(device, "+++ATH0\r");
  // Escape cancels a message text the modem may still be waiting for after a send command.
  SendModemCommand(device, "\x1b");
  SendModemCommand(device, "\r");
  ReceiveModemResponse(device, buffer, sizeof buffer, nullptr, nullptr, 1, link, false, nullptr);
  return answersAtThisSpeed();
}

bool HammerNonResponsiveModem(const std::string& path, const ModemLink& link) {
  static const char* const kTag = "HammerNonResponsiveModem";
  WriteDebugLog(kTag, "Begin");
  bool answered = false;
  // Pass 1 looks for a speed and then resets the modem whether or not one was found; pass 2 opens
  // the device afresh after the restart and probes again. If the reset is refused there is no
  // second pass. An answer in either pass counts as success.
  for (int pass = 1; pass <= 2; ++pass) {
    TtyOpenResult opened = OpenTtyDevice(path);
    if (!opened.device.isOpen()) {
      WriteDebugLogF(kTag, "Unable to access modem at %s -- Error %X -- %s", path.c_str(),
                     static_cast<unsigned>(opened.error), strerror(opened.error));
      if (opened.alreadyOpen) WriteDebugLog(kTag, "Another application is already using this device.");
      break;
    }
    ModemDevice device = std::move(opened.device);
    SetNegotiationTimeouts(device);
    for (unsigned baud : kHammerSpeeds) {
      if (TestModemSpeed(device, baud, link)) {
        answered = true;
        break;
      }
    }
    if (pass == 2 || !ModemHardReset(device, link)) break;
    device.Close();
    ModemSleep(15000);
  }
  WriteDebugLog(kTag, answered ? "OK" : "FAILED");
  return answered;
}

// Tries the reset commands from the best supported to the most general and stops at the first OK.
// A failed write from the second technique on ends the attempt, since the device takes nothing
// more. True can also mean the soft reset at the end.
bool ModemHardReset(ModemDevice& device, const ModemLink& link) {
  static const char* const kTag = "ModemHardReset";
  bool written = false;
  std::string answer = Ask(device, "AT+CFUN=?\r", 10, link, &written);
  if (!written) return false;
  size_t at = answer.find("+CFUN:");
  if (at != std::string::npos) {
    size_t open = answer.find_first_not_of(' ', at + 6);
    size_t close = open == std::string::npos ? open : answer.find(')', open);
    // A second list after the first means AT+CFUN takes a reset parameter. "+CFUN: (0,1,4),(0,1)"
    // has a comma right after the first ")" and passes; "+CFUN: (0,1)" does not.
    if (open != std::string::npos && answer[open] == '(' && close != std::string::npos &&
        close + 1 < answer.size() && answer[close + 1] == ',') {
      WriteDebugLog(kTag, "Hard reset technique #1");
      if (AnswerOK(Ask(device, "AT+CFUN=1,1\r", 10, link))) {
        WriteDebugLog(kTag, "Hard reset ok");
        return true;
      }
    }
  }
  if (AnswerOK(Ask(device, "AT*E2RESET=?\r", 10, link, &written))) {
    WriteDebugLog(kTag, "Hard reset technique #2");
    if (AnswerOK(Ask(device, "AT*E2RESET\r", 10, link, &written))) {
      WriteDebugLog(kTag, "Hard reset ok");
      return true;
    }
  }
  if (!written) return false;
  if (AnswerOK(Ask(device, "AT!RESET\r", 10, link, &written))) {
    WriteDebugLog(kTag, "Hard reset technique #3");
    WriteDebugLog(kTag, "Hard reset ok");
    return true;
  }
  if (!written) return false;
  // Sent without the modem having announced the parameter, for those whose answer to the query was
  // missing or laid out differently.
  if (AnswerOK(Ask(device, "AT+CFUN=1,1\r", 10, link, &written))) {
    WriteDebugLog(kTag, "Hard reset technique #4");
    WriteDebugLog(kTag, "Hard reset ok");
    return true;
  }
  if (!written) return false;
  WriteDebugLog(kTag, "Fall back to soft reset");
  if (AnswerOK(Ask(device, "AT+CFUN=1\r", 10, link))) {
    WriteDebugLog(kTag, "Soft reset ok");
    return true;
  }
  return false;
}

bool ModemPowerUp(ModemDevice& device, const ModemLink& link) {
  std::string answer = Ask(device, "AT+CFUN?\r", 10, link);
  int value = NumberAfter(answer, "+CFUN:");
  // False covers a modem already at full function as well as one whose state could not be read;
  // true means this call switched it on.
  if (value < 0 || value == 1) return false;
  if (!AnswerOK(Ask(device, "AT+CFUN=1\r", 10, link))) return false;
  WriteDebugLog("ModemPowerUp", "Powering Up Modem");
  return true;
}

bool ModemWaitForPowerUp(ModemDevice& device, const ModemLink& link) {
  static const char* const kTag = "ModemWaitForPowerUp";
  ModemPowerUp(device, link);
  bool registered = false;
  // Up to 18 tries of at most about 10 s reading and 5 s sleep, so some four and a half minutes at
  // worst. A failed write or complete silence ends the wait early.
  for (int attempt = 0; attempt < 18 && !registered; ++attempt) {
    WriteDebugLog(kTag, "AT+COPS?");
    bool written = false;
    std::string answer = Ask(device, "AT+COPS?\r", 10, link, &written);
    if (!written || answer.empty()) break;
    WriteDebugLog(kTag, answer.c_str());
    size_t at = answer.find("+COPS:");
    if (at == std::string::npos) continue;
    size_t p = answer.find_first_not_of(' ', at + 6);
    while (p < answer.size() && answer[p] >= '0' && answer[p] <= '9') ++p;
    // A comma after the mode means an operator follows: "+COPS: 0,0,..." counts as registered,
    // while a bare "+COPS: 0" sleeps and asks again.
    if (p < answer.size() && answer[p] == ',') {
      registered = true;
    } else {
      ModemSleep(5000);
    }
  }
  if (registered) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      WriteDebugLog(kTag, "AT+CPMS?");
      bool written = false;
      std::string answer = Ask(device, "AT+CPMS?\r", 10, link, &written);
      if (!written || answer.empty()) break;
      WriteDebugLog(kTag, answer.c_str());
      // Registration can come before the message storage is usable. Any answer without a +CMS
      // ERROR counts as ready; otherwise it is asked up to 10 times, 2 s apart.
      if (answer.find("+CMS ERROR") == std::string::npos) {
        WriteDebugLog(kTag, "Modem Ready");
        return true;
      }
      ModemSleep(2000);
    }
  }
  WriteDebugLog(kTag, "Modem not ready");
  return false;
}

bool ModemTest(ModemDevice& device, const ModemLink& link, int* ackPending, bool fullTest) {
  static const char* const kTag = "ModemTest";
  WriteDebugLog(kTag, "ModemTest");
  WriteDebugLog(kTag, link.connectionName);
  // Each recovery step is harsher than the one before and runs only if the modem still gives no
  // OK: first escape and line end, then a drop of DTR. Every step ends with the same probe.
  bool working = AnswerOK(Ask(device, "ATE0V1\r", 10, link, nullptr, ackPending));
  if (!working) {
    SendModemCommand(device, "\x1b");
    WriteDebugLog("ThreadProcessModem", "OUT: \x1b");
    ModemSleep(100);
    SendModemCommand(device, "\r");
    WriteDebugLog("ThreadProcessModem", "OUT: \\r");
    SendModemCommand(device, "AT\r");
    WriteDebugLog("ThreadProcessModem", "OUT: AT");
    char buffer[2048];
    // Reads away late output, at most ten rounds of a second, and stops at the first silent one,
    // so the next probe sees only its own answer.
    for (int i = 0; i < 10; ++i) {
      size_t n = ReceiveModemResponse(device, buffer, sizeof buffer, ackPending, nullptr, 1, link, false, nullptr);
      if (n == 0) break;
      WriteDebugLogF("ThreadProcessModem", "IN: %s", buffer);
    }
    working = AnswerOK(Ask(device, "ATE0V1\r", 10, link, nullptr, ackPending));
  }
  if (!working) {
    // Dropping DTR for 5 s makes many modems hang up and return to command mode. A device that
    // refuses it is logged once only, and the probe is repeated all the same.
    int rc = SetDeviceDTR(device, false);
    if (rc == 0) {
      ModemSleep(5000);
      SetDeviceDTR(device, true);
      ModemSleep(5000);
    } else if (!device.dtrRefusedNoted) {
      device.dtrRefusedNoted = true;
      WriteDebugLogF(kTag, "DTR of %s cannot be changed (%s), going on", device.name().c_str(), strerror(rc));
    }
    working = AnswerOK(Ask(device, "ATE0V1\r", 10, link, nullptr, ackPending));
  }
  if (working) {
    std::string answer = Ask(device, "AT+CREG?\r", 10, link, nullptr, ackPending);
    size_t at = answer.find("+CREG:");
    if (at != std::string::npos) {
      size_t comma = answer.find(',', at);
      size_t eol = answer.find_first_of("\r\n", at);
      // With a comma on the same line the status is the second number: "+CREG: 0,1" gives 1.
      // Without one it is the first. The comma must come before the line end, so one on a later
      // line is not picked up.
      int status = (comma != std::string::npos && comma < eol) ? atoi(answer.c_str() + comma + 1)
                                                               : NumberAfter(answer, "+CREG:");
      // Status 0 means not registered and not searching, and fails a modem that otherwise answers.
      // Other values pass, as does an answer without a +CREG line.
      if (status == 0) {
        WriteDebugLog(kTag, "AT+CREG?");
        WriteDebugLog(kTag, answer.c_str());
        working = false;
      }
    }
  }
  if (fullTest && working) {
    working = Ask(device, "AT+CPMS=?\r", 10, link, nullptr, ackPending).find("+CPMS:") != std::string::npos &&
              Ask(device, "AT+CPMS?\r", 10, link, nullptr, ackPending).find("+CPMS:") != std::string::npos;
  }
  // Runs even when the test failed, and does not change its result. An unreadable state counts as
  // not powered up, so AT+CFUN=1 is sent then as well.
  if (fullTest) {
    std::string answer = Ask(device, "AT+CFUN?\r", 10, link, nullptr, ackPending);
    if (NumberAfter(answer, "+CFUN:") != 1 &&
        AnswerOK(Ask(device, "AT+CFUN=1\r", 10, link, nullptr, ackPending))) {
      WriteDebugLog("ModemPowerUp", "Powering Up Modem");
      ModemWaitForPowerUp(device, link);
    }
  }
  WriteDebugLog(kTag, working ? "OK" : "Failed");
  return working;
}

int InitTAPIGlobal() { return 1; }
// The TAPI calls touch no device here; they only put the session's TAPILineApp back to its
// defaults and report 1.
int InitTAPIThread(TAPILineApp& app) {
  app = TAPILineApp{};
  return 1;
}
void ShutdownTAPIThread(TAPILineApp& app) { app = TAPILineApp{}; }
void ShutdownTAPIGlobal() {}

}  // namespace gw
