// user_state: the per-account runtime records (see user_state.h).
#include "core/user_state.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/process_frame.h"
#include "core/util/strutil.h"
#include "platform/base/record_arena.h"

namespace core {

namespace {
// This module's own lock.
CriticalSection& UserStateLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

std::atomic<UserState*> g_head{nullptr};

// The records are also chained by a hash of the case-folded name, so a
// look-up costs the same with ten accounts or a hundred thousand. Buckets
// are filled under the user-state lock and read without one, as the list is.
constexpr size_t kBuckets = size_t{1} << 15;
std::atomic<UserState*>* Buckets() {
  static auto* buckets = new std::atomic<UserState*>[kBuckets]();  // never freed, as the records
  return buckets;
}

// The records' room: never freed, as the records are not. At thousands of
// accounts made in a burst, one heap allocation per record grew each
// request thread's heap a page at a time.
osf::RecordArena& Arena() {
  static auto* arena = new osf::RecordArena(sizeof(UserState), std::max<size_t>(alignof(UserState), 64));
  return *arena;
}

// A record made and then not kept (another thread made the name's first).
struct Unmake {
  void operator()(UserState* state) const {
    state->~UserState();
    Arena().GiveBack(state);
  }
};

std::string_view CutName(const char* name) {
  std::string_view v = name ? name : "";
  return v.substr(0, kUserStateNameMax);
}

uint32_t NameHash(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a over the bytes folded as EqualNoCase folds them
  for (char c : name) h = (h ^ static_cast<unsigned char>(ToLowerChar(c))) * 16777619u;
  return h;
}

UserState* Search(std::string_view name, uint32_t hash) {
  for (UserState* s = Buckets()[hash & (kBuckets - 1)].load(std::memory_order_acquire); s; s = s->hashNext)
    if (s->nameHash == hash && s->nameLength == name.size() && EqualNoCase(s->name, name)) return s;
  return nullptr;
}

}  // namespace

UserState* FindUserState(const char* name) {
  std::string_view cut = CutName(name);
  return Search(cut, NameHash(cut));
}

bool IsUserStateOf(const UserState* state, const char* name) {
  if (!state) return false;
  std::string_view cut = CutName(name);
  return state->nameLength == cut.size() && EqualNoCase(state->name, cut);
}

const char* UserFolderSpelling(const UserState* state, const char* name) {
  if (!name || !IsUserStateOf(state, name) || name[state->nameLength] != '\0') return name;
  return state->name;
}

UserState* AcquireUserState(const char* name) {
  std::string_view cut = CutName(name);
  const uint32_t hash = NameHash(cut);
  UserState* state = Search(cut, hash);
  if (!state) {
    // Made before the lock is taken: a new record is large, and its pages
    // are touched for the first time here, so the accounts' first requests
    // would otherwise wait on each other's page faults.
    void* room = Arena().Take();
    if (!room) return nullptr;
    std::unique_ptr<UserState, Unmake> made(new (room) UserState);
    std::memcpy(made->name, cut.data(), cut.size());
    made->nameLength = cut.size();
    made->nameHash = hash;
    CSLock lock(UserStateLock());
    state = Search(cut, hash);
    if (!state) {
      state = made.release();
      std::atomic<UserState*>& bucket = Buckets()[hash & (kBuckets - 1)];
      state->hashNext = bucket.load(std::memory_order_relaxed);
      state->next = g_head.load(std::memory_order_relaxed);
      bucket.store(state, std::memory_order_release);
      g_head.store(state, std::memory_order_release);
    }
  }
  state->users.fetch_add(1);
  return state;
}

void ReleaseUserState(UserState* state) {
  if (!state) return;
  int users = state->users.load();
  while (users > 0 && !state->users.compare_exchange_weak(users, users - 1)) {
  }
}

UserState* FirstUserState() { return g_head.load(std::memory_order_acquire); }

void ClearUserQueueCounts() {
  for (UserState* s = FirstUserState(); s; s = s->next) s->countedQueueCount.store(0);
}

void PublishUserQueueCounts() {
  for (UserState* s = FirstUserState(); s; s = s->next) s->queueCount.store(s->countedQueueCount.load());
}

}  // namespace core
