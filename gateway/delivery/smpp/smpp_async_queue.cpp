// smpp_async_queue: the asynchronous submit window (see
// smpp_async_queue.h).
#include "gateway/delivery/smpp/smpp_async_queue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/queue_handoff.h"
#include "core/util/strutil.h"
#include "gateway/delivery/libbind.h"
#include "gateway/delivery/segment_groups.h"
#include "gateway/delivery/smpp/smpp_status.h"
#include "gateway/routing/route_cache.h"
#include "gateway/settings/settings.h"
#include "platform/base/spin_lock.h"
#include "platform/base/sysclock.h"
#include "platform/plomet/bind.h"

namespace gw {

using namespace core;

CriticalSection& SmppSubmitQueueLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}

namespace {

constexpr uint32_t kMaxThrottleResubmits = 4;
constexpr uint32_t kHelperBatch = 500000;
constexpr int kHelperWaitBusyMs = 1000;
constexpr int kHelperWaitIdleMs = 5000;

int32_t* Field32(SMPPSubmitAsyncQEntry& entry, size_t offset) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(&entry.data) + offset);
}

const int32_t* Field32(const SMPPSubmitAsyncQEntry& entry, size_t offset) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(&entry.data) + offset);
}

void LogDepth(uint32_t depth) {
  if (DebugLogOn()) WriteDebugLogF("SMPPSubmitAsyncQ", "Depth %u", depth);
}

// In rounds of a few names, the names' nodes freed after each round: the
// sender asks the held names once per file it scans and adds one per
// message, and a round of answers can be hundreds of names.
void ForgetHeld(SMPPSubmitAsyncQ& queue, const std::vector<SMPPSubmitAsyncQEntry*>& taken) {
  constexpr size_t kRound = 32;
  std::vector<std::unordered_set<std::string>::node_type> gone;
  gone.reserve(std::min(taken.size(), kRound));
  for (size_t from = 0; from < taken.size(); from += kRound) {
    {
      platform::SpinningLock<std::mutex> hold(queue.heldLock);
      for (size_t i = from; i < taken.size() && i < from + kRound; ++i)
        gone.push_back(queue.held.extract(taken[i]->message.path));
    }
    gone.clear();
  }
}

// Unlinks up to max completed entries from the queue in one walk, in
// queue order.
std::vector<SMPPSubmitAsyncQEntry*> UnlinkCompleted(SMPPSubmitAsyncQ& queue, uint64_t max) {
  std::vector<SMPPSubmitAsyncQEntry*> taken;
  platform::SpinningLock<CriticalSection> hold(SmppSubmitQueueLock());
  SMPPSubmitAsyncQEntry* previous = nullptr;
  for (SMPPSubmitAsyncQEntry* e = queue.head; e && taken.size() < max;) {
    SMPPSubmitAsyncQEntry* next = e->next;
    if (!IsEntryDone(*e)) {
      previous = e;
      e = next;
      continue;
    }
    WriteDebugLog("CheckSmppSubmitAsyncQ", e->data.localMessageId);
    (previous ? previous->next : queue.head) = next;
    if (queue.tail == e) queue.tail = previous;
    e->next = nullptr;
    uint32_t depth = queue.depth.load();
    if (depth > 0) queue.depth = --depth;
    LogDepth(depth);
    taken.push_back(e);
    e = next;
  }
  return taken;
}

// Takes up to max completed entries off the queue, in queue order. The
// wake and the held names' erasing come once the lock is given back: the
// sender adds to the window under it, once per message.
std::vector<SMPPSubmitAsyncQEntry*> TakeCompleted(SMPPSubmitAsyncQ& queue, uint64_t max) {
  std::vector<SMPPSubmitAsyncQEntry*> taken = UnlinkCompleted(queue, max);
  // One wake of a sender waiting for room, however many left the window.
  if (!taken.empty()) queue.windowEvent.Set();
  ForgetHeld(queue, taken);
  return taken;
}

// Takes every entry off the queue, completed or not.
std::vector<SMPPSubmitAsyncQEntry*> TakeAll(SMPPSubmitAsyncQ& queue) {
  std::vector<SMPPSubmitAsyncQEntry*> taken;
  CSLock hold(SmppSubmitQueueLock());
  for (SMPPSubmitAsyncQEntry* e = queue.head; e;) {
    SMPPSubmitAsyncQEntry* next = e->next;
    e->next = nullptr;
    taken.push_back(e);
    e = next;
  }
  queue.head = queue.tail = nullptr;
  queue.depth = 0;
  queue.windowEvent.Set();
  ForgetHeld(queue, taken);
  return taken;
}

// Entries the engine never completed: it may still write into them, so
// they are kept for the life of the process.
std::mutex g_abandonedLock;
std::vector<std::unique_ptr<SMPPSubmitAsyncQEntry>> g_abandoned;

// A long-message group held while the submit was outstanding is released
// now that its result is known.
void ReleaseGroup(const SMPPSubmitAsyncQEntry& entry, const char* connection, bool kept) {
  const QueuedMessage& m = entry.message;
  if (LongMessageGroup(m.fileName.c_str()).empty()) return;
  osf::File lock;
  if (LockLongMessageGroup(m.fileName.c_str(), m.folder.c_str(), connection, lock))
    ReleaseLongMessageGroup(m.fileName.c_str(), m.folder.c_str(), connection, kept ? 1 : 0, lock);
}

std::string SmscMessageIdOf(const SMPPSubmitAsyncQEntryData& d) {
  return d.status == 0 && d.messageIdFlag ? std::string(d.messageId, strnlen(d.messageId, sizeof d.messageId)) : "";
}

void StoreMessageId(const char* connection, const SMPPSubmitAsyncQEntry& entry) {
  const SMPPSubmitAsyncQEntryData& d = entry.data;
  std::string id = SmscMessageIdOf(d);
  if (!id.empty()) SMSCMessageIdAdd(connection, id.c_str(), d.localMessageId, d.submitUser, d.sender, d.recipient);
}

// The SMSC's ids of a batch of accepted submits, stored ahead of their
// recording, in one transaction of the store when it offers one (a commit
// per id costs more than the rest of the recording).
void StoreMessageIds(const char* connection, const std::vector<SMPPSubmitAsyncQEntry*>& batch) {
  size_t ids = 0;
  for (const SMPPSubmitAsyncQEntry* entry : batch) ids += SmscMessageIdOf(entry->data).empty() ? 0 : 1;
  if (ids == 0) return;
  if (ids == 1) {
    for (const SMPPSubmitAsyncQEntry* entry : batch) StoreMessageId(connection, *entry);
    return;
  }
  SMSCMessageIdBatch transaction(connection);
  for (const SMPPSubmitAsyncQEntry* entry : batch) StoreMessageId(connection, *entry);
}

// idStored: the SMSC's message id went to the store already.
void RecordCompleted(SMPPSubmitAsyncQ& queue, SMPPSubmitAsyncQEntry& entry, bool idStored) {
  const SMPPSubmitAsyncQEntryData& d = entry.data;
  const char* connection = queue.recorder.connectionName;
  uint32_t status = d.status;
  SendResult result;
  result.sender = d.sender;
  if (status == 0) {
    result.status = SendStatus::Sent;
    result.smscMessageId = SmscMessageIdOf(d);
    if (!idStored) StoreMessageId(connection, entry);
  } else {
    result.status = SendStatus::Failed;
    result.statusCode = static_cast<int32_t>(status);
    if (Plomet.SMPPErrorText) result.errorText = Plomet.SMPPErrorText(status);
  }
  bool throttled = status != 0 && IsSmppThrottleStatus(status, queue.throttleForQFull);
  queue.throttled = throttled ? 1 : 0;
  if (status == PLOMET_ERR_TIMEOUT) queue.timedOut = 1;
  SendOutcome outcome = RecordSendResult(queue.recorder, entry.message, result);
  bool kept = outcome == SendOutcome::kRetry || outcome == SendOutcome::kUnchanged;
  ReleaseGroup(entry, connection, kept);
  if (!throttled || outcome != SendOutcome::kRetry) return;
  if (d.throttleResubmitCount > kMaxThrottleResubmits) {
    WriteDebugLog("ThrottleResubmitQCoun Exceeded", entry.message.path.c_str());
    return;
  }
  ThrottleResubmitNode node{entry.message.path, entry.message.fileName, entry.message.folder,
                            d.throttleResubmitCount + 1};
  if (SmppThrottleResubmitQAdd(queue, node)) WriteDebugLog("AddToThrottleResubmitQ", node.path.c_str());
}

}  // namespace

namespace {
// The live queues, for AnySmppSubmitAsyncQHolds (one per SMPP slot).
std::mutex& LiveQueuesLock() {
  static auto* lock = new std::mutex;  // never destroyed: threads may outlive main
  return *lock;
}
std::vector<const SMPPSubmitAsyncQ*>& LiveQueues() {
  static auto* queues = new std::vector<const SMPPSubmitAsyncQ*>;
  return *queues;
}
}  // namespace

SMPPSubmitAsyncQ::SMPPSubmitAsyncQ() {
  std::lock_guard<std::mutex> g(LiveQueuesLock());
  LiveQueues().push_back(this);
}

SMPPSubmitAsyncQ::~SMPPSubmitAsyncQ() {
  {
    std::lock_guard<std::mutex> g(LiveQueuesLock());
    auto& live = LiveQueues();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
  // Entries still here were never completed by the engine, which may yet
  // write into them: they are left allocated rather than freed under it.
  CloseEventForInterface(submitEvent);
}

namespace {

// Ended entries kept for reuse (see the header). Under the address
// sanitizer every entry goes back to the allocator, so that a use after
// the end is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kKept = 0;
#else
constexpr size_t kKept = kSpareEntries;
#endif
std::mutex g_spareLock;
void* g_spares[kSpareEntries > 0 ? kSpareEntries : 1];
size_t g_spareCount = 0;  // guarded by g_spareLock

}  // namespace

void* SMPPSubmitAsyncQEntry::operator new(size_t size) {
  if (kKept > 0 && size == sizeof(SMPPSubmitAsyncQEntry)) {
    std::lock_guard<std::mutex> hold(g_spareLock);
    if (g_spareCount > 0) return g_spares[--g_spareCount];
  }
  return ::operator new(size);
}

void SMPPSubmitAsyncQEntry::operator delete(void* at, size_t size) {
  if (!at) return;
  if (kKept > 0 && size == sizeof(SMPPSubmitAsyncQEntry)) {
    std::lock_guard<std::mutex> hold(g_spareLock);
    if (g_spareCount < kKept) {
      g_spares[g_spareCount++] = at;
      return;
    }
  }
  ::operator delete(at);
}

bool IsEntryDone(const SMPPSubmitAsyncQEntry& entry) {
  return __atomic_load_n(Field32(entry, PLOMET_CENTRY_DONE), __ATOMIC_ACQUIRE) != 0;
}

void FinishEntry(SMPPSubmitAsyncQEntry& entry, uint32_t status) {
  entry.data.status = status;
  __atomic_store_n(Field32(entry, PLOMET_CENTRY_DONE), 1, __ATOMIC_RELEASE);
}

void SmppSubmitAsyncQAdd(SMPPSubmitAsyncQ& queue, SMPPSubmitAsyncQEntry* entry) {
  {
    platform::SpinningLock<std::mutex> held(queue.heldLock);
    queue.held.insert(entry->message.path);
  }
  platform::SpinningLock<CriticalSection> hold(SmppSubmitQueueLock());
  entry->next = nullptr;
  (queue.tail ? queue.tail->next : queue.head) = entry;
  queue.tail = entry;
  uint32_t depth = ++queue.depth;
  LogDepth(depth);
}

int SmppThrottleResubmitQAdd(SMPPSubmitAsyncQ& queue, const ThrottleResubmitNode& node) {
  CSLock hold(SmppSubmitQueueLock());
  for (const ThrottleResubmitNode& queued : queue.resubmit)
    if (EqualNoCase(queued.path, node.path)) return 0;
  queue.resubmit.push_back(node);
  queue.resubmitCount = queue.resubmit.size();
  return 1;
}

int SmppThrottleResubmitQGet(SMPPSubmitAsyncQ& queue, ThrottleResubmitNode& node) {
  if (queue.resubmitCount.load() == 0) return 0;  // a node added meanwhile is taken at the next ask
  CSLock hold(SmppSubmitQueueLock());
  if (queue.resubmit.empty()) return 0;
  node = std::move(queue.resubmit.front());
  queue.resubmit.pop_front();
  queue.resubmitCount = queue.resubmit.size();
  return 1;
}

void SmppSubmitAsyncQGiveUpAll(SMPPSubmitAsyncQ& queue) {
  CSLock hold(SmppSubmitQueueLock());
  for (SMPPSubmitAsyncQEntry* e = queue.head; e; e = e->next)
    __atomic_store_n(Field32(*e, PLOMET_CENTRY_GIVEUP), 1, __ATOMIC_RELEASE);
}

uint32_t CheckSmppSubmitAsyncQ(SMPPSubmitAsyncQ& queue, uint32_t n) {
  uint32_t handled = 0;
  while (handled <= n) {
    std::vector<SMPPSubmitAsyncQEntry*> batch = TakeCompleted(queue, uint64_t{n} + 1 - handled);
    if (batch.empty()) break;
    // The batch's files leave the route cache together, at its end.
    RouteCacheRemoveBatch removals;
    // What the SMSC accepted leaves the queue folder before anything is
    // written about it: a crash from here on does not send it again.
    for (SMPPSubmitAsyncQEntry* entry : batch)
      if (entry->data.status == 0) TakeOutOfQueueFolder(entry->message);
    StoreMessageIds(queue.recorder.connectionName, batch);
    for (size_t i = 0; i < batch.size();) {
      if (batch[i]->data.status != 0) {
        // A failure's line goes out before its file is released or removed.
        RecordCompleted(queue, *batch[i], true);
        delete batch[i++];
        ++handled;
        continue;
      }
      // A run of accepted messages, whose files left the folder above:
      // their SMSOUT lines leave together in one write.
      SMSOutLogBatch lines;
      for (; i < batch.size() && batch[i]->data.status == 0; ++i) {
        RecordCompleted(queue, *batch[i], true);
        delete batch[i];
        ++handled;
      }
    }
  }
  return handled;
}

bool SmppSubmitAsyncQHolds(const SMPPSubmitAsyncQ& queue, const std::string& path) {
  platform::SpinningLock<std::mutex> hold(queue.heldLock);
  return queue.held.count(path) != 0;
}

bool AnySmppSubmitAsyncQHolds(const std::string& path) {
  std::lock_guard<std::mutex> g(LiveQueuesLock());
  for (const SMPPSubmitAsyncQ* queue : LiveQueues())
    if (SmppSubmitAsyncQHolds(*queue, path)) return true;
  return false;
}

void SmppSubmitCompleted(void* entryData, unsigned status) {
  if (status != 0 || !entryData) return;
  // The engine was given &entry->data, the entry's first member.
  auto* entry = reinterpret_cast<SMPPSubmitAsyncQEntry*>(entryData);
  if (!entry->helperTakesOut) TakeOutOfQueueFolder(entry->message);
}

uint32_t SmppSubmitAsyncQReleaseAll(SMPPSubmitAsyncQ& queue) {
  std::vector<SMPPSubmitAsyncQEntry*> left = TakeAll(queue);
  const char* connection = queue.recorder.connectionName;
  for (SMPPSubmitAsyncQEntry* entry : left) {
    if (IsEntryDone(*entry)) {
      RecordCompleted(queue, *entry, false);
      delete entry;
      continue;
    }
    WriteDebugLogF("SMPPSubmitAsyncQ", "No answer for %s: left queued", entry->message.path.c_str());
    entry->message.file.Close();
    NoteQueueFileStays(entry->message.folder);
    ReleaseGroup(*entry, connection, true);
    std::lock_guard<std::mutex> hold(g_abandonedLock);
    g_abandoned.emplace_back(entry);
  }
  return static_cast<uint32_t>(left.size());
}

void ThreadSmppSubmitAsyncHelper(std::shared_ptr<SMPPSubmitAsyncQ> queue) {
  SMPPSubmitAsyncQ& q = *queue;
  {
    CSLock hold(SmppSubmitQueueLock());
    ++q.helperCount;
  }
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "Start Thread");
  while (!ShutdownFlag && !q.stopRequest) {
    CheckSmppSubmitAsyncQ(q, kHelperBatch);
    int waitMs = q.depth > 0 ? kHelperWaitBusyMs : kHelperWaitIdleMs;
    if (!WaitForInterfaceEvent(q.submitEvent, waitMs) && !q.submitEvent) SleepMs(100);
  }
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "End Thread");
  CSLock hold(SmppSubmitQueueLock());
  --q.helperCount;
}

bool StartSmppSubmitAsyncHelper(const std::shared_ptr<SMPPSubmitAsyncQ>& queue) {
  return StartWorkerThread("ThreadSmppSubmitAsyncHelper", [queue]() { ThreadSmppSubmitAsyncHelper(queue); });
}

}  // namespace gw
