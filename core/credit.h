// credit: prepaid credit balances of the gateway accounts.
//
// Contract:
//  - Credit file <UsersDir><user>/SMS.CTR: the balance as a little-endian
//    int64 in thousandths of a credit. A file of exactly 4 bytes is the
//    older form, an int32 of whole credits (read as value x 1000, written
//    back in the 8-byte form at the next debit); any other short file and
//    any negative stored balance count as 0. The file's existence switches
//    credit accounting on for the account.
//  - ChargeUserCredit(user, text, amount, mode): the balance minus amount
//    (may be negative). Mode kCreditCheck stores nothing; kCreditDebit
//    stores the result (0 when negative; a negative amount adds credit);
//    kCreditDebitIfEnough stores it only when it is not negative. A
//    negative result gives the text "Account %s:  credit limit exceeded."
//    and a once-a-day warning event when a text was asked for.
//    "localsystem", an empty user and accounts without a credit file give
//    kUnlimitedCredit (1000 credits) and change nothing.
//  - A credit file that exists but cannot be opened (held by another
//    program past the 60 s retry, or unreadable) refuses: the result is
//    kCreditUnavailable (negative) with a "try again later" text, a debug
//    line and a once-a-day event, so that no message goes out unbilled.
//  - With the account's UserState the file stays open in it (exclusive
//    lock, see user_files.h), the balance is cached and written back by
//    FlushUserCreditFiles; without one (ChargeUserCreditUncached) the file
//    is opened, updated and closed in the call. Every check and its update
//    happen under one lock (threads) and one file lock (programs), so
//    concurrent charges never take the balance below 0.
//  - Amounts are 64-bit; sums are held at the ends of the range instead of
//    wrapping.
#pragma once
#include <cstdint>
#include <string>

namespace core {

inline constexpr int kCreditCheck = 1;
inline constexpr int kCreditDebit = 2;
inline constexpr int kCreditDebitIfEnough = 3;
inline constexpr int64_t kUnlimitedCredit = 1000000;
inline constexpr int64_t kCreditUnavailable = -1;

struct UserState;

int IsUserCreditEnabled(const char* user);
int64_t ChargeUserCredit(const char* user, std::string* errorText, int64_t amount, int mode);
// The same with the record of user the caller holds (null: none), so the
// record is not looked up again by the name.
int IsUserCreditEnabled(UserState* state, const char* user);
int64_t ChargeUserCredit(UserState* state, const char* user, std::string* errorText, int64_t amount, int mode);
int64_t ChargeUserCreditUncached(const char* user, std::string* errorText, int64_t amount, int mode);
// ChargeUserCredit of units x 1000; the result in whole units (truncated),
// -1 when negative.
int64_t ChargeUserCreditUnits(const char* user, std::string* errorText, int64_t units, int mode);

// 1000 -> "1", 1500 -> "1.5", 1001 -> "1.001", -1500 -> "-1.5".
std::string FormatCreditAmount(int64_t amount);
// Thousandths from "[blanks][-]digits[.ddd]": the integer part up to the
// '.', then up to three decimals while they are digits; "" and "-" give
// 1000.
int64_t ParseCreditAmount(const char* text);

// Makes an empty SMS.CTR (balance 0) when there is none; an existing
// balance is kept. True when the file exists afterwards.
bool EnableUserCredit(const char* user);
// Drops the cached file of the account and deletes SMS.CTR.
bool DisableUserCredit(const char* user);

void FlushUserCreditFiles();

}  // namespace core
