// api_receipt: a delivery report that an SMSC reached over HTTP (or an
// application acting for it) hands in through the send API with
// ReceiptMessageId (BuildAPIDeliveryReceipt).
//
// Contract:
//  - Runs inside ParseSendParameters, after the request's own parameters
//    are read and only while it is valid with a non-empty receipt id; the
//    request has already passed the login and client-address rules of any
//    send request.
//  - Looks the id up in the message-id store under the key "HTTP" only
//    (ids the HTTP SMSC connections recorded); false when Tobrin is not
//    bound or the id is unknown, with p.valid cleared and p.errorText
//    "ReceiptMessageId not found in our local database".
//  - Found: the request becomes a one-part text: binary, pid and dcs
//    cleared; ReceiptDelivered set when no receipt flag was given; the
//    text "id:<own id> sub:001 dlvrd:%03d submit date:yyMMddhhmm done
//    date:yyMMddhhmm stat:<DELIVRD|ENROUTE|REJECTD> err:%03X" (submit date
//    the stored time, done date now, both local); receiptMessageId the own
//    id; localUser the submitting account (the local flag as given); the
//    sender the stored one when not empty; the recipients the stored
//    recipient alone ("unknown" when none).
//  - Any thread (one request's parameters).
#pragma once
#include <ctime>
#include <string>

#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

bool BuildAPIDeliveryReceipt(WebRequestContext& ctx, SendParameters& p);

// The receipt text (tests).
std::string APIReceiptText(const std::string& ownId, bool delivered, bool intransit, time_t submitted, time_t done);

}  // namespace gw
