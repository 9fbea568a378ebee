// admission: quota, pre-authorisation, credit and queue-limit checks of a
// send API request (see admission.h).
#include "gateway/web/admission.h"

#include <limits>

#include "core/accounting.h"
#include "core/credit.h"
#include "core/debug_log.h"
#include "core/quota.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"

namespace gw {

using namespace core;

namespace {

// The credit and quota one request took at admission and has not settled
// yet.
struct Reservation {
  const SendParameters* params = nullptr;
  std::string user;
  UserState* state = nullptr;  // of user, or none
  int64_t amount = 0;
  uint32_t quota = 0;
};

thread_local Reservation t_reservation;

void GiveBack(Reservation& r) {
  if (r.amount != 0) ChargeUserCredit(r.state, r.user.c_str(), nullptr, -r.amount, kCreditDebit);
  if (r.quota != 0) GiveBackUserQuota(r.state, r.user.c_str(), r.quota);
  r = Reservation();
}

// Forgets the reservation once neither part is left.
void ForgetIfSettled(Reservation& r) {
  if (r.amount == 0 && r.quota == 0) r = Reservation();
}

uint32_t MessageCount(uint32_t recipients, uint32_t parts) {
  uint64_t n = static_cast<uint64_t>(recipients) * parts;
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

int Refuse(WebRequestContext& ctx, SendParameters& p, const std::string& reason) {
  WriteDebugLog("MessageAccountingReject", reason.c_str());
  if (p.refusalPage) {
    SendAdmissionRefusalPage(ctx, reason);
  } else {
    p.refusal = reason.empty() ? std::string("User account over quota:  ") + ctx.userName : reason;
  }
  return 0;
}

}  // namespace

AccountingMessage SendAccountingMessage(const WebRequestContext& ctx, const SendParameters& p, int binary, int pid,
                                        int dcs, const std::string& udh, const std::string& data) {
  AccountingMessage msg;
  msg.from = ctx.userName;
  msg.submitIP = ctx.clientAddress;
  msg.sender = p.sender;
  msg.binary = binary != 0;
  msg.pid = pid;
  msg.dcs = dcs;
  msg.udh = udh;
  msg.data = data;
  msg.receiptRequested = p.receiptRequested != 0;
  msg.acctInfo = p.acctInfo;
  msg.route = p.smscRoute;
  msg.smppOptions = p.smppOptions;
  msg.validity = p.validity;
  msg.serviceType = p.serviceType;
  return msg;
}

void SendAdmissionRefusalPage(WebRequestContext& ctx, const std::string& reason) {
  std::string r = HtmlEscape(reason);
  std::string body = "<HTML><HEAD><TITLE>\r\n" + r + "\r\n</TITLE></HEAD><BODY><H1>\r\nError:  " + r +
                     "\r\n</H1>\r\n" + r + "\r\n</BODY></HTML>\r\n";
  SendWebErrorPage(ctx, "403 Forbidden", body);
}

int CheckSubmissionAdmission(WebRequestContext& ctx, SendParameters& p, uint32_t recipientCount, uint32_t partCount,
                             int binary, uint8_t pid, uint8_t dcs, const std::string& udh, const std::string& data) {
  // An earlier request of this thread that never settled gets its credit back.
  if (t_reservation.params) GiveBack(t_reservation);
  const char* user = ctx.userName;
  if (!*user) return 1;
  uint32_t n = MessageCount(recipientCount, partCount);
  std::string reason;

  // Quota and credit are each checked and taken in one step, so
  // concurrent requests never pass a limit together; the settlement trues
  // them up and a later refusal gives them back.
  // The record the connection took for this user serves every step below.
  UserState* state = ctx.userState;
  if (!CheckUserQuota(state, user, &reason, n, false)) return Refuse(ctx, p, reason);
  t_reservation.params = &p;
  t_reservation.user = user;
  t_reservation.state = state;
  t_reservation.quota = n;

  AccountingMessage msg = SendAccountingMessage(ctx, p, binary, pid, dcs, udh, data);
  if (SMSAccountingPreAuthRecipients("SMSSend", msg, p.recipients, n, p.routes, p.charges, p.userData, &reason) != 0) {
    GiveBack(t_reservation);
    return Refuse(ctx, p, reason);
  }

  if (IsUserCreditEnabled(state, user)) {
    int64_t amount = GetTotalRouteCharge(p.recipients, p.charges, partCount);
    if (ChargeUserCredit(state, user, &reason, amount, kCreditDebitIfEnough) < 0) {
      GiveBack(t_reservation);
      return Refuse(ctx, p, reason);
    }
    t_reservation.amount = amount;
  }

  if (IsUserQueueLimitExceeded(state, &reason)) {
    GiveBack(t_reservation);
    return Refuse(ctx, p, reason);
  }
  return 1;
}

int64_t TakeCreditReservation(const SendParameters& p, std::string& user) {
  if (t_reservation.params != &p) {
    user.clear();
    return 0;
  }
  user = t_reservation.user;
  int64_t amount = t_reservation.amount;
  t_reservation.amount = 0;
  ForgetIfSettled(t_reservation);
  return amount;
}

void SettleQuotaReservation(const SendParameters& p, UserState* state, const char* user, uint32_t used) {
  uint32_t reserved = 0;
  if (t_reservation.params == &p) {
    reserved = t_reservation.quota;
    if (reserved && !EqualNoCase(t_reservation.user, user ? user : "")) {
      GiveBackUserQuota(t_reservation.state, t_reservation.user.c_str(), reserved);
      reserved = 0;
    }
    t_reservation.quota = 0;
    ForgetIfSettled(t_reservation);
  }
  if (!user || !*user) return;
  if (used > reserved) {
    CheckUserQuota(state, user, nullptr, used - reserved, false);
  } else if (reserved > used) {
    GiveBackUserQuota(state, user, reserved - used);
  }
}

void GiveBackAdmission(const SendParameters& p) {
  if (t_reservation.params == &p) GiveBack(t_reservation);
}

}  // namespace gw
