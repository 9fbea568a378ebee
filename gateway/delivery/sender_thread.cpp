// sender_thread: the sender thread frame (see sender_thread.h).
#include "gateway/delivery/sender_thread.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/connection_errors.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/retry.h"
#include "core/util/strutil.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/connection_notices.h"
#include "gateway/delivery/queue_scan.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessModem";

// Slots asked to end by the test hook.
std::mutex g_endRequestsLock;
std::vector<std::pair<unsigned, unsigned>> g_endRequests;
std::atomic<int> g_endRequestCount{0};

bool SlotEndRequested(const SenderState& state) {
  if (g_endRequestCount.load() == 0) return false;
  std::lock_guard<std::mutex> hold(g_endRequestsLock);
  for (auto it = g_endRequests.begin(); it != g_endRequests.end(); ++it) {
    if (it->first == state.connectionIndex && it->second == state.slotIndex) {
      g_endRequests.erase(it);
      --g_endRequestCount;
      return true;
    }
  }
  return false;
}

// The RouteName of the kind's settings record.
const char* KindRouteName(const SenderState& state) {
  switch (state.kind->kind) {
    case ConnectionKind::Smpp:
      return state.smpp.RouteName;
    case ConnectionKind::Ucp:
    case ConnectionKind::Cimd:
      return state.ucp.RouteName;
    case ConnectionKind::Http:
    case ConnectionKind::SDKLink:
      return state.http.RouteName;
    case ConnectionKind::Modem:
      return state.modem.RouteName;
  }
  return "";
}

// The settings record of the kind, read afresh. The caller took the
// settings generation before it read the connection's name, so that a
// change made while the two are read is seen by the next reload check.
void LoadKindSettings(SenderState& state) {
  int index = static_cast<int>(state.connectionIndex);
  const char* name = state.connectionName;
  switch (state.kind->kind) {
    case ConnectionKind::Smpp:
      LoadSmppSet(index, name, state.smpp);
      break;
    case ConnectionKind::Ucp:
      LoadUcpSet(index, name, state.ucp);
      break;
    case ConnectionKind::Cimd:
      LoadCimdSet(index, name, state.ucp);
      break;
    case ConnectionKind::Http:
    case ConnectionKind::SDKLink:
      LoadHttpSet(index, name, state.http);
      break;
    case ConnectionKind::Modem:
      LoadModemSet(index, name, state.modem);
      break;
  }
  state.routeName = KindRouteName(state);
}

int CheckKindReload(SenderState& state) {
  int index = static_cast<int>(state.connectionIndex);
  const char* name = state.connectionName;
  int changed = 0;
  switch (state.kind->kind) {
    case ConnectionKind::Smpp:
      changed = CheckReloadSmppSet(index, name, state.smpp);
      break;
    case ConnectionKind::Ucp:
      changed = CheckReloadUcpSet(index, name, state.ucp);
      break;
    case ConnectionKind::Cimd:
      changed = CheckReloadCimdSet(index, name, state.ucp);
      break;
    case ConnectionKind::Http:
    case ConnectionKind::SDKLink:
      changed = CheckReloadHttpSet(index, name, state.http);
      break;
    case ConnectionKind::Modem:
      changed = CheckReloadModemSet(index, name, state.modem);
      break;
  }
  state.routeName = KindRouteName(state);
  return changed;
}

void ReadPacingSettings(SenderState& state) {
  state.sendIntervalMs = GetSMSCSendInterval(state.connectionName);
  state.retryMaxAttempts = GetRetryMaxAttempts(state.connectionName);
}

// Works out the backup data; returns false when the thread must stop
// while it waits for the primary to fail.
bool WaitAsBackup(SenderState& state) {
  state.backupFor.clear();
  state.backupConnection.clear();
  state.backupRouteName.clear();
  std::string value = GetConnectionKey(state.connectionName, "BackupForRoute");
  if (value.empty()) return true;
  if (StartsWithNoCase(value.c_str(), "Modem - ")) value.erase(0, 8);
  state.backupFor = value;
  if (IsConfiguredConnectionName(value.c_str())) {
    state.backupConnection = value;
    state.backupRouteName = GetRouteNameSetting(value.c_str());
  } else {
    state.backupRouteName = value;
  }
  WriteDebugLogF(kTag, "Route %s is a backup for %s", state.connectionName, value.c_str());
  while (!IsPrimaryRouteInError(value.c_str())) {
    if (!SenderWaitStep(state, 2 * Waits().senderStepMs)) return false;
    // A waiting backup has no reload checks; still notice its removal.
    if (state.connectionIndex > 0 &&
        strcasecmp(GetConfiguredConnection(state.connectionIndex).c_str(), state.connectionName) != 0) {
      state.restart = true;
      return false;
    }
  }
  WriteDebugLogF(kTag, "Activating backup route %s for %s", state.connectionName, value.c_str());
  return true;
}

void BackOff(SenderState& state) {
  if (SenderShouldStop(state)) return;
  uint32_t n = state.failureCount;
  if (n == 0 && state.kind->lostLinkWaits) n = 1;
  if (n == 0) {
    if (SenderWaitStep(state, Waits().senderStepMs)) RunSenderReloadChecks(state);
    return;
  }
  time_t until = GetInitRetryTime(n, state.connectionName);
  if (state.kind->maxBackOffSeconds != 0) {
    time_t cap = WallClockSeconds() + static_cast<time_t>(state.kind->maxBackOffSeconds);
    if (until > cap) until = cap;
  }
  if (n > 2 && !state.interfaceErrorReported) {
    state.interfaceErrorReported = true;
    ReportConnectionInitError(state.connectionName);
  }
  // At least one wait step per failed attempt: a zero back-off setting
  // must not turn a dead link into a tight reconnect loop.
  do {
    if (!SenderWaitStep(state, Waits().senderStepMs)) return;
    RunSenderReloadChecks(state);
  } while (WallClockSeconds() < until);
}

void RunConnectionCycle(SenderState& state) {
  const SenderKindOps& kind = *state.kind;
  LoadKindSettings(state);
  // A slot the connection no longer has ends its thread. SMPP takes the
  // counts from the record just read, so that the reload checks compare
  // against the very values this decision used.
  uint32_t slots = kind.kind == ConnectionKind::Smpp
                       ? (state.smpp.TransmitterCount > state.smpp.ReceiverCount ? state.smpp.TransmitterCount
                                                                                 : state.smpp.ReceiverCount)
                       : GetConnectionSlotCount(state.connectionName);
  if (state.slotIndex > slots) {
    WriteDebugLog(kTag, "Stopping transmitter");
    state.endThread = true;
    return;
  }
  if (!kind.setUp(state)) {
    state.endThread = true;
    return;
  }
  while (!SenderShouldStop(state)) {
    std::string errorText;
    if (!kind.connect(state, errorText)) {
      RecordConnectFailure(state, errorText.c_str());
    } else {
      RecordConnectSuccess(state);
      state.linkFailed = false;
      kind.runConnected(state);
      kind.disconnect(state);
    }
    BackOff(state);
  }
  kind.tearDown(state);
}

struct ParsedSlot {
  std::string lockPath;
  unsigned i = 0;
  unsigned j = 0;
};

ParsedSlot ParseSenderSlot(const char* text) {
  ParsedSlot slot;
  std::string copy = text;
  size_t comma = copy.find(',');
  slot.lockPath = copy.substr(0, comma);
  if (comma == std::string::npos) return slot;
  std::string rest = copy.substr(comma + 1);
  size_t second = rest.find(',');
  if (second == std::string::npos) return slot;
  slot.i = static_cast<unsigned>(strtoul(rest.c_str(), nullptr, 10));
  slot.j = static_cast<unsigned>(strtoul(rest.c_str() + second + 1, nullptr, 10));
  return slot;
}

}  // namespace

bool SenderShouldStop(const SenderState& state) { return ShutdownFlag || state.restart || state.endThread; }

bool SenderWaitStep(SenderState& state, unsigned ms) {
  SleepMs(ms);
  if (SlotEndRequested(state)) state.endThread = true;
  return !SenderShouldStop(state);
}

void RunSenderReloadChecks(SenderState& state) {
  // KORVEL.INI's cache looks at the file at most once a second, and asking
  // for its generation takes the cache's lock, which every web thread's
  // settings read takes too: a busy sender that ends a folder or a pass
  // every few hundred microseconds asks no more than every few
  // milliseconds (the backup's look at its primary's error files with it).
  const uint64_t now = MonotonicMs();
  if (state.reloadCheckedMs != 0 && now - state.reloadCheckedMs < kReloadCheckPauseMs) return;
  state.reloadCheckedMs = now;
  const uint64_t generation = GatewayIniGeneration();
  const bool iniChanged = generation != state.iniGeneration;
  state.iniGeneration = generation;
  if (iniChanged && !state.restart && state.kind) state.restart = CheckKindReload(state) != 0;
  // A backup steps back as soon as its primary works again.
  if (!state.restart && !state.backupFor.empty() && !IsPrimaryRouteInError(state.backupFor.c_str()))
    state.restart = true;
  if (iniChanged) ReadPacingSettings(state);
}

void RecordConnectFailure(SenderState& state, const char* errorText) {
  ++state.failureCount;
  WriteConnectionSystemLog(state.connectionName, errorText, state.routeName.c_str());
  WriteDebugLog(kTag, errorText);
  WriteConnectionErrorFile(state.connectionName, errorText);
}

void RecordConnectSuccess(SenderState& state) {
  WriteConnectionErrorFile(state.connectionName, "");
  if (state.interfaceErrorReported) {
    state.interfaceErrorReported = false;
    ReportConnectionErrorResolved(state.connectionName);
  }
  state.failureCount = 0;
}

void RequestSenderSlotEnd(unsigned connectionIndex, unsigned slotIndex) {
  std::lock_guard<std::mutex> hold(g_endRequestsLock);
  g_endRequests.emplace_back(connectionIndex, slotIndex);
  ++g_endRequestCount;
}

void ThreadProcessModem(char* senderSlot) {
  auto state = std::make_unique<SenderState>();
  osf::File lockFile;
  if (senderSlot) {
    ParsedSlot slot = ParseSenderSlot(senderSlot);
    GWfree(senderSlot);
    state->connectionIndex = slot.i;
    state->slotIndex = slot.j;
    // Another thread that holds the file owns the slot.
    if (osf::OpenFile(slot.lockPath, osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true, lockFile) != 0)
      return;
  }
  state->restart = true;
  while (!ShutdownFlag && state->restart && !state->endThread) {
    state->restart = false;
    state->iniGeneration = GatewayIniGeneration();
    if (state->connectionIndex == 0) {
      snprintf(state->connectionName, sizeof state->connectionName, "%s", kVirtualSMSCName);
    } else {
      std::string name = GetConfiguredConnection(state->connectionIndex, sizeof state->connectionName - 1);
      if (name.empty()) break;  // the connection was removed
      snprintf(state->connectionName, sizeof state->connectionName, "%s", name.c_str());
    }
    WriteDebugLog(kTag, state->connectionName);
    ReadPacingSettings(*state);
    if (!WaitAsBackup(*state)) {
      if (ShutdownFlag || state->endThread) break;
      continue;
    }
    state->kind = &ChooseSenderKind(state->connectionName);
    RunConnectionCycle(*state);
    SkipQFree(state->skipQ);
  }
  // lockFile closes here and removes the file.
}

bool StartSenderThread(char* senderSlot) {
  if (StartWorkerThread(kTag, [senderSlot]() { ThreadProcessModem(senderSlot); })) return true;
  if (senderSlot) GWfree(senderSlot);
  return false;
}

}  // namespace gw
