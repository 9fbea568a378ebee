// smpp_async_queue: the asynchronous submit window of one SMPP connection.
// The sender hands each submit to the engine with an SMPPSubmitAsyncQEntry
// and queues the entry; the engine completes it when the SMSC answers;
// CheckSmppSubmitAsyncQ (on the sender or on helper threads) records the
// results as a synchronous send would.
//
// Contract:
//  - SMPPSubmitAsyncQEntryData is the engine's view of an entry: 11935
//    bytes, packed, the offsets of plomet.h. The engine writes status,
//    message id and its flag, then done with release ordering; the gateway
//    reads done with acquire ordering (IsEntryDone) before anything else
//    and writes give-up atomically.
//  - An entry also carries the gateway's own side: the QueuedMessage (its
//    open file is the lock on the message until the result is recorded).
//  - One process-wide lock (SmppSubmitQueueLock()) guards the links and
//    counts of every queue and the throttle-resubmit lists. Completed
//    entries may complete out of order; each is taken off the queue by
//    exactly one caller.
//  - CheckSmppSubmitAsyncQ(q, n) records up to n + 1 completed entries
//    and returns how many. The files of the accepted ones leave the queue
//    folder first (TakeOutOfQueueFolder), then each is recorded: sent ->
//    the message id stored (SMSCMessageIdAdd:
//    connection, SMSC id, own id, SubmitUser, sender, recipient) when the
//    SMSC gave one, then RecordSendResult; failed -> RecordSendResult with
//    the SMPP rules (temporary, or permanent with .ERR copy, warning event
//    and failure receipt). The long-message group is released (kept while
//    the message stays queued). A throttled status (0x58, or 0x14 with
//    ThrottleForQFull) sets the queue's throttled flag (any other status
//    clears it) and, while the file stays queued and has been resubmitted
//    at most 4 times, adds it to the throttle-resubmit list.
//  - The helpers run CheckSmppSubmitAsyncQ(q, 500000) and wait on the
//    queue's "SmppSubmitAsync" event for 1 s (entries outstanding) or 5 s,
//    until shutdown or the stop request.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_kinds.h"
#include "platform/base/events.h"
#include "platform/plomet/plomet.h"
#include "platform/quillet/interface_events.h"

namespace gw {

using namespace core;

// The lock of every submit queue and throttle-resubmit list.
CriticalSection& SmppSubmitQueueLock();

#pragma pack(push, 1)
struct SmppEntryTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
struct SMPPSubmitAsyncQEntryData {
  int32_t fileHandle;
  int32_t socket;
  int32_t reserved1;
  int32_t done;
  int32_t giveUp;
  uint32_t status;
  int32_t reserved2;
  char path[261];
  char fileName[261];
  char subQueue[265];
  char messageId[150];
  int32_t messageIdFlag;
  char connection[150];
  char localMessageId[150];
  char submittedBy[500];
  char recipient[150];
  int32_t binary;
  uint8_t pid;
  uint8_t dcs;
  char udh[500];
  char data[8192];
  char submitUser[250];
  char sender[150];
  char acctInfo[100];
  char smppOptions[500];
  char validity[50];
  char serviceType[100];
  uint32_t retryCount;
  uint32_t throttleResubmitCount;
  uint32_t retryMaxAttempts;
  uint32_t flags;
  uint32_t commandTimeout;
  SmppEntryTime lastRetryTime;
  SmppEntryTime firstAttemptTime;
  int32_t groupLock;
  int32_t submitEvent;
  int32_t next;
  int32_t reserved3;
  char routeName[100];
};
#pragma pack(pop)
static_assert(sizeof(SMPPSubmitAsyncQEntryData) == PLOMET_CENTRY_SIZE);
static_assert(offsetof(SMPPSubmitAsyncQEntryData, done) == PLOMET_CENTRY_DONE);
static_assert(offsetof(SMPPSubmitAsyncQEntryData, giveUp) == PLOMET_CENTRY_GIVEUP);
static_assert(offsetof(SMPPSubmitAsyncQEntryData, status) == PLOMET_CENTRY_STATUS);
static_assert(offsetof(SMPPSubmitAsyncQEntryData, messageId) == PLOMET_CENTRY_MSGID);
static_assert(offsetof(SMPPSubmitAsyncQEntryData, messageIdFlag) == PLOMET_CENTRY_MSGID_FLAG);
static_assert(offsetof(SMPPSubmitAsyncQEntryData, commandTimeout) == PLOMET_CENTRY_TIMEOUT);
static_assert(offsetof(SMPPSubmitAsyncQEntryData, routeName) == 11835);

struct SMPPSubmitAsyncQEntry {
  // For FillEntry, which writes every text of data itself: the 8 KB text
  // field is left as it is (a text is read up to its NUL), the rest zeroed.
  struct ToBeFilled {};

  SMPPSubmitAsyncQEntry() : data{} {}
  // The entry takes the message over as it is made (its record is copied
  // once, not zeroed first and copied then).
  SMPPSubmitAsyncQEntry(ToBeFilled, QueuedMessage&& taken) : message(std::move(taken)) {
    char* at = reinterpret_cast<char*>(&data);
    const size_t text = offsetof(SMPPSubmitAsyncQEntryData, data);
    const size_t rest = text + sizeof data.data;
    std::memset(at, 0, text);
    std::memset(at + rest, 0, sizeof data - rest);
  }

  SMPPSubmitAsyncQEntryData data;  // first: the engine is given &data
  QueuedMessage message;
  SMPPSubmitAsyncQEntry* next = nullptr;
  // A helper thread records the window: the file leaves the queue folder
  // there, first thing, rather than on the thread that read the answer.
  bool helperTakesOut = false;

  // An entry (some 24 KB with its message) is made for every submit on the
  // sender thread and ended on the thread that records it: up to
  // kSpareEntries ended ones are kept for reuse instead of going back to
  // the allocator, whose cross-thread frees cost both threads (and whose
  // trimming gives the pages back, to be faulted in again by the next
  // entries). As many as a window of 1000 holds, so that a window that
  // fills while the recorder lags makes no new ones.
  static void* operator new(size_t size);
  static void operator delete(void* at, size_t size);
};
inline constexpr size_t kSpareEntries = 1024;

struct ThrottleResubmitNode {
  std::string path;
  std::string fileName;
  std::string subQueue;
  uint32_t count = 0;
};

struct SMPPSubmitAsyncQ {
  SMPPSubmitAsyncQEntry* head = nullptr;
  SMPPSubmitAsyncQEntry* tail = nullptr;
  std::atomic<uint32_t> depth{0};
  std::atomic<uint32_t> helperCount{0};
  std::atomic<uint32_t> stopRequest{0};
  std::atomic<uint32_t> throttled{0};
  // Set when an entry ended without an answer in time (the sender then
  // asks whether the SMSC is still there).
  std::atomic<uint32_t> timedOut{0};
  uint32_t throttleForQFull = 0;
  InterfaceEventHandle submitEvent = nullptr;
  AutoResetEvent windowEvent;
  std::deque<ThrottleResubmitNode> resubmit;
  // resubmit's length, read without the lock: the sender asks once per
  // pass, and the list is nearly always empty.
  std::atomic<size_t> resubmitCount{0};
  // The queue files of the entries on the queue (added with the entry,
  // dropped when it is taken off), under heldLock.
  mutable std::mutex heldLock;
  std::unordered_set<std::string> held;
  // The connection the results are recorded for (name, route name, kind,
  // RetryMaxAttempts), fixed for the life of the queue.
  SenderState recorder;

  // Every live queue is known to AnySmppSubmitAsyncQHolds.
  SMPPSubmitAsyncQ();
  SMPPSubmitAsyncQ(const SMPPSubmitAsyncQ&) = delete;
  SMPPSubmitAsyncQ& operator=(const SMPPSubmitAsyncQ&) = delete;
  ~SMPPSubmitAsyncQ();
};

bool IsEntryDone(const SMPPSubmitAsyncQEntry& entry);
// Marks an entry finished by the gateway itself (a submit the engine
// refused at once), status first, done last.
void FinishEntry(SMPPSubmitAsyncQEntry& entry, uint32_t status);

void SmppSubmitAsyncQAdd(SMPPSubmitAsyncQ& queue, SMPPSubmitAsyncQEntry* entry);
int SmppThrottleResubmitQAdd(SMPPSubmitAsyncQ& queue, const ThrottleResubmitNode& node);
int SmppThrottleResubmitQGet(SMPPSubmitAsyncQ& queue, ThrottleResubmitNode& node);
void SmppSubmitAsyncQGiveUpAll(SMPPSubmitAsyncQ& queue);
uint32_t CheckSmppSubmitAsyncQ(SMPPSubmitAsyncQ& queue, uint32_t n);
// The last step of closing a window: records what has completed and gives
// every file still without an answer back to the queue (closed as it was,
// long-message group released) to be sent again later. The entries
// themselves stay allocated, since the engine may yet write into them.
// Returns the number of entries taken off.
uint32_t SmppSubmitAsyncQReleaseAll(SMPPSubmitAsyncQ& queue);

// True while an entry on the queue carries the queue file at path.
bool SmppSubmitAsyncQHolds(const SMPPSubmitAsyncQ& queue, const std::string& path);
// The same for the queue of any connection slot: several binds of one
// connection walk the same queue folders, and a file one of them holds in
// its window would only be refused to the others by its lock, after an
// open, a lock attempt and a close. Any thread may ask.
bool AnySmppSubmitAsyncQHolds(const std::string& path);

// The engine's word that an entry has its result, given before the entry
// is marked done, on the thread that read the answer: an accepted
// message's file leaves the queue folder there and then, so that a crash
// before its recording does not send it again. When a helper records the
// window (helperTakesOut), the engine's event wakes it and it takes the
// file out before anything else, so that the sender thread, which reads
// the answers, spends no removal on them.
void SmppSubmitCompleted(void* entryData, unsigned status);

void ThreadSmppSubmitAsyncHelper(std::shared_ptr<SMPPSubmitAsyncQ> queue);
bool StartSmppSubmitAsyncHelper(const std::shared_ptr<SMPPSubmitAsyncQ>& queue);

}  // namespace gw
