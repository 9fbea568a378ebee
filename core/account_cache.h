// account_cache: account records of the SMS user store, read at most once
// a minute per active account.
//
// Contract:
//  - FindAccountRecord gives the record of user: the copy kept in the
//    account's UserState when it was read less than 60 seconds ago, for the
//    same name (ignoring case), and the store has not changed since
//    (SMSUserStoreGeneration); otherwise the record read from the store,
//    which then replaces the kept copy when the account has a UserState.
//    A name the store does not hold (or a store that cannot be opened)
//    gives found = false and drops the kept copy.
//  - A change made through the store's write functions, by this or any
//    other program, is seen by the very next lookup.
//  - The form with a UserState uses that record (or none, for null) in
//    place of looking one up by the name: for a caller that already holds
//    the record of user.
//  - KeepAccountRecord keeps a record that a lookup without a UserState
//    found (the account had none yet) in the UserState made for it since,
//    stamped with that lookup's generation: an account's first request
//    reads the store once, not again at its second.
//  - Any thread may call; the copy is guarded by the record's accountLock.
#pragma once
#include <cstdint>

#include "platform/quillet/quillet.h"

namespace core {

inline constexpr unsigned kAccountCacheMs = 60 * 1000;

struct AccountLookup {
  bool found = false;
  bool refreshed = false;  // read from the store and kept in the UserState
  uint64_t generation = 0;  // the store's, read before the record
};

struct UserState;

AccountLookup FindAccountRecord(const char* user, SMSAccountRecord& rec);
AccountLookup FindAccountRecord(UserState* state, const char* user, SMSAccountRecord& rec);
// True when rec was kept (no copy as new was there).
bool KeepAccountRecord(UserState* state, const SMSAccountRecord& rec, const AccountLookup& lookup);

}  // namespace core
