// admission: quota, pre-authorisation, credit and queue-limit checks of a
// send API request (see admission.h).
#include "gateway/web/admission.h"

#include <limits>

#include "gateway/core/accounting.h"
#include "gateway/core/credit.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/quota.h"
#include "gateway/core/util/text_escape.h"

namespace gw {

namespace {

// The credit one request took at admission and has not settled yet.
struct CreditReservation {
  const SendParameters* params = nullptr;
  std::string user;
  int64_t amount = 0;
};

thread_local CreditReservation t_reservation;

void GiveBack(CreditReservation& r) {
  if (r.amount != 0) ChargeUserCredit(r.user.c_str(), nullptr, -r.amount, kCreditDebit);
  r = CreditReservation();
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

  if (!CheckUserQuota(user, &reason, n, true)) return Refuse(ctx, p, reason);

  AccountingMessage msg = SendAccountingMessage(ctx, p, binary, pid, dcs, udh, data);
  if (SMSAccountingPreAuthRecipients("SMSSend", msg, p.recipients, n, p.routes, p.charges, p.userData, &reason) != 0)
    return Refuse(ctx, p, reason);

  // Check and take in one step; the settlement trues it up.
  if (IsUserCreditEnabled(user)) {
    int64_t amount = GetTotalRouteCharge(p.recipients, p.charges, partCount);
    if (ChargeUserCredit(user, &reason, amount, kCreditDebitIfEnough) < 0) return Refuse(ctx, p, reason);
    t_reservation.params = &p;
    t_reservation.user = user;
    t_reservation.amount = amount;
  }

  if (IsUserQueueLimitExceeded(ctx.userState, &reason)) {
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
  t_reservation = CreditReservation();
  return amount;
}

}  // namespace gw
