// modem_io: AT command writes and response reads (see modem_io.h).
#include "gateway/delivery/modem/modem_io.h"

#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/delivery/modem/modem_urc.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

// Writes AT commands to a modem in chunks and collects its answers until a final line arrives or
// time runs out. Sending and receiving are separate: SendModemCommand returns once the bytes are
// written, then a receive function gathers the answer, with FindFinalLine deciding when it is
// complete. Message notices can arrive in between and are handed to FilterCMTandCDS on the way.
// The time scale, which shortens or stretches waits, and the list of secrets masked in the log are
// shared by the whole process.
constexpr int64_t kStallLimitMs = 11000;
constexpr int64_t kUrcGraceMs = 5000;

std::atomic<int> g_timeScalePercent{100};

// The mutex and the list are created on first use and not destroyed, so a thread still logging
// while the process exits finds them alive.
std::mutex& SecretsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<std::string>& Secrets() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

bool ShuttingDown() { return ShutdownFlag.load() != 0; }

// Writes text in chunks of chunkSize; returns the bytes written.
size_t WriteChunked(ModemDevice& device, const char* text, size_t len, size_t chunkSize, const char* waitTag) {
  size_t written = 0;
  int64_t lastProgress = ModemNowMs();
  while (written < len) {
    // 0 marks a write that took no bytes: the continue below comes back here and ends the loop, so
    // a single stalled write gives up the rest of the command. The short count tells SendChunked.
    if (lastProgress == 0 || ModemNowMs() - lastProgress > ModemMs(kStallLimitMs - 1)) break;
    size_t chunk = std::min(len - written, chunkSize);
    long n = DeviceWrite(device, text + written, chunk, static_cast<int>(ModemMs(kStallLimitMs)));
    if (n < 0) {
      WriteDebugLogF("SendModemCommand", "WriteFile failed, error %u (%X)", static_cast<unsigned>(errno),
                     static_cast<unsigned>(errno));
      return written;
    }
    if (n == 0) {
      WriteDebugLog(waitTag, "CancelIo");
      lastProgress = 0;
      continue;
    }
    written += static_cast<size_t>(n);
    lastProgress = ModemNowMs();
  }
  return written;
}

// Turns null bytes in newly read data into blanks. The buffer is searched as a C string, so a null
// would hide what follows it.
void StoreBytes(char* at, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (at[i] == '\0') at[i] = ' ';
}

// The line [begin, end) without blanks at either end equals word.
bool LineIs(const char* begin, const char* end, const char* word) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  size_t n = strlen(word);
  return static_cast<size_t>(end - begin) == n && strncasecmp(begin, word, n) == 0;
}

bool LineStarts(const char* begin, const char* end, const char* word) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  size_t n = strlen(word);
  return static_cast<size_t>(end - begin) >= n && strncasecmp(begin, word, n) == 0;
}

bool IsErrorLine(const char* begin, const char* end) {
  return LineIs(begin, end, "ERROR") || LineStarts(begin, end, "+CMS ERROR") || LineStarts(begin, end, "+CME ERROR");
}

void LogReturn(const char* tag, bool timedOut, const char* buffer, size_t len) {
  if (!CurrentSettings()->Debug2) return;
  std::string masked = MaskModemSecrets(std::string(buffer, len));
  WriteDebugLogF(tag, "%s%u bytes:  %s", timedOut ? "Timeout Returning " : "Returning ", static_cast<unsigned>(len),
                 masked.c_str());
}

}  // namespace

void SetModemTimeScalePercent(int percent) { g_timeScalePercent.store(percent < 1 ? 1 : percent); }

int64_t ModemNowMs() { return static_cast<int64_t>(MonotonicMs()); }

// At 10 percent 11000 ms become 1100. The division rounds down, so 50 ms at 1 percent become 0.
int64_t ModemMs(int64_t ms) { return ms * g_timeScalePercent.load() / 100; }

void ModemSleep(int64_t ms) { SleepWatchingShutdown(static_cast<uint64_t>(ModemMs(ms))); }

void AddModemSecret(const std::string& secret) {
  // An empty secret would match at every position, and the loop in MaskModemSecrets would not end.
  if (secret.empty()) return;
  std::lock_guard<std::mutex> hold(SecretsLock());
  for (const std::string& s : Secrets())
    if (s == secret) return;
  Secrets().push_back(secret);
}

std::string MaskModemSecrets(const std::string& text) {
  std::string out = text;
  // AT+CPIN="1234" or AT+CPIN=1234: everything up to the line end.
  for (size_t at = 0;;) {
    const char* hit = FindStringNoCase(out.c_str() + at, "+CPIN=");
    if (!hit) break;
    // 6 is the length of "+CPIN=", so the name stays and the value goes: AT+CPIN="1234" becomes
    // AT+CPIN=****. The query AT+CPIN? is left alone.
    size_t begin = static_cast<size_t>(hit - out.c_str()) + 6;
    size_t end = out.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = out.size();
    out.replace(begin, end - begin, "****");
    at = begin + 4;
  }
  std::lock_guard<std::mutex> hold(SecretsLock());
  // Registered secrets are masked inside longer text too: with 1234 registered, 51234 is logged as
  // 5****.
  for (const std::string& secret : Secrets()) {
    for (size_t at = 0; (at = out.find(secret, at)) != std::string::npos;) {
      out.replace(at, secret.size(), "****");
      // Steps over the stars, since a secret made of stars would otherwise match its own mask
      // again and again.
      at += 4;
    }
  }
  return out;
}

// One command in chunks of chunkSize (0: the default); the IP modem's
// short-write line never shows the command itself.
static bool SendChunked(ModemDevice& device, const char* text, int32_t chunkSetting, size_t chunkDefault,
                 const char* waitTag, bool logText) {
  auto settings = CurrentSettings();
  if (settings->Debug2) WriteDebugLogF("SendModemCommand", "OUT: %s", MaskModemSecrets(text).c_str());
  if (settings->ModemSendDelay > 0) ModemSleep(settings->ModemSendDelay);
  // A setting of 0 or less takes the default: a 40-byte command then goes to a serial modem as 16,
  // 16 and 8 bytes, and to an IP modem byte by byte.
  size_t chunk = chunkSetting > 0 ? static_cast<size_t>(chunkSetting) : chunkDefault;
  size_t len = strlen(text);
  size_t written = WriteChunked(device, text, len, chunk, waitTag);
  if (written < len) {
    WriteDebugLogF("SendModemCommand", "Wrote %u bytes, expected %u bytes", static_cast<unsigned>(written),
                   static_cast<unsigned>(len));
    if (logText) WriteDebugLog("SendModemCommand", MaskModemSecrets(text).c_str());
    return false;
  }
  return true;
}

bool SendModemCommand(ModemDevice& device, const char* text) {
  if (device.isSocket()) return SendModemCommandIPModem(device, text);
  return SendChunked(device, text, CurrentSettings()->ModemMaxBytesPerSend, 16, "SendModemCommand", true);
}

bool SendModemCommandIPModem(ModemDevice& device, const char* text) {
  return SendChunked(device, text, CurrentSettings()->IPModemMaxBytes, 1, "SendModemCommandIPModem", false);
}

size_t FlushInput(ModemDevice& device) {
  char scratch[1024];
  long n = DeviceRead(device, scratch, sizeof scratch, static_cast<int>(ModemMs(100)), 0);
  if (n < 0) {
    WriteDebugLogF("FlushInput", "Error - %X -", static_cast<unsigned>(errno));
    return 0;
  }
  return static_cast<size_t>(n);
}

// The first final line decides, so an error line before an OK gives false, as does an OK whose
// line end is missing.
bool IsOKResponse(const char* text) { return FindFinalLine(text, nullptr, false) == FinalLine::OK; }

FinalLine FindFinalLine(const char* text, const char* expected, bool promptMode) {
  const char* from = text;
  if (!promptMode && expected && *expected) {
    const char* hit = strstr(text, expected);
    if (!hit) {
      // An error line still ends the read.
      from = nullptr;
    } else {
      // An OK before the expected text does not count. With "+CMGS:" expected and the lines OK,
      // +CMGS: 5, OK, the first OK ends before from and is passed over; the last one ends the
      // read.
      from = hit + strlen(expected);
    }
  }
  // Whole lines only: a line counts once its line end has arrived.
  const char* line = text;
  while (*line) {
    const char* end = line + strcspn(line, "\r\n");
    // The prompt has no line end, so it must be tested before the check below leaves the loop. In
    // this mode an error line also ends the read, but an OK does not.
    if (promptMode && *line == '>') return FinalLine::Prompt;
    if (*end == '\0') break;
    if (IsErrorLine(line, end)) return FinalLine::Error;
    if (!promptMode && from && end >= from && LineIs(line, end, "OK")) return FinalLine::OK;
    line = end + 1;
  }
  return FinalLine::None;
}

size_t ReceiveModemCommand(ModemDevice& device, char* buffer, size_t size, bool promptMode, int* ackPending,
                           const char* expected, int timeoutSeconds, const ModemLink& link, bool extraCR,
                           int* newMessage) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  size_t len = 0;
  // Set once: arriving bytes do not extend it, so a modem that keeps talking cannot hold the
  // caller much longer, apart from the single grace below.
  int64_t deadline = ModemNowMs() + ModemMs(int64_t{timeoutSeconds} * 1000);
  bool graceUsed = false;
  bool noticed = false;
  while (!ShuttingDown()) {
    int64_t now = ModemNowMs();
    if (now >= deadline) break;
    if (len + 1 >= size) {
      WriteDebugLogF("ReceiveModemCommand", "Response fills the buffer (%u bytes), returning it",
                     static_cast<unsigned>(len));
      LogReturn("ReceiveModemCommand", false, buffer, len);
      return len;
    }
    // A serial read waits at most readTotalMs, 250 ms from SetModemTimeouts, so a silent 5-second
    // wait takes about 20 reads, with a look at the shutdown flag between them. A socket read may
    // last until the deadline.
    int64_t perRead = extraCR ? ModemMs(1000)
                      : device.isSocket() ? deadline - now
                                          : std::min<int64_t>(device.timeouts.readTotalMs, deadline - now);
    perRead = std::min(perRead, deadline - now);
    int gap = device.isSocket() ? 0 : device.timeouts.readIntervalMs;
    long n = DeviceRead(device, buffer + len, size - 1 - len, static_cast<int>(perRead), gap);
    if (n < 0) {
      WriteDebugLogF("ReceiveModemCommand", "Error - %X", static_cast<unsigned>(errno));
      // A read error gives 0 even if earlier reads left text in buffer, so callers must go by the
      // length.
      return 0;
    }
    StoreBytes(buffer + len, static_cast<size_t>(n));
    len += static_cast<size_t>(n);
    buffer[len] = '\0';
    // A notice can arrive together with an unrelated answer, so the whole buffer is searched. The
    // flag is set here but not cleared.
    if (newMessage && !*newMessage && (strstr(buffer, "+CMTI:") || strstr(buffer, "+CDSI:"))) {
      *newMessage = 1;
      if (!noticed) WriteDebugLog("ReceiveModemCommand", "Received New Message Notification");
      noticed = true;
    }
    // While this is false a notice is still incomplete, and the search for a final line waits, so
    // that a line of the message is not taken for the end of the answer.
    bool complete = FilterCMTandCDS(&device, buffer, len, ackPending, link);
    // At a scale of 100, a notice still incomplete with 3 seconds left moves the end to 8 seconds
    // from now.
    if (!complete && !graceUsed && deadline - ModemNowMs() < kUrcGraceMs) {
      // One grace past the original deadline, never a restarted clock.
      graceUsed = true;
      deadline += ModemMs(kUrcGraceMs);
      WriteDebugLog("ReceiveModemCommand", "Adjusting timeout to wait for +CMT to complete");
    }
    if (complete && len > 0) {
      FinalLine final = FindFinalLine(buffer, expected, promptMode);
      if (final != FinalLine::None) {
        LogReturn("ReceiveModemCommand", false, buffer, len);
        return len;
      }
    }
    // With extraCR a read lasts up to a second, then another CR goes out as long as no final line
    // has come.
    if (extraCR) {
      WriteDebugLog("ReceiveModemCommand", "Sending extra CR");
      SendModemCommand(device, "\r");
    }
  }
  // Timeout and shutdown both end here with the text so far, so a positive length does not mean a
  // finished answer.
  LogReturn("ReceiveModemCommand", true, buffer, len);
  return len;
}

size_t ReceiveModemCommandOld(ModemDevice& device, char* buffer, size_t size, int timeoutSeconds) {
  if (size == 0) return 0;
  long n = 0;
  // Takes the first data that arrives without looking for a final line. An attempt has the full
  // wait, so 30 seconds can become 90 on a silent modem.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) WriteDebugLog("ReceiveModemCommandOld", "trying again...");
    buffer[0] = '\0';
    n = DeviceRead(device, buffer, size - 1, static_cast<int>(ModemMs(int64_t{timeoutSeconds} * 1000)),
                   device.isSocket() ? 0 : device.timeouts.readIntervalMs);
    if (n < 0) {
      WriteDebugLogF("ReceiveModemCommandOld", "Error - %X", static_cast<unsigned>(errno));
      return 0;
    }
    StoreBytes(buffer, static_cast<size_t>(n));
    buffer[n] = '\0';
    if (n > 0) break;
  }
  return static_cast<size_t>(n);
}

size_t ReceiveModemResponse(ModemDevice& device, char* buffer, size_t size, int* ackPending, const char* expected,
                            int timeoutSeconds, const ModemLink& link, bool extraCR, int* newMessage) {
  // The old reader has no use for expected, ackPending, extraCR and newMessage, so with
  // OldModemHandler set notices are not recorded through them.
  if (CurrentSettings()->OldModemHandler) return ReceiveModemCommandOld(device, buffer, size, timeoutSeconds);
  return ReceiveModemCommand(device, buffer, size, false, ackPending, expected, timeoutSeconds, link, extraCR,
                             newMessage);
}

size_t ReceiveModemPrompt(ModemDevice& device, char* buffer, size_t size, int timeoutSeconds, int* ackPending,
                          const ModemLink& link, int* newMessage) {
  // Used even with OldModemHandler set, since the old reader does not look for the prompt.
  return ReceiveModemCommand(device, buffer, size, true, ackPending, nullptr, timeoutSeconds, link, false,
                             newMessage);
}

void SetModemTimeouts(const char* connectionName, ModemDevice& device) {
  std::string oldPolling = GetConnectionKey(connectionName, "OldPollingLogic");
  std::string minimum = GetConnectionKey(connectionName, "MinimumReadDelay");
  int interval = atoi(minimum.c_str());
  // A missing or unreadable MinimumReadDelay gives 0 and leads to 10 ms, or 50 with
  // OldPollingLogic; a positive one such as 25 wins over both.
  if (interval <= 0) interval = IsTrueValue(oldPolling.c_str()) ? 50 : 10;
  device.timeouts.readIntervalMs = interval;
  device.timeouts.readTotalMs = 250;
  device.timeouts.writeTotalMs = 10000;
}

bool ModemCommandOK(ModemDevice& device, const char* text, int seconds, const ModemLink& link, std::string* answer,
                    int* ackPending) {
  // Unlike in ModemAsk, no CR is added, so text must carry its own. answer stays untouched when
  // the write fails.
  if (!SendModemCommand(device, text)) return false;
  char buffer[4096];
  size_t n = ReceiveModemResponse(device, buffer, sizeof buffer, ackPending, nullptr, seconds, link, false, nullptr);
  if (answer) answer->assign(buffer, n);
  return n > 0 && IsOKResponse(buffer);
}

}  // namespace gw
