// mmsc_quota: daily and monthly message quotas of MMSC users and
// service-provider ("VASP:") accounts, the message credit of
// service-provider accounts, and the per-route count of messages sent out.
//
// Contract:
//  - Files (the quota step is core::CheckQuotaFile, shared with the gateway):
//    MMSC user <MMSC user dir><user>-<yyyy>.QTA; service-provider account
//    <VASPConfigDir>VASPIN/<account>/<yyyy>.QTA and its credit MMS.CTR (a
//    little-endian int32 of messages the account may still send; shorter
//    than 4 bytes or negative reads as 0; credit accounting is on exactly
//    when the file exists and is no folder); outbound route
//    <VASPConfigDir>VASPOUT/<route>/<yyyy>.QTA (count only). Missing
//    folders are made on the way.
//  - Account and route names that are no folder name (core::IsAccountFolderName)
//    build no path: a check refuses, a count counts nothing, each with a
//    debug line.
//  - Limits: MMSC users take [MMSC] DefaultMsgLimitPerDay and
//    DefaultMsgLimitPerMonth (missing, 0 or no plain number from 1 to
//    4294967294: no limit, the last with a debug line) and, only when both
//    are set, the user record's own non-zero limits; service-provider
//    accounts only their record's non-zero limits (VASPFindUserRecord).
//  - CheckMMSAccountQuota(account, n, checkOnly): "VASP:" accounts go to
//    CheckVASPAccountQuota; with [MMSC] DisableMMSUserStats nothing is
//    checked or counted; otherwise the quota step, a refusal reported by
//    ReportMMSUserQuotaEvent. A check (checkOnly) of an account without
//    limits allows at once and opens no file; so does the quota step of
//    CheckVASPAccountQuota. Texts: "MMS Account %s:  message quota
//    exceeded.  Account can generate no more than %d messages per day."
//    (or "month.").
//  - CheckVASPAccountQuota(account, n, checkOnly): the quota step ("VASP
//    Account %s: ..." texts, reported by ReportVASPQuotaEvent); only when it
//    allows, the credit step ChargeVASPCredit. A credit refusal gives back
//    what the quota step counted, so a refused message changes neither file.
//  - ChargeVASPCredit(account, n, checkOnly): remaining = balance - n;
//    1000 for "localsystem", 1001 without credit accounting. A shortfall
//    gives "VASP Account %s:  credit limit exceeded." (and the report) and
//    stores nothing; otherwise, unless checkOnly, the remaining balance is
//    stored. A credit file that exists but cannot be opened within 30 s
//    refuses (kCreditUnavailable) with a debug line: nothing goes out
//    unbilled. Updates run under the file's lock and a lock per path.
//  - Refusal reports (ReportMMSUserQuotaEvent, ReportVASPQuotaEvent): once
//    a day per account (marker <user>-QUOTA.ERR in the user's folder,
//    QUOTA.ERR in VASPIN/<account>/), a warning event and an alert mail
//    (core::ReportEventOncePerDay).
//  - CountVASPOutMessages(route, n, checkOnly): adds n to today's counter of
//    the route unless checkOnly.
//  - Gateway users are charged through the shared core::CheckUserQuotaUncached
//    and core::ChargeUserCreditUnits (quota.h, credit.h).
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mmsc/accounting/verdict.h"

namespace mmsc {

inline constexpr int64_t kVASPLocalSystemCredit = 1000;
inline constexpr int64_t kVASPNoCreditLimit = 1001;
inline constexpr int64_t kVASPCreditUnavailable = -1;

struct MessageLimits {
  uint32_t daily = 0xFFFFFFFFu;  // 0xFFFFFFFF: no limit
  uint32_t monthly = 0xFFFFFFFFu;
};

// "VASP:" at the start, any case.
bool IsVASPAccountName(std::string_view account);

Verdict CheckMMSAccountQuota(const char* account, uint32_t count, bool checkOnly);
Verdict CheckVASPAccountQuota(const char* account, uint32_t count, bool checkOnly);

struct CreditCharge {
  int64_t remaining = kVASPNoCreditLimit;  // negative: refused
  std::string reason;
};
CreditCharge ChargeVASPCredit(const char* account, int32_t amount, bool checkOnly);
bool IsVASPCreditEnabled(const char* account);
void CountVASPOutMessages(const char* route, uint32_t count, bool checkOnly);

MessageLimits GetMMSUserMessageLimits(const char* user);
MessageLimits GetVASPMessageLimits(const char* account);

void ReportMMSUserQuotaEvent(const char* user, const char* text);
void ReportVASPQuotaEvent(const char* account, const char* text);

}  // namespace mmsc
