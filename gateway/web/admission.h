// admission: the checks that may refuse a send API request before anything
// is queued, and their refusal page.
//
// Contract:
//  - CheckSubmissionAdmission runs only for an authenticated user (an
//    anonymous request always passes). With n = recipients x parts (the
//    uncut part count), in this order, the first failure refuses:
//    CheckUserQuota (n taken at once), SMSAccountingPreAuthRecipients
//    "SMSSend" (fills p.routes, p.charges, p.userData), credit, and
//    IsUserQueueLimitExceeded, each on ctx.userState (the record of
//    ctx.userName the connection took).
//  - The quota is reserved like the credit: n is added to today's count in
//    the check itself, so concurrent requests never pass the limit; what
//    was really counted is settled by SettleQuotaReservation (the
//    difference taken or given back), a later refusal gives all of it back
//    at once, and GiveBackAdmission gives back both for a request that
//    queued nothing.
//  - Credit is checked and taken in one step: for an account with credit
//    the request's whole charge (GetTotalRouteCharge x parts) is debited
//    only when the balance covers it (kCreditDebitIfEnough), so concurrent
//    requests can never spend the same credit twice. The amount is held
//    as a reservation of this request; SubmitToRecipients settles it
//    against what was really queued (TakeCreditReservation), and a later
//    refusal of the same request gives it back at once.
//  - A refusal debug-logs the reason under "MessageAccountingReject" and
//    sends the 403 page titled with the reason (HTML-escaped); the request
//    is then handled and nothing has been written.
//  - The reservation belongs to the thread that runs the request (one
//    request runs on one thread from admission to settlement); one that a
//    request left unsettled is given back by the thread's next admission.
#pragma once
#include <cstdint>
#include <string>

#include "core/accounting.h"
#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

// A message of the request as the accounting application sees it: the
// account, the client address and the request's sender, receipt flag,
// AcctInfo, SMSCRoute, SMPP options, validity and service type, with the
// given content. The recipient is left to the caller.
AccountingMessage SendAccountingMessage(const WebRequestContext& ctx, const SendParameters& p, int binary, int pid,
                                        int dcs, const std::string& udh, const std::string& data);

// 1 to go on; 0 after the refusal page was sent.
int CheckSubmissionAdmission(WebRequestContext& ctx, SendParameters& p, uint32_t recipientCount, uint32_t partCount,
                             int binary, uint8_t pid, uint8_t dcs, const std::string& udh, const std::string& data);

// The credit this thread reserved for p (thousandths), now handed to the
// caller to settle; 0 when none. user receives the account it was taken
// from.
int64_t TakeCreditReservation(const SendParameters& p, std::string& user);

// Settles the quota this thread reserved for p against used, the messages
// really queued for user (state: its record, or null): the difference is
// counted or given back; with no reservation used is counted as before.
void SettleQuotaReservation(const SendParameters& p, UserState* state, const char* user, uint32_t used);
// Gives back the credit and quota reserved for p (nothing was queued).
void GiveBackAdmission(const SendParameters& p);

// The 403 refusal page with the reason; sets ctx.handled.
void SendAdmissionRefusalPage(WebRequestContext& ctx, const std::string& reason);

}  // namespace gw
