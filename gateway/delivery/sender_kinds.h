// sender_kinds: the seam between the sender thread and the connection
// kinds it drives, and the table of kinds.
//
// Contract:
//  - A fixed table (sender_kinds.cpp) holds one entry per connection kind
//    (SenderKindOps), chosen by ChooseSenderKind through the first
//    case-insensitive name prefix that matches (the modem entry, last,
//    takes every other name). A new kind is one entry there and a folder
//    of its own under gateway/delivery/.
//  - While connected, a kind runs scan passes over the outbound queue
//    (RunScanPasses, queue_scan.h) that hand each selected message to its
//    send step; a kind without one stays idle. Tests put a kind of their
//    own in front of the table with ScopedSenderKind.
//  - A kind keeps its own connection state in SenderState::link (a
//    SenderLink it derives from), made in its set-up and freed at the
//    latest with the thread's state.
//  - The steps run on the sender thread (sender_thread.h), which owns the
//    state; a kind waits, stops and reports its connects only through the
//    services declared at the end (SenderWaitStep, SenderShouldStop,
//    RunSenderReloadChecks, RecordConnectFailure/Success).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/skip_queue.h"

namespace core {
struct SMSMessageRecord;
}  // namespace core

namespace gw {

using namespace core;

enum class ConnectionKind { Smpp, Ucp, Cimd, Http, SDKLink, Modem };

struct SenderState;
class QueuePrefetch;
struct QueuedMessage;
struct SendResult;

// The connection state a kind keeps for one sender thread.
struct SenderLink {
  virtual ~SenderLink() = default;
  // True while this connection, or another slot of its kind, holds the
  // queue file at path open (a submit waiting for its answer): the scan
  // does not try to open it.
  virtual bool HoldsQueueFile(const std::string& /*path*/) const { return false; }
};

struct SenderKindOps {
  const char* prefix;  // name prefix, null for "any other name"
  ConnectionKind kind;
  bool lostLinkWaits;          // a failure count of 0 waits as 1
  uint32_t maxBackOffSeconds;  // 0 = no cap
  // After the settings record is loaded: start receive threads and the
  // like. False ends the thread.
  bool (*setUp)(SenderState& state);
  // One attempt to open the connection; false with the failure text.
  bool (*connect)(SenderState& state, std::string& errorText);
  // Scan passes while connected; returns when the link failed or a stop
  // (SenderShouldStop) is due.
  void (*runConnected)(SenderState& state);
  void (*disconnect)(SenderState& state);
  // Leaving the kind: stop its receive threads.
  void (*tearDown)(SenderState& state);
  // The steps a scan pass calls; null ones are skipped.
  // Submits one selected message and fills in the result, which the scan
  // then records (send_outcome.h); a message handed on to be recorded
  // later (SendStatus::Handed) counts as sent for the pass. A
  // connection-level failure adds to
  // state.failureCount; a lost link sets state.linkFailed. Null: the kind
  // sends nothing and its scan passes only wait.
  void (*send)(SenderState& state, QueuedMessage& message, SendResult& result);
  // The connection's defaults for a message just loaded (Validity,
  // DisableDeliveryReceipt).
  void (*applyDefaults)(SenderState& state, SMSMessageRecord& record);
  // After each file: false when the link has failed.
  bool (*checkLink)(SenderState& state);
  // End of a pass (keep-alive, yield or idle wait); sent = messages sent
  // in the pass. Null waits one step (SenderWaitStep).
  void (*endOfPass)(SenderState& state, uint32_t sent);
};

const SenderKindOps& ChooseSenderKind(const char* connectionName);

// While one lives, connection names that begin with ops.prefix (every name
// for a null prefix) get ops instead of the table's kind. Helpers nest:
// only the innermost applies. ops must outlive the helper and every thread started
// meanwhile. Tests only.
class ScopedSenderKind {
 public:
  explicit ScopedSenderKind(const SenderKindOps& ops);
  ~ScopedSenderKind();
  ScopedSenderKind(const ScopedSenderKind&) = delete;
  ScopedSenderKind& operator=(const ScopedSenderKind&) = delete;

 private:
  const SenderKindOps* previous_;
};

// State of one sender thread, private to it.
struct SenderState {
  unsigned connectionIndex = 0;  // 0: the local-routing thread
  unsigned slotIndex = 0;
  char connectionName[501] = {};
  std::string routeName;  // RouteName of the settings record
  uint32_t sendIntervalMs = 0;
  uint32_t lastSendMs = 0;
  uint32_t retryMaxAttempts = 0;
  // BackupForRoute (without a leading "Modem - "), and the names that count
  // as this connection's own while it stands in for the primary.
  std::string backupFor;
  std::string backupConnection;
  std::string backupRouteName;
  uint32_t failureCount = 0;
  bool interfaceErrorReported = false;
  bool restart = false;
  bool endThread = false;
  uint64_t iniGeneration = 0;  // KORVEL.INI's generation when the settings were last read
  uint64_t reloadCheckedMs = 0;  // when the reload checks last looked (0: never)
  const SenderKindOps* kind = nullptr;
  // The settings record of the kind (CIMD uses ucp).
  SmppSet smpp{};
  UcpSet ucp{};
  HttpSet http{};
  ModemSet modem{};
  std::unique_ptr<SenderLink> link;  // the kind's own connection state
  // Scan state: the files this thread passes over, and whether the link
  // failed while connected (SMPP, UCP, CIMD, modem; HTTP and SDKLink count
  // a connection-level failure in failureCount instead).
  SkipQ skipQ;
  bool linkFailed = false;
  // Set by the kind to end the current pass at once; the next pass starts
  // again from the first folder (SMPP RestartQAfterThrottleError).
  bool restartPass = false;
  bool receiveOnly = false;  // an SMPP slot that only receives scans nothing
  // The scan's read-ahead (queue_prefetch), made at its first use.
  std::shared_ptr<QueuePrefetch> prefetch;
};

// True when the thread must leave what it is doing: shutdown, a restart
// or the end of the slot.
bool SenderShouldStop(const SenderState& state);
// Sleeps ms; false when the thread must stop.
bool SenderWaitStep(SenderState& state, unsigned ms);
// The reload checks run after every 256 messages, each queue folder, each
// scan pass and each second of a back-off; calls within
// kReloadCheckPauseMs of the last one that looked return at once.
inline constexpr uint64_t kReloadCheckPauseMs = 5;
void RunSenderReloadChecks(SenderState& state);
// The bookkeeping of one failed / successful connect.
void RecordConnectFailure(SenderState& state, const char* errorText);
void RecordConnectSuccess(SenderState& state);

}  // namespace gw
