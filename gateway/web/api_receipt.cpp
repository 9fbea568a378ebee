/*
 * Turns a send request that carries a receipt id into a delivery report for the message once
 * submitted under that id. The store lookup yields the own id, account, recipient, sender and
 * time; these and the request's receipt flags form the text, then replace the request's own
 * fields. The request is marked invalid first and valid again only after a hit, so a miss leaves
 * its recipients and text untouched.
 */
#include "gateway/web/api_receipt.h"

#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/util/string_list.h"
#include "platform/base/sysclock.h"
#include "platform/tobrin/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "BuildAPIDeliveryReceipt";
// Field sizes of the store's results: the own id, then account, recipient
// and sender.
constexpr size_t kIdSize = 100;
constexpr size_t kAddressSize = 252;

// Ten digits in local time: 5 March 2024, 14:07 becomes 2403051407.
void LocalStamp(time_t t, char (&out)[64]) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  snprintf(out, sizeof out, "%02d%02d%02d%02d%02d", tmv.tm_year % 100, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
           tmv.tm_min);
}

}  // namespace

std::string APIReceiptText(const std::string& ownId, bool delivered, bool intransit, time_t submitted, time_t done) {
  char sub[64], fin[64];
  LocalStamp(submitted, sub);
  LocalStamp(done, fin);
  // Delivered wins when both flags are set. With neither, the state is REJECTD and err 999 is
  // printed in hexadecimal, as "err:3E7".
  const char* stat = delivered ? "DELIVRD" : intransit ? "ENROUTE" : "REJECTD";
  unsigned err = delivered || intransit ? 0 : 999;
  char text[400];
  snprintf(text, sizeof text, "id:%s sub:001 dlvrd:%03d submit date:%s done date:%s stat:%s err:%03X",
           ownId.empty() ? "unknown" : ownId.c_str(), delivered ? 1 : 0, sub, fin, stat, err);
  return text;
}

bool BuildAPIDeliveryReceipt(WebRequestContext& ctx, SendParameters& p) {
  (void)ctx;
  p.valid = 0;
  char own[kIdSize] = "", account[kAddressSize] = "", recipient[kAddressSize] = "", sender[kAddressSize] = "";
  time_t stored = 0;
  bool found = Tobrin.sqlSMSCMessageIdGet2 &&
               Tobrin.sqlSMSCMessageIdGet2("HTTP", p.receiptMessageId.c_str(), own, account, recipient, sender,
                                           &stored) != 0;
  if (!found) {
    p.errorText = "ReceiptMessageId not found in our local database";
    WriteDebugLogF(kTag, "Receipt Message id %s not found", p.receiptMessageId.c_str());
    return false;
  }
  // Ends each buffer by force, so a result that filled its field can't be read past the end.
  own[kIdSize - 1] = account[kAddressSize - 1] = recipient[kAddressSize - 1] = sender[kAddressSize - 1] = '\0';
  WriteDebugLogF(kTag, "Receipt message id %s found for %s", own, p.receiptMessageId.c_str());
  p.valid = 1;
  p.binary = 0;
  p.pid = 0;
  p.dcs = 0;
  // Must precede the text: without a default flag, a request that gave none would be reported as
  // REJECTD.
  if (!p.receiptDelivered && !p.receiptFailed && !p.receiptIntransit) p.receiptDelivered = 1;
  p.text = APIReceiptText(own, p.receiptDelivered != 0, p.receiptIntransit != 0, stored, WallClockSeconds());
  if (own[0]) p.receiptMessageId = own;
  p.localUser = account;
  if (sender[0]) p.sender = sender;
  StringListFree(p.recipients);
  StringListAdd(p.recipients, recipient[0] ? recipient : "unknown");
  return true;
}

}  // namespace gw
