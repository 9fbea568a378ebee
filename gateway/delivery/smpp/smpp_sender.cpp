// smpp_sender: the SMPP connection kind of the sender thread (see
// smpp_sender.h).
#include "gateway/delivery/smpp/smpp_sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/delivery/connection_notices.h"
#include "gateway/delivery/extra_params.h"
#include "gateway/delivery/sar_reassembly.h"
#include "gateway/delivery/segment_groups.h"
#include "gateway/delivery/send_gate.h"
#include "gateway/delivery/smpp/smpp_async_queue.h"
#include "gateway/delivery/smpp/smpp_connect.h"
#include "gateway/delivery/smpp/smpp_receive.h"
#include "gateway/delivery/smpp/smpp_status.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/interface_events.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr int kMaxSubmitAttempts = 5;
constexpr size_t kMaxOptionsChars = 750;
constexpr int kIdleYieldMs = 50;
constexpr int kBigQueueIdleYieldMs = 250;
constexpr uint32_t kBigQueue = 20000;
constexpr uint64_t kBigQueueIdleMs = 60000;
constexpr uint32_t kCloseBatch = 10000;
constexpr int kThreadStartWaitSeconds = 60;
constexpr uint64_t kHelperStopWaitMs = 120000;
constexpr uint64_t kDrainLimitMs = 300000;
constexpr uint64_t kReceiverStopWaitMs = 15000;
// A link check reads the window's answers at least every so many checks
// or milliseconds.
constexpr uint32_t kAnswerReadEvery = 16;
constexpr uint64_t kAnswerReadMaxMs = 2;

// The kind's own state of one sender thread (state.link).
struct SmppConnection : SenderLink {
  SmppLinkHandle link;
  int version = 0x34;
  bool asyncMode = false;
  uint64_t lastActivityMs = 0;  // last exchange that proved the link (connect, answer)
  uint64_t lastSentMs = 0;      // last message accepted
  uint64_t pacingStamp = 0;     // CheckThrottleInterval's stamp
  uint32_t checksSinceRead = 0; // link checks since answers were last read
  uint64_t lastReadMs = 0;      // when they were
  int linkFailure = 0;          // SMPPYield's flag
  bool attemptFailed = false;   // the last file's submit failed
  std::shared_ptr<SMPPSubmitAsyncQ> queue;
  uint32_t helpers = 0;
  std::shared_ptr<ReceiveThreadContext> receiver;
  std::shared_ptr<ReceiveThreadContext> asyncReceivers;

  // Held in this slot's window or another's: either way its lock would
  // refuse the open.
  bool HoldsQueueFile(const std::string& path) const override { return queue && AnySmppSubmitAsyncQHolds(path); }
};

// text cut to size - 1 bytes, as snprintf "%s" would, without formatting.
void CopyName(char* out, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

SmppConnection& Conn(SenderState& state) { return static_cast<SmppConnection&>(*state.link); }

bool Watching() { return DebugLogOn() || CurrentSettings()->DebugAsyncSMPP; }

void WatchNote(const char* text) {
  if (Watching()) WriteDebugLog(kTag, text);
}

std::string KorvelValue(const char* key, const char* def) { return ReadSMSIniText("KORVEL", key, def, 100); }

uint32_t AsyncCallbackThreads() {
  int32_t n = ParseIniNumber(KorvelValue("AsyncCallbackThreads", "").c_str());
  return n > 1 ? static_cast<uint32_t>(n) : 1u;
}

void MarkLinkFailed(SenderState& state) {
  SmppConnection& c = Conn(state);
  c.linkFailure = 1;
  state.linkFailed = true;
}

// Serves the link for up to ms; false when the link failed.
bool YieldLink(SenderState& state, int ms, const char* watchText) {
  SmppConnection& c = Conn(state);
  int failure = 0;
  Plomet.SMPPYield(c.link.sock, c.link.tls, state.connectionName, c.version, ms, &failure);
  if (failure) {
    if (watchText) WatchNote(watchText);
    MarkLinkFailed(state);
    return false;
  }
  return true;
}

bool LinkUp(SenderState& state) {
  SmppConnection& c = Conn(state);
  if (c.linkFailure) return false;
  if (!Plomet.SMPPCheckLinkStatus(c.link.sock, c.link.tls, state.connectionName)) {
    MarkLinkFailed(state);
    return false;
  }
  return true;
}

// enquire_link; true when the SMSC answered (the link counts as sound again).
bool EnquireLink(SenderState& state) {
  SmppConnection& c = Conn(state);
  if (Plomet.SMPPEnquireLink(c.link.sock, c.link.tls, state.connectionName, c.version) != 0) return false;
  c.lastActivityMs = MonotonicMs();
  c.linkFailure = 0;
  state.linkFailed = false;
  return true;
}

bool KeepAliveDue(SenderState& state) {
  SmppConnection& c = Conn(state);
  return state.smpp.KeepAlive != 0 && MonotonicMs() - c.lastActivityMs > state.smpp.KeepAliveMs;
}

// Records the completed submits on this thread when no helper does.
void ProcessQueue(SenderState& state, uint32_t batch) {
  SmppConnection& c = Conn(state);
  if (!c.queue) return;
  if (c.helpers > 0)
    SetInterfaceEvent(c.queue->submitEvent);
  else
    CheckSmppSubmitAsyncQ(*c.queue, batch);
}

// SMPPThrottleErrorDelay seconds of serving the link; false when the link
// failed meanwhile or the process stops.
bool ThrottleWait(SenderState& state, const char* watchText) {
  uint64_t end = MonotonicMs() + uint64_t{state.smpp.SMPPThrottleErrorDelay} * 1000;
  while (MonotonicMs() < end && !ShutdownFlag) {
    if (!YieldLink(state, 0, watchText)) return false;
    ProcessQueue(state, state.smpp.WindowSize);
    if (!LinkUp(state)) return false;
    SleepMs(1);
  }
  return !ShutdownFlag;
}

// The send interval of the connection and the process-wide gate.
bool Pace(SenderState& state) {
  SmppConnection& c = Conn(state);
  while (!CheckThrottleInterval(state.sendIntervalMs, c.pacingStamp)) {
    if (!YieldLink(state, 0, nullptr) || !LinkUp(state) || ShutdownFlag) return false;
    SleepMs(1);
  }
  while (!ApplyMessageThrottle(false)) {
    if (!YieldLink(state, 0, nullptr) || !LinkUp(state) || ShutdownFlag) return false;
    SleepMs(1);
  }
  return true;
}

// What a message is submitted with.
struct Submission {
  std::string ownId;
  std::string recipient;
  std::string sender;
  std::string options;
  std::string udh;
  std::string data;
  int binary = 0;
};

Submission Prepare(SenderState& state, QueuedMessage& message) {
  SMSMessageRecord& r = message.record;
  WriteDebugLogF(kTag, "Processing %s...", message.fileName.c_str());
  Submission s;
  s.ownId = message.fileName.substr(0, message.fileName.rfind('.'));
  s.recipient = r.PhoneNumber;
  CleanPhoneNumber(s.recipient, nullptr, CurrentSettings()->AllowAlphaRecip != 0);
  ApplyPrefixConversion(s.recipient, state.smpp.OutRecipPrefixConvert);
  // The logs and the failure receipt name the number that was submitted.
  snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "%s", s.recipient.c_str());
  s.sender = ChooseSmppSender(state.smpp, r);
  ApplyPrefixConversion(s.sender, state.smpp.OutSenderPrefixConvert);
  s.options = BuildSmppOptionsText(r);
  s.udh = r.UDH;
  s.data = r.Data;
  s.binary = r.Binary || r.UDH[0] ? 1 : 0;
  return s;
}

void SendSynchronous(SenderState& state, QueuedMessage& message, SendResult& result) {
  SmppConnection& c = Conn(state);
  ReassembledMessage whole;
  bool rebuilt = false;
  if (state.smpp.WDPAdaptation && !state.smpp.UseTLV && StartsWithNoCase(message.fileName.c_str(), "SAR-")) {
    switch (ReassembleLongMessage(message, ReassemblyKind::Smpp, result.segments, whole)) {
      case ReassemblyResult::kIncomplete:
        result.status = SendStatus::NotRecorded;
        return;
      case ReassemblyResult::kTooLong:
        result.status = SendStatus::Failed;
        result.statusCode = static_cast<int32_t>(PLOMET_ERR_BAD_MESSAGE);
        result.errorText = "Long message too long to be sent whole";
        return;
      case ReassemblyResult::kRebuilt:
        rebuilt = true;
        break;
      case ReassemblyResult::kNotSegment:
        break;
    }
  }
  Submission s = Prepare(state, message);
  if (rebuilt) {
    s.udh = whole.udh;
    s.data = whole.data;
    s.binary = whole.binary || !whole.udh.empty() ? 1 : 0;
  }
  result.sender = s.sender;
  const SMSMessageRecord& r = message.record;
  if (!Pace(state)) {
    result.status = SendStatus::NotRecorded;
    return;
  }
  char smscId[PLOMET_MESSAGE_ID_SIZE] = "";
  uint32_t status = 0;
  std::string error;
  for (int attempt = 1; attempt <= kMaxSubmitAttempts; ++attempt) {
    smscId[0] = '\0';
    status = Plomet.SMPPSubmitMessage(c.link.sock, c.link.tls, state.connectionName, c.version, s.sender.c_str(),
                                      s.recipient.c_str(), r.pid, r.dcs, s.udh.c_str(), s.data.c_str(),
                                      static_cast<int>(r.Flags), s.binary, smscId, s.ownId.c_str(),
                                      s.options.c_str());
    if (status == 0) break;
    error = Plomet.SMPPErrorText(status);
    if (status == PLOMET_ERR_LINK) MarkLinkFailed(state);
    if (!IsSmppThrottleStatus(status, state.smpp.ThrottleForQFull)) break;
    if (state.smpp.SMPPThrottleErrorDelay != 0 && !ThrottleWait(state, nullptr)) {
      if (state.smpp.RestartQAfterThrottleError) state.restartPass = true;
      break;
    }
    if (attempt == kMaxSubmitAttempts) {
      if (state.smpp.RestartQAfterThrottleError) state.restartPass = true;
      break;
    }
    WriteRetryPendingLine(state, message, error, s.sender.c_str());
  }
  if (status == 0) {
    result.status = SendStatus::Sent;
    result.smscMessageId = smscId;
    c.lastActivityMs = c.lastSentMs = MonotonicMs();
    c.attemptFailed = false;
    return;
  }
  result.status = SendStatus::Failed;
  result.statusCode = static_cast<int32_t>(status);
  result.errorText = error;
  c.attemptFailed = true;
}

// Fills the engine's view of an entry from the message.
void FillEntry(SenderState& state, const QueuedMessage& message, const Submission& s, uint32_t resubmits,
               SMPPSubmitAsyncQEntry& e) {
  SmppConnection& c = Conn(state);
  const SMSMessageRecord& r = message.record;
  SMPPSubmitAsyncQEntryData& d = e.data;
  auto time = [](SmppEntryTime& out, const SystemTime& t) {
    out = SmppEntryTime{static_cast<uint16_t>(t.year),   static_cast<uint16_t>(t.month),
                        static_cast<uint16_t>(t.dayOfWeek), static_cast<uint16_t>(t.day),
                        static_cast<uint16_t>(t.hour),   static_cast<uint16_t>(t.minute),
                        static_cast<uint16_t>(t.second), static_cast<uint16_t>(t.milliseconds)};
  };
  d.fileHandle = message.file.Fd();
  d.socket = c.link.sock;
  CopyName(d.path, sizeof d.path, message.path.c_str());
  CopyName(d.fileName, sizeof d.fileName, message.fileName.c_str());
  CopyName(d.subQueue, sizeof d.subQueue, message.folder.c_str());
  CopyName(d.messageId, sizeof d.messageId, r.ReceiptMessageId);
  CopyName(d.connection, sizeof d.connection, state.connectionName);
  CopyName(d.localMessageId, sizeof d.localMessageId, s.ownId.c_str());
  CopyName(d.submittedBy, sizeof d.submittedBy, r.SubmittedBy);
  CopyName(d.recipient, sizeof d.recipient, s.recipient.c_str());
  d.binary = s.binary;
  d.pid = r.pid;
  d.dcs = r.dcs;
  CopyName(d.udh, sizeof d.udh, s.udh.c_str());
  CopyName(d.data, sizeof d.data, s.data.c_str());
  CopyName(d.submitUser, sizeof d.submitUser, r.SubmitUser);
  CopyName(d.sender, sizeof d.sender, s.sender.c_str());
  CopyName(d.acctInfo, sizeof d.acctInfo, r.AcctInfo);
  CopyName(d.smppOptions, sizeof d.smppOptions, r.SMPPOptions);
  CopyName(d.validity, sizeof d.validity, r.Validity);
  CopyName(d.serviceType, sizeof d.serviceType, r.ServiceType);
  d.retryCount = r.RetryCount > 0 ? static_cast<uint32_t>(r.RetryCount) : 0;
  d.throttleResubmitCount = resubmits;
  d.retryMaxAttempts = state.retryMaxAttempts;
  d.flags = r.Flags;
  d.commandTimeout = state.smpp.CommandTimeout;
  time(d.lastRetryTime, r.LastRetryTime);
  time(d.firstAttemptTime, r.FirstAttemptTime);
  d.groupLock = -1;
  CopyName(d.routeName, sizeof d.routeName, state.routeName.c_str());
}

// Waits while the window is full; false when the link failed or the
// process stops.
bool WaitForWindow(SenderState& state) {
  SmppConnection& c = Conn(state);
  SMPPSubmitAsyncQ& q = *c.queue;
  uint32_t window = state.smpp.WindowSize;
  uint64_t start = MonotonicMs();
  bool waited = false;
  while (q.depth >= window) {
    waited = true;
    if (!YieldLink(state, 0, "Info -- SMPP Connection Error reported by SMPPYield 1")) return false;
    ProcessQueue(state, window);
    if (!LinkUp(state) || ShutdownFlag) return false;
    q.windowEvent.Wait(1);
  }
  if (waited && Watching()) {
    char text[120];
    snprintf(text, sizeof text, "Info -- %u ms wait time for SMPP window size %u",
             static_cast<unsigned>(MonotonicMs() - start), window);
    WriteConnectionSystemLog(state.connectionName, text, state.routeName.c_str());
    WriteDebugLog(kTag, text);
  }
  return true;
}

// Hands the message to the engine and the queue; the queue owns the
// message (and its open file) from here on. False when it was left as it
// was (the window did not open, the link failed or the process stops).
bool SubmitAsync(SenderState& state, QueuedMessage& message, uint32_t resubmits) {
  SmppConnection& c = Conn(state);
  SMPPSubmitAsyncQ& q = *c.queue;
  q.throttleForQFull = state.smpp.ThrottleForQFull;
  if (q.throttled.exchange(0)) {
    ThrottleWait(state, "Info -- SMPP Connection Error reported by SMPPYield 3");
    if (state.smpp.RestartQAfterThrottleError) state.restartPass = true;
  }
  Submission s = Prepare(state, message);
  // The entry carries the message from here on (before the engine may
  // complete it); it goes back to the caller when the window does not open.
  auto entry = std::make_unique<SMPPSubmitAsyncQEntry>(SMPPSubmitAsyncQEntry::ToBeFilled{}, std::move(message));
  FillEntry(state, entry->message, s, resubmits, *entry);
  if (!WaitForWindow(state) || !Pace(state)) {
    message = std::move(entry->message);
    return false;
  }
  entry->helperTakesOut = c.helpers > 0;
  const SMSMessageRecord& r = entry->message.record;
  SMPPSubmitAsyncQEntryData& d = entry->data;
  uint32_t status = Plomet.SMPPSubmitMessageAsync(
      c.link.sock, c.link.tls, state.connectionName, c.version, d.sender, d.recipient, r.pid, r.dcs, s.udh.c_str(),
      s.data.c_str(), static_cast<int>(r.Flags), s.binary, d.messageId, d.localMessageId, s.options.c_str(), &d);
  if (status != 0) {
    FinishEntry(*entry, status);
    if (status == PLOMET_ERR_LINK) MarkLinkFailed(state);
  } else {
    c.lastSentMs = MonotonicMs();
  }
  SmppSubmitAsyncQAdd(q, entry.release());
  return true;
}

// A file the SMSC throttled goes out again at once (its retry time and the
// order of its segments are not waited for).
void ResubmitThrottled(SenderState& state) {
  SmppConnection& c = Conn(state);
  ThrottleResubmitNode node;
  if (!c.queue || !SmppThrottleResubmitQGet(*c.queue, node)) return;
  WriteDebugLog("CheckThrottleResubmitQ", node.path.c_str());
  QueuedMessage message;
  message.path = node.path;
  message.fileName = node.fileName;
  message.folder = node.subQueue;
  message.relativeName = node.subQueue.empty() ? node.fileName : node.subQueue + "/" + node.fileName;
  if (osf::OpenFile(message.path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                    message.file) != 0)
    return;
  WriteDebugLog("isThrottleResubmit", node.path.c_str());
  QueueFileOpenedHook(message.file);
  LoadSMSMessage(message.file, message.record);
  SmppApplyDefaults(state, message.record);
  if (!message.record.PhoneNumber[0]) return;
  osf::File group;
  if (!LockLongMessageGroup(message.fileName.c_str(), message.folder.c_str(), state.connectionName, group)) return;
  SubmitAsync(state, message, node.count);
  ReleaseLongMessageGroup(message.fileName.c_str(), message.folder.c_str(), state.connectionName, 1, group);
}

std::shared_ptr<SMPPSubmitAsyncQ> OpenAsyncQueue(SenderState& state) {
  auto q = std::make_shared<SMPPSubmitAsyncQ>();
  snprintf(q->recorder.connectionName, sizeof q->recorder.connectionName, "%s", state.connectionName);
  q->recorder.routeName = state.routeName;
  q->recorder.kind = state.kind;
  q->recorder.retryMaxAttempts = state.retryMaxAttempts;
  q->throttleForQFull = state.smpp.ThrottleForQFull;
  q->submitEvent = CreateEventForInterface("SmppSubmitAsync", state.connectionName);
  return q;
}

void StartHelpers(SenderState& state) {
  SmppConnection& c = Conn(state);
  c.helpers = 0;
  if (!CurrentSettings()->SmppSubmitAsyncHelperThread) return;
  uint32_t wanted = AsyncCallbackThreads();
  for (uint32_t i = 0; i < wanted; ++i)
    if (StartSmppSubmitAsyncHelper(c.queue)) ++c.helpers;
  uint64_t end = MonotonicMs() + kThreadStartWaitSeconds * 1000ull;
  while (c.helpers > 0 && c.queue->helperCount == 0 && !ShutdownFlag && MonotonicMs() < end) SleepMs(10);
}

// Leaving the connected state with a window: the helpers stop, and every
// outstanding submit is completed (given up when the SMSC does not answer)
// and recorded before the link goes. The engine ends a given-up submit
// within a second; the limit is only a safety net, after which the link is
// closed anyway and ReleaseAsyncQueue gives the files back to the queue.
void DrainAsyncQueue(SenderState& state) {
  SmppConnection& c = Conn(state);
  if (!c.queue) return;
  SMPPSubmitAsyncQ& q = *c.queue;
  q.stopRequest = 1;
  for (uint64_t end = MonotonicMs() + kHelperStopWaitMs; q.helperCount > 0 && MonotonicMs() < end;) {
    SetInterfaceEvent(q.submitEvent);
    SleepMs(10);
  }
  c.helpers = 0;
  int failure = 0;
  Plomet.SMPPYield(c.link.sock, c.link.tls, state.connectionName, c.version, 1, &failure);
  CheckSmppSubmitAsyncQ(q, std::max(kCloseBatch, state.smpp.WindowSize));
  if (q.depth > 0) {
    SmppSubmitAsyncQGiveUpAll(q);
    for (uint64_t end = MonotonicMs() + kDrainLimitMs; q.depth > 0 && MonotonicMs() < end;) {
      Plomet.SMPPYield(c.link.sock, c.link.tls, state.connectionName, c.version, 0, &failure);
      Plomet.SMPPCheckLinkStatus(c.link.sock, c.link.tls, state.connectionName);
      CheckSmppSubmitAsyncQ(q, std::max(kCloseBatch, state.smpp.WindowSize));
      if (q.depth > 0) SleepMs(100);
    }
  }
}

// After the link is closed (the engine has then failed every submit it
// still held): the last results recorded, and any file still without one
// put back in the queue instead of staying locked.
void ReleaseAsyncQueue(SenderState& state) {
  SmppConnection& c = Conn(state);
  if (!c.queue) return;
  uint32_t left = c.queue->depth;
  if (left > 0) {
    WriteDebugLogF(kTag, "%u submits left without an answer", static_cast<unsigned>(left));
    SmppSubmitAsyncQReleaseAll(*c.queue);
  }
  c.queue.reset();
}

void StopReceivers(SenderState& state) {
  SmppConnection& c = Conn(state);
  if (c.receiver) {
    c.receiver->stopRequest = 1;
    for (uint64_t end = MonotonicMs() + kReceiverStopWaitMs; !c.receiver->ended && MonotonicMs() < end;)
      SleepMs(100);
    c.receiver.reset();
  }
  if (c.asyncReceivers) {
    ReceiveThreadContext& r = *c.asyncReceivers;
    r.stopRequest = 1;
    for (uint64_t end = MonotonicMs() + kReceiverStopWaitMs; r.activeCount > 0 && MonotonicMs() < end;) {
      SetEventForInterface("SmppSubmitAsync", state.connectionName);
      SetEventForInterface("SmppReceiveAsync", state.connectionName);
      SleepMs(100);
    }
    // What the drainers left behind is delivered now.
    if (Plomet.SMPPReceiveFromAsyncQ) Plomet.SMPPReceiveFromAsyncQ(state.connectionName);
    c.asyncReceivers.reset();
  }
}

void StartAsyncReceivers(SenderState& state) {
  SmppConnection& c = Conn(state);
  auto ctx = std::make_shared<ReceiveThreadContext>();
  CopyName(ctx->connectionName, sizeof ctx->connectionName, state.connectionName);
  ctx->slotNumber = state.slotIndex;
  c.asyncReceivers = ctx;
  if (!state.smpp.WindowSize || !IsTrueValue(KorvelValue("AsyncReceiveMessages", "No").c_str())) {
    ctx->ended = 1;
    return;
  }
  if (Plomet.SMPPSetAsyncReceive) Plomet.SMPPSetAsyncReceive(state.connectionName, 1);
  uint32_t wanted = AsyncCallbackThreads();
  uint32_t started = 0;
  for (uint32_t i = 0; i < wanted; ++i)
    if (StartSMPPReceiveAsyncQThread(ctx)) ++started;
  uint64_t end = MonotonicMs() + kThreadStartWaitSeconds * 1000ull;
  while (started > 0 && ctx->activeCount == 0 && !ShutdownFlag && MonotonicMs() < end) SleepMs(10);
}

}  // namespace

std::string BuildSmppOptionsText(const SMSMessageRecord& r) {
  std::string options;
  std::string given = r.SMPPOptions;
  size_t pos = 0;
  while (pos <= given.size()) {
    size_t end = given.find(';', pos);
    if (end == std::string::npos) end = given.size();
    std::string item = given.substr(pos, end - pos);
    const char* start = SkipBlanks(item.c_str());
    if (StartsWithNoCase(start, "SMPPOption_") && strchr(start, '=')) {
      std::string clean = ExtraParamValue(start);
      TrimTrailingWhitespace(clean);
      AppendExtraParam(options, clean, kMaxOptionsChars);
    }
    pos = end + 1;
  }
  auto add = [&options](const char* key, const char* value) {
    AppendExtraParam(options, key + ExtraParamValue(value), kMaxOptionsChars);
  };
  if (r.SubmitUser[0]) add("LocalUser=", r.SubmitUser);
  if (r.ServiceType[0]) add("ServiceType=", r.ServiceType);
  if (r.Validity[0]) add("Validity=", r.Validity);
  return options;
}

std::string ChooseSmppSender(const SmppSet& set, const SMSMessageRecord& r) {
  if (r.Sender[0] && (set.SenderAddressOverride || IsInCommaList(r.Sender, set.SenderAddress))) return r.Sender;
  return set.SenderAddressFirst;
}

int SmppBindType(const SenderState& state) {
  if (state.receiveOnly) return PLOMET_BIND_RECEIVER;
  return state.smpp.ReceiveSingleConnection ? PLOMET_BIND_TRANSCEIVER : PLOMET_BIND_TRANSMITTER;
}

bool SmppSetUp(SenderState& state) {
  auto owned = std::make_unique<SmppConnection>();
  SmppConnection* c = owned.get();
  state.link = std::move(owned);
  state.receiveOnly = false;
  // Without the engine nothing can be received: only the connect
  // failures of the sender are reported.
  bool engine = PlometModule() != nullptr;
  if (engine) Plomet.SMPPSetReceiveMessageCallback(SMPPReceiveMessageCallback);
  if (engine && Plomet.SMPPSetSubmitCompleteFunction) Plomet.SMPPSetSubmitCompleteFunction(SmppSubmitCompleted);
  const SmppSet& set = state.smpp;
  if (!set.ReceiveSingleConnection) {
    if (state.slotIndex > set.TransmitterCount) {
      WriteDebugLog(kTag, "Receive only connection");
      state.receiveOnly = true;
    } else if (engine && (state.slotIndex == 0 || set.ReceiverCount >= state.slotIndex)) {
      auto ctx = std::make_shared<ReceiveThreadContext>();
      CopyName(ctx->connectionName, sizeof ctx->connectionName, state.connectionName);
      ctx->slotNumber = state.slotIndex;
      if (StartSMPPReceiveThread(ctx)) c->receiver = ctx;
    }
  }
  if (engine) StartAsyncReceivers(state);
  return true;
}

bool SmppConnect(SenderState& state, std::string& errorText) {
  SmppConnection& c = Conn(state);
  const SmppSet& set = state.smpp;
  SmppLinkParams params;
  params.connectionName = state.connectionName;
  SmppHostAndPort(state.connectionName, params.host, params.port);
  if (set.SenderPortRemote != 0) params.port = set.SenderPortRemote;
  params.bindIP = set.BindIP;
  params.localPort = set.SenderPortLocal;
  params.useSSL = set.UseSSL != 0;
  params.version = static_cast<int>(set.InterfaceVersion);
  params.bindType = SmppBindType(state);
  params.userName = set.UserName;
  params.password = set.Password;
  params.systemType = set.SystemType;
  params.answerTimeoutMs = SmppAnswerTimeoutMs(set.CommandTimeout);
  std::string tlsInfo;
  if (!OpenSmppLink(params, c.link, errorText, tlsInfo)) {
    if (!tlsInfo.empty()) WriteDebugLog(kTag, tlsInfo.c_str());
    return false;
  }
  if (!tlsInfo.empty()) WriteDebugLog(kTag, tlsInfo.c_str());
  WriteDebugLog(kTag, "SMPP connection OK");
  WriteDebugLog(kTag, state.connectionName);
  c.version = params.version;
  // Every answer on the link (bind, submit, enquire_link) is waited for
  // CommandTimeout seconds, as the windowed submits are: OpenSmppLink set it.
  c.lastActivityMs = MonotonicMs();
  c.linkFailure = 0;
  c.attemptFailed = false;
  c.asyncMode = !state.receiveOnly && set.WindowSize > 0 && Plomet.SMPPSubmitMessageAsync &&
                !(set.WDPAdaptation && !set.UseTLV);
  if (c.asyncMode) {
    c.queue = OpenAsyncQueue(state);
    StartHelpers(state);
  }
  return true;
}

void SmppDisconnect(SenderState& state) {
  SmppConnection& c = Conn(state);
  DrainAsyncQueue(state);
  CloseSmppLink(c.link, state.connectionName, c.version);
  ReleaseAsyncQueue(state);
}

void SmppTearDown(SenderState& state) {
  if (!state.link) return;
  StopReceivers(state);
  state.link.reset();
  state.receiveOnly = false;
}

void SmppApplyDefaults(SenderState& state, SMSMessageRecord& record) {
  if (!record.Validity[0] && state.smpp.Validity[0])
    snprintf(record.Validity, sizeof record.Validity, "%s", state.smpp.Validity);
  if (state.smpp.DisableDeliveryReceipt) record.Flags &= ~(kFlagReceiptRequested | kFlagNonDelReceiptRequested);
}

void SmppSend(SenderState& state, QueuedMessage& message, SendResult& result) {
  SmppConnection& c = Conn(state);
  if (state.restartPass || c.linkFailure) {
    result.status = SendStatus::NotRecorded;
    return;
  }
  if (c.asyncMode) {
    // Recorded when the SMSC answers.
    result.status = SubmitAsync(state, message, 0) ? SendStatus::Handed : SendStatus::NotRecorded;
    return;
  }
  SendSynchronous(state, message, result);
}

bool SmppCheckLink(SenderState& state) {
  SmppConnection& c = Conn(state);
  if (c.asyncMode) {
    // Answers that have arrived are read soon, not when the window fills:
    // an accepted message leaves the queue folder within a few submits or
    // milliseconds. Reading after every submit would cost a read (and a
    // wake of the helper) per message, for one answer each.
    uint64_t now = MonotonicMs();
    if (++c.checksSinceRead >= kAnswerReadEvery || now - c.lastReadMs >= kAnswerReadMaxMs ||
        uint64_t{c.queue->depth} * 2 >= state.smpp.WindowSize) {
      c.checksSinceRead = 0;
      c.lastReadMs = now;
      YieldLink(state, 0, "Info -- SMPP Connection Error reported by SMPPYield 2");
      ProcessQueue(state, state.smpp.WindowSize);
    }
    // A submit that timed out may be an SMSC that stopped answering.
    if (!c.linkFailure && c.queue->timedOut.exchange(0) && !EnquireLink(state)) {
      WatchNote("Info -- SMPP Connection Error reported by SMPPEnquireLink");
      MarkLinkFailed(state);
    }
    if (!c.linkFailure) ResubmitThrottled(state);
    if (!c.linkFailure && !Plomet.SMPPCheckLinkStatus(c.link.sock, c.link.tls, state.connectionName)) {
      WatchNote("Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
      if (EnquireLink(state)) {
        WatchNote("Info -- SMPP Connection Error denied by SMPPEnquireLink");
      } else {
        WatchNote("Info -- SMPP Connection Error confirmed by SMPPEnquireLink");
        MarkLinkFailed(state);
      }
    }
  } else if (c.attemptFailed) {
    // A failed submit may be an SMSC that stopped answering: its first
    // unanswered enquire_link ends the link.
    c.attemptFailed = false;
    if (!EnquireLink(state)) {
      WatchNote("Info -- SMPP Connection Error reported by SMPPEnquireLink");
      MarkLinkFailed(state);
    }
  }
  if (KeepAliveDue(state) && !EnquireLink(state)) {
    WatchNote("Info -- SMPP Connection Error reported by SMPPEnquireLink");
    MarkLinkFailed(state);
  }
  return !c.linkFailure;
}

void SmppEndOfPass(SenderState& state, uint32_t sent) {
  SmppConnection& c = Conn(state);
  if (c.linkFailure || KeepAliveDue(state)) {
    if (!EnquireLink(state)) MarkLinkFailed(state);
  }
  if (!c.linkFailure) LinkUp(state);
  if (!c.linkFailure) {
    int wait = kIdleYieldMs;
    if (sent > 0) {
      wait = 0;
    } else if (MonotonicMs() - c.lastSentMs > kBigQueueIdleMs && GetStatCounter(STAT_SMSQSIZE) > kBigQueue) {
      wait = kBigQueueIdleYieldMs;
    }
    if (state.smpp.KeepAlive != 0) {
      uint64_t idle = MonotonicMs() - c.lastActivityMs;
      uint64_t left = idle >= state.smpp.KeepAliveMs ? 0 : state.smpp.KeepAliveMs - idle;
      wait = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(wait), left));
    }
    YieldLink(state, wait, "Info -- SMPP Connection Error reported by SMPPYield 2");
    ProcessQueue(state, state.smpp.WindowSize);
  }
  RunSenderReloadChecks(state);
}

}  // namespace gw
