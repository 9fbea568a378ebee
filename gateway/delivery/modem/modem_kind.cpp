// modem_kind: the GSM modem kind of the sender thread (see modem_kind.h).
#include "gateway/delivery/modem/modem_kind.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alert_mail.h"
#include "core/connection_errors.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/util/values.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/connection_notices.h"
#include "gateway/delivery/modem/modem_recovery.h"
#include "gateway/delivery/modem/modem_session.h"
#include "gateway/delivery/queue_scan.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/gastrov/bind.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

// Runs one GSM modem connection as a set of callbacks on the sender thread. ModemSetUp stores a
// ModemSession in state.link, and the later callbacks cast that link without checking it, so
// set-up must come first. ModemConnect allocates, opens and initialises the modem; ModemCheckLink
// and ModemEndOfPass then test it, poll it and listen between sends. Failures gather in the
// session's modemError and errorCount. An error that a test does not clear ends the link through a
// false return or state.linkFailed, and CloseModem gives everything back.
void (*StartInboundMMSThreadHook)(const char* connectionName) = nullptr;

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr int kAllocateWaitSeconds = 300;
constexpr time_t kLongErrorSeconds = 599;
constexpr time_t kTestEverySeconds = 180;
// errorCount is compared with <=, so the 50th error is still tested in place and the 51st is not.
constexpr unsigned kInPlaceTests = 50;
constexpr time_t kNoSuccessSeconds = 900;
constexpr int64_t kUSBSettleMs = 15000;

ModemSession& Session(SenderState& state) { return static_cast<ModemSession&>(*state.link); }

// All three entry points are needed. Without them AllocateModem succeeds with a null allocation,
// and the release steps test for that null.
bool GastrovLoaded() { return Gastrov.ModemAllocate && Gastrov.ModemRelease && Gastrov.ModemRequested; }

// The device path behind the connection name (USB recovery).
std::string DevicePathOf(const ModemSession& s) {
  return ResolveModemName(s.name.c_str(), GetConnectionKey(s.name.c_str(), kDevicePathKey).c_str()).path;
}

void FlushAcknowledgements(ModemSession& s) {
  // The flag is cleared before the command goes out, so one set while the answer is read survives
  // to the next round. After three rounds a flag still set waits for the next call.
  for (int i = 0; i < 3 && s.ackPending; ++i) {
    s.ackPending = 0;
    WriteDebugLog(kTag, "OUT: AT+CNMA");
    ModemAsk(s, "AT+CNMA\r", 5);
  }
}

void NoteModemError(ModemSession& s) {
  s.modemError = true;
  // TestInPlace clears modemError after a good test but leaves this count alone, so errors add up
  // across tests that pass.
  ++s.errorCount;
}

void Poll(SenderState& state, ModemSession& s) {
  // Stamped before the read, so a failed poll also waits a full interval before PollDue asks for
  // another.
  s.lastPollMs = ModemNowMs();
  if (!ModemReceiveMessages(s, state.modem)) NoteModemError(s);
  FlushAcknowledgements(s);
}

bool PollDue(const SenderState& state, const ModemSession& s) {
  if (!s.receiving) return false;
  // Zero means not polled since ModemConnect, which makes the first check poll at once. The limit
  // goes through ModemMs so that it shrinks with the test clock.
  return s.lastPollMs == 0 || ModemNowMs() - s.lastPollMs > ModemMs(state.modem.ReceivePollMs);
}

// A modem error tested in place; true when the error is cleared.
void TestInPlace(SenderState& state, ModemSession& s) {
  if (!s.modemError || ShutdownFlag.load()) return;
  // Jumps past the test limit when errors go on without success. With 6 errors and the last
  // success 901 s ago the count becomes 51, the test below is skipped and modemError stays set, so
  // the caller ends the link.
  if (s.errorCount > 5 && s.errorCount <= kInPlaceTests && time(nullptr) - s.lastSuccess > kNoSuccessSeconds)
    s.errorCount = kInPlaceTests + 1;
  if (s.errorCount <= kInPlaceTests) {
    DrainModemAnswers(s, 5);
    if (ModemTest(s.device, s.link, &s.ackPending, s.fullTest)) {
      s.modemError = false;
    } else {
      WriteDebugLog(kTag, "modem test failed");
    }
    // Stamped whether the test passed or not, which restarts the 180 s interval of ModemEndOfPass.
    s.lastTest = time(nullptr);
  }
  // At most one reset per connection, as ModemConnect clears hardReset. The error is left set on
  // purpose of control flow: the link ends, and CloseModem sees hardReset and allows the settling
  // time.
  if (s.modemError && state.modem.ModemHardResetAfterError && !s.hardReset) {
    ModemHardReset(s.device, s.link);
    s.hardReset = true;
  }
}

// Another user waits for the modem: true when it is to be given up now.
bool ReleaseDue(SenderState& state, ModemSession& s) {
  if (!s.allocation || !GastrovLoaded() || !Gastrov.ModemRequested(s.allocation)) return false;
  // Incoming messages hold the modem. With a timeout of 60, a message received 45 s ago keeps it,
  // and from 61 s on it is given up.
  if (time(nullptr) - s.lastReceived > static_cast<time_t>(state.modem.MMSModeSwitchTimeout)) {
    WriteDebugLog(kTag, "Releasing modem for other activities");
    s.released = true;
    return true;
  }
  WriteDebugLog(kTag,
                "Waiting for SMS receive activity to slow down before releasing modem for other activities");
  return false;
}

void NoteInitFailure(ModemSession& s) {
  // Only the first failure of a streak sets the start, so the recovery measures the whole streak.
  // A successful ModemConnect sets it back to 0.
  if (s.errorPeriodStart == 0) s.errorPeriodStart = WallClockSeconds();
}

// Serves both a failed connect and a normal disconnect, so each step checks whether there is
// anything to undo. The device is closed before the allocation is released, because the next user
// may open it straight away.
void CloseModem(ModemSession& s, bool allocated) {
  if (s.device.isOpen()) {
    if (!s.cnmiRelease.empty() && !s.hardReset) {
      WriteDebugLogF(kTag, "OUT: %s", s.cnmiRelease.c_str());
      SendModemCommand(s.device, (s.cnmiRelease + "\r").c_str());
    }
    s.device.Close();
  }
  if (allocated && s.allocation) {
    if (!ShutdownFlag.load()) ModemSleep(2000);
    WriteDebugLogF(kTag, "Before ModemRelease - %s", s.name.c_str());
    Gastrov.ModemRelease(s.allocation);
    s.allocation = nullptr;
    WriteDebugLogF(kTag, "After ModemRelease - %s", s.name.c_str());
    if (!ShutdownFlag.load()) ModemSleep(5000);
  }
  // Outside the allocation block, so a modem used without Gastrov also gets its time to come back
  // after a reset.
  if (s.hardReset) ModemSleep(kUSBSettleMs);
  if (!CurrentSettings()->UseGlobalTAPI) ShutdownTAPIThread(s.tapi);
}

// Step 1 of a round: the modem from Gastrov; false when the thread must
// stop meanwhile.
bool AllocateModem(SenderState& state, ModemSession& s) {
  // Returning false leads ModemConnect out before NoteInitFailure, so waiting for a busy modem
  // does not start the error period.
  if (!GastrovLoaded()) return true;
  for (;;) {
    WriteDebugLogF(kTag, "Before ModemAllocate - %s", s.name.c_str());
    s.allocation = Gastrov.ModemAllocate(s.name.c_str(), kAllocateWaitSeconds, &ShutdownFlag);
    WriteDebugLogF(kTag, "After ModemAllocate - %s - %s", s.name.c_str(), s.allocation ? "OK" : "Failed");
    if (s.allocation) return true;
    WriteConnectionSystemLog(state.connectionName, kModemBusyText, state.routeName.c_str());
    WriteConnectionErrorFile(state.connectionName, kModemBusyText);
    WriteDebugLog(kTag, kModemBusyText);
    if (!SenderWaitStep(state, Waits().senderStepMs)) return false;
    RunSenderReloadChecks(state);
    if (SenderShouldStop(state)) return false;
  }
}

// Step 2: a USB device disabled by the long recovery is enabled again.
void ReEnableUSB(ModemSession& s) {
  std::string section = GetSMSCSectionName(s.name.c_str());
  char value[20] = {};
  SMSIniGetProfileString(section.c_str(), "USBReEnable", "", value, sizeof value);
  if (!IsTrueValue(value)) return;
  WriteDebugLogF(kTag, "Re-enabling modem:  %s ...", s.name.c_str());
  // The request is dropped before it is carried out, so an enable that fails is not repeated at
  // every later connect.
  SMSIniWriteProfileString(section.c_str(), "USBReEnable", nullptr);
  std::string path = DevicePathOf(s);
  if (SetUSBModemEnabled(path, true)) {
    ModemSleep(kUSBSettleMs);
    // The second enable runs only when the first was accepted; together they can hold the connect
    // for 30 s.
    if (SetUSBModemEnabled(path, true)) ModemSleep(kUSBSettleMs);
  }
}

}  // namespace

bool ModemSetUp(SenderState& state) {
  // Must run before AllocateModem looks at the Gastrov entry points.
  LoadGastrovDLL();
  // Tests run the modem dialogue on a shorter clock.
  if (const char* scale = getenv("VANTREL_MODEM_TIME_SCALE"); scale && atoi(scale) > 0)
    SetModemTimeScalePercent(atoi(scale));
  // A session already in place is kept, and with it values such as errorPeriodStart; a link of
  // another type is replaced.
  if (!state.link || !dynamic_cast<ModemSession*>(state.link.get())) state.link = std::make_unique<ModemSession>();
  ModemSession& s = Session(state);
  s.name = state.connectionName;
  // The link holds bare pointers into the session. Assigning to name or ownNumber later can move
  // the text, and then the pointer must be taken again.
  s.link.connectionName = s.name.c_str();
  s.link.ownNumber = s.ownNumber.c_str();
  s.link.lastReceived = &s.lastReceived;
  s.receiveBuffer.assign(kModemReceiveBufferSize, '\0');
  if (state.modem.ReceiveMMS) {
    WriteDebugLogF(kTag, "StartInboundMMSThread - %s", state.connectionName);
    if (StartInboundMMSThreadHook) StartInboundMMSThreadHook(state.connectionName);
  }
  return true;
}

bool RecoverModemAfterLongError(SenderState& state) {
  ModemSession& s = Session(state);
  const ModemSet& set = state.modem;
  // Due from 600 s on, and only while the last initialisation failed, since a success zeroes the
  // start.
  bool due = set.RebootOnModemError && s.errorPeriodStart != 0 &&
             WallClockSeconds() - s.errorPeriodStart > kLongErrorSeconds;
  if (!due) {
    if (set.ResetUSBDevices && state.failureCount > 0) SetUSBModemEnabled(DevicePathOf(s), true);
    return false;
  }
  // The re-enable request is written only if the device was really disabled; ReEnableUSB acts on
  // it at a later connect.
  if (set.ResetUSBDevices && SetUSBModemEnabled(DevicePathOf(s), false))
    SMSIniWriteProfileString(GetSMSCSectionName(s.name.c_str()).c_str(), "USBReEnable", "Yes");
  if (!state.interfaceErrorReported) {
    state.interfaceErrorReported = true;
    ReportConnectionInitError(state.connectionName);
  }
  char text[700];
  snprintf(text, sizeof text, kModemRestartEvent, state.connectionName);
  ReportServiceEvent(kEventError, text);
  // The service is stopped only when RestartLocalServer returns true; ModemConnect gives up this
  // attempt in either case.
  if (RestartLocalServer()) StopGatewayService();
  return true;
}

bool ModemConnect(SenderState& state, std::string& errorText) {
  ModemSession& s = Session(state);
  // Both flags describe one connection. They are reset here, after CloseModem has used those of
  // the previous one.
  s.released = false;
  s.hardReset = false;
  if (state.failureCount > 0 && RecoverModemAfterLongError(state)) {
    errorText = "Modem Failure -- Gateway restart initiated to recover modem";
    return false;
  }
  if (!AllocateModem(state, s)) {
    errorText = kModemBusyText;
    return false;
  }
  ReEnableUSB(s);
  WriteDebugLogF(kTag, "Re-initializing modem:  %s ...", s.name.c_str());
  if (!CurrentSettings()->UseGlobalTAPI) InitTAPIThread(s.tapi);
  OpenDeviceResult opened = OpenDevice(s.name.c_str(), s.link);
  if (!opened.device.isOpen()) {
    if (!opened.failure.empty()) WriteDebugLog(kTag, opened.failure.c_str());
    errorText = kModemOpenFailedText;
    // s.device has not taken over the new device yet, so this call mainly gives the allocation
    // back.
    CloseModem(s, true);
    NoteInitFailure(s);
    return false;
  }
  s.device = std::move(opened.device);
  std::string failure = InitialiseModem(s, state.modem);
  if (!failure.empty()) {
    errorText = failure;
    CloseModem(s, true);
    NoteInitFailure(s);
    return false;
  }
  s.errorPeriodStart = 0;
  s.lastPollMs = 0;
  // Counts the connect as a success, which gives a new link its own 900 s before TestInPlace may
  // stop testing.
  s.lastSuccess = time(nullptr);
  return true;
}

void ModemDisconnect(SenderState& state) { CloseModem(Session(state), true); }

void ModemTearDown(SenderState& state) {
  // Tear-down can come without a set-up, hence the null check. The session stays in state.link,
  // but its buffer is empty until ModemSetUp sizes it again.
  if (state.link) Session(state).receiveBuffer.clear();
}

void ModemApplyDefaults(SenderState& state, SMSMessageRecord& record) {
  // The connection's validity only fills a gap; one set in the message wins.
  if (!record.Validity[0] && state.modem.Validity[0])
    snprintf(record.Validity, sizeof record.Validity, "%s", state.modem.Validity);
  if (state.modem.DisableDeliveryReceipt) record.Flags &= ~(kFlagReceiptRequested | kFlagNonDelReceiptRequested);
}

void ModemSend(SenderState& state, QueuedMessage& message, SendResult& result) {
  ModemSession& s = Session(state);
  // A message is not tried on a modem with an open error; NotRecorded is reported without touching
  // the device.
  if (s.modemError || !s.device.isOpen()) {
    result.status = SendStatus::NotRecorded;
    return;
  }
  SendModemMessage(s, state, message, result);
}

bool ModemCheckLink(SenderState& state) {
  ModemSession& s = Session(state);
  // The test comes first, so a poll runs only on a modem that answers. newMessage is cleared
  // before the poll so that an announcement arriving during it is kept, and a failed poll makes
  // the last line return false.
  TestInPlace(state, s);
  if (!s.modemError && (s.newMessage || PollDue(state, s))) {
    s.newMessage = 0;
    Poll(state, s);
  }
  if (ReleaseDue(state, s)) return false;
  return !s.modemError;
}

void ModemEndOfPass(SenderState& state, uint32_t /*sent*/) {
  ModemSession& s = Session(state);
  if (!s.modemError && time(nullptr) - s.lastTest >= kTestEverySeconds) {
    // Stamped before the test, so a failure is not tested again here on the next pass; TestInPlace
    // below takes it up.
    s.lastTest = time(nullptr);
    if (!ModemTest(s.device, s.link, &s.ackPending, false)) NoteModemError(s);
  }
  TestInPlace(state, s);
  if (ReleaseDue(state, s)) {
    state.linkFailed = true;
    return;
  }
  // A cheap probe on each pass. ModemTest with its slow recovery steps runs only when no OK line
  // comes back.
  if (!s.modemError && !IsOKResponse(ModemAsk(s, "ATE0V1\r", 5).c_str()) &&
      !ModemTest(s.device, s.link, &s.ackPending, false)) {
    WriteDebugLog(kTag, "Modem Test Failed");
    NoteModemError(s);
  }
  RunSenderReloadChecks(state);
  // Wait for what the modem says meanwhile: new-message announcements and
  // messages delivered directly.
  if (!s.modemError && !SenderShouldStop(state)) {
    // A longer backlog listens longer, from 2 up to 5 s: a count of 20000 gives 2, 35000 gives 3,
    // and 70000 gives 7, cut to 5.
    int seconds = state.skipQ.count > 20000 ? static_cast<int>(state.skipQ.count / 10000) : 2;
    if (seconds > 5) seconds = 5;
    char buffer[4096];
    size_t n = ReceiveModemResponse(s.device, buffer, sizeof buffer, &s.ackPending, nullptr, seconds, s.link, false,
                                    &s.newMessage);
    if (n > 0) WriteDebugLogF(kTag, "IN: %s", buffer);
    FlushAcknowledgements(s);
  }
  // Comes after the listening above, so an announcement heard there is fetched in the same pass.
  if (!s.modemError && (s.newMessage || PollDue(state, s))) {
    s.newMessage = 0;
    Poll(state, s);
  }
  if (s.modemError) state.linkFailed = true;
}

}  // namespace gw
