// account_cache: account records of the SMS user store, read at most once
// a minute per active account (see account_cache.h).
#include "core/account_cache.h"

#include "core/user_state.h"
#include "core/util/strutil.h"
#include "platform/base/sysclock.h"

namespace core {

namespace {

// The record read from the store at generation, kept as state's copy.
// The caller holds state.accountLock.
void KeepCopyLocked(UserState& state, const SMSAccountRecord& rec, uint64_t generation) {
  state.account = rec;
  state.accountCached = true;
  state.accountReadMs = MonotonicMs();
  state.accountGeneration = generation;
}

}  // namespace

AccountLookup FindAccountRecord(const char* user, SMSAccountRecord& rec) {
  if (!user || !*user) return AccountLookup();
  return FindAccountRecord(FindUserState(user), user, rec);
}

AccountLookup FindAccountRecord(UserState* state, const char* user, SMSAccountRecord& rec) {
  AccountLookup out;
  if (!user || !*user) return out;
  // Read before the store, so a change that lands during the lookup leaves
  // the copy stamped with the older generation.
  uint64_t generation = SMSUserStoreGeneration();
  out.generation = generation;
  if (state) {
    CSLock lock(state->accountLock);
    if (state->accountCached && state->accountGeneration == generation &&
        MonotonicMs() - state->accountReadMs < kAccountCacheMs && EqualNoCase(state->account.userName, user)) {
      rec = state->account;
      out.found = true;
      return out;
    }
  }
  SMSUserHandle store = nullptr;
  if (SMSOpenUserFile(&store, GENERIC_READ)) {
    out.found = SMSFindUserRecord(store, user, &rec) != 0;
    SMSCloseUserFile(store);
  }
  if (state) {
    CSLock lock(state->accountLock);
    if (out.found) {
      KeepCopyLocked(*state, rec, generation);
      out.refreshed = true;
    } else {
      state->accountCached = false;  // the account is gone: drop the copy
    }
  }
  return out;
}

bool KeepAccountRecord(UserState* state, const SMSAccountRecord& rec, const AccountLookup& lookup) {
  if (!state || !lookup.found) return false;
  CSLock lock(state->accountLock);
  // A copy read since, by another request, is as new or newer.
  if (state->accountCached && state->accountGeneration >= lookup.generation) return false;
  KeepCopyLocked(*state, rec, lookup.generation);
  return true;
}

}  // namespace core
