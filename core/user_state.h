// user_state: the per-account runtime record (UserState).
//
// Contract:
//  - One record per account name (compared without regard to case; names
//    are cut to 109 characters), in a singly linked list. New records go
//    at the head under the user-state lock; records are never removed or
//    freed, so the list may be walked (FirstUserState / next) and searched
//    without a lock. A look-up goes by a hash of the case-folded name and
//    costs the same however many accounts there are.
//  - users counts holders (AcquireUserState / ReleaseUserState); it only
//    informs, nothing frees on it.
//  - The quota fields are guarded by quotaLock, the credit fields by
//    creditLock (the quota and credit module, quota.h / credit.h). The two
//    queue counts are kept by the user queue-limit thread: it clears the
//    counted counts, adds to them while it walks the queues, and publishes
//    them when its count is complete.
//  - The account record copy is guarded by accountLock (account_cache.h).
//  - AcquireUserState returns null when memory ran out; callers then work
//    without the cached files.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/events.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace core {

inline constexpr size_t kUserStateNameMax = 109;
inline constexpr int kQuotaDaySlots = 366;

struct UserState {
  char name[kUserStateNameMax + 1] = {};
  std::atomic<int> users{0};
  CriticalSection quotaLock;
  CriticalSection creditLock;

  // Credit cache (creditLock): the open SMS.CTR, the path it was opened
  // for, the balance in thousandths, and write-backs since it was opened.
  osf::File creditFile;
  std::string creditPath;
  int64_t creditBalance = 0;
  bool creditDirty = false;
  unsigned creditWrites = 0;

  // Quota cache (quotaLock): today's year file's 366 day counters.
  uint32_t quotaDays[kQuotaDaySlots] = {};
  bool quotaDirty = false;
  unsigned quotaWrites = 0;
  osf::File quotaFile;
  std::string quotaPath;

  // Queued outbound messages: as of the last complete count, and the count
  // being built by the current recount.
  std::atomic<uint32_t> queueCount{0};
  std::atomic<uint32_t> countedQueueCount{0};

  // Send API files queued for the account: picks the queue bucket of each
  // new file (it only grows).
  std::atomic<uint32_t> submitCounter{0};

  // Account record cache (accountLock, account_cache.h): the store's
  // record of this name, when it was read (monotonic ms) and the store's
  // change generation it was read under.
  CriticalSection accountLock;
  SMSAccountRecord account{};
  bool accountCached = false;
  uint64_t accountReadMs = 0;
  uint64_t accountGeneration = 0;

  // SMPP server sessions of the account: the forced sender and the
  // submission interval set at each login, the tick of the last paced
  // submission (all three under smppLock), and the messages the account's
  // clients accepted.
  CriticalSection smppLock;
  char smppForcedSender[51] = {};
  uint32_t smppIntervalMs = 0;
  uint64_t smppLastSubmitMs = 0;
  std::atomic<uint32_t> smppDelivered{0};

  // Where the account's quota year file, credit file and log file are,
  // and its distribution lists' folder: answers kept here, as thousands of
  // accounts' answers do not stay in each thread's own (osfile.h).
  osf::KeptLookup quotaLookup;
  osf::KeptLookup creditLookup;
  osf::KeptLookup logLookup;
  osf::KeptLookup listsLookup;

  UserState* next = nullptr;
  // The look-up chain of records whose names hash alike (user_state.cpp).
  UserState* hashNext = nullptr;
  uint32_t nameHash = 0;
  size_t nameLength = 0;
};

// The record of name, or null; creates nothing and takes no lock.
UserState* FindUserState(const char* name);
// Whether state is the record of name (as FindUserState would find it):
// for a caller that holds a record and is asked about a name.
bool IsUserStateOf(const UserState* state, const char* name);
// The spelling of name that names the account's folders: the record's own
// (the first this process met) when state is name's record and holds the
// whole name, else name. An account that comes as "Alice" and as "alice"
// so queues into one folder, as names of files compare without regard to
// case. Costs no file system look-up.
const char* UserFolderSpelling(const UserState* state, const char* name);
// The record of name, made when missing; counts one more user.
UserState* AcquireUserState(const char* name);
// One user less (not below 0); null is ignored.
void ReleaseUserState(UserState* state);
// The newest record; follow next for the others.
UserState* FirstUserState();

// Start of a recount: every record's counted queue count = 0.
void ClearUserQueueCounts();
// End of a recount: every record's queue count = its counted count.
void PublishUserQueueCounts();

}  // namespace core
