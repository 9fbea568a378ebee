// user_state: the per-account runtime records (see user_state.h).
#include "gateway/core/user_state.h"

#include <cstring>
#include <new>
#include <string_view>

#include "gateway/core/process_frame.h"
#include "gateway/core/util/strutil.h"

namespace gw {

namespace {
// This module's own lock.
CriticalSection& UserStateLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

// Records are only pushed at the front and never unlinked, so readers walk the list without the
// lock and pointers to records stay valid.
std::atomic<UserState*> g_head{nullptr};

std::string_view CutName(const char* name) {
  std::string_view v = name ? name : "";
  // Lookup and storage use the same cut, so an overlong name finds its own record again.
  return v.substr(0, kUserStateNameMax);
}

UserState* Search(std::string_view name) {
  for (UserState* s = g_head.load(std::memory_order_acquire); s; s = s->next)
    if (EqualNoCase(s->name, name)) return s;
  return nullptr;
}

}  // namespace

UserState* FindUserState(const char* name) { return Search(CutName(name)); }

UserState* AcquireUserState(const char* name) {
  std::string_view cut = CutName(name);
  UserState* state = Search(cut);
  if (!state) {
    CSLock lock(UserStateLock());
    // Another thread may have added the name between the first search and taking the lock; without
    // this second look it could get two records.
    state = Search(cut);
    if (!state) {
      state = new (std::nothrow) UserState;
      if (!state) return nullptr;
      std::memcpy(state->name, cut.data(), cut.size());
      state->next = g_head.load(std::memory_order_relaxed);
      // Release, after name and next are filled in, so that an acquire load of the head sees a
      // complete record.
      g_head.store(state, std::memory_order_release);
    }
  }
  state->users.fetch_add(1);
  return state;
}

void ReleaseUserState(UserState* state) {
  if (!state) return;
  int users = state->users.load();
  // Stops at zero, so an extra release cannot make the count negative; the record itself stays
  // listed.
  while (users > 0 && !state->users.compare_exchange_weak(users, users - 1)) {
  }
}

UserState* FirstUserState() { return g_head.load(std::memory_order_acquire); }

void ClearUserQueueCounts() {
  for (UserState* s = FirstUserState(); s; s = s->next) s->countedQueueCount.store(0);
}

void PublishUserQueueCounts() {
  // Totals build up in countedQueueCount and are copied here, so queueCount keeps its previous
  // value while a new count runs.
  for (UserState* s = FirstUserState(); s; s = s->next) s->queueCount.store(s->countedQueueCount.load());
}

}  // namespace gw
