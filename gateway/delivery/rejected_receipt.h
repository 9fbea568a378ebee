// rejected_receipt: the failure receipt of a message that could not be sent,
// so that its submitter learns of the failure like of any other receipt.
//
// Contract:
//  - WriteRejectedReceipt writes one inbound receipt file ("[SMS-IN]",
//    extension "rec") into the inbound folder (SmsInDir) under a fresh
//    message name, complete before it becomes visible. Its Data is
//    "id:<own id> sub:001 dlvrd:000 submit date:yyMMddhhmm done
//    date:yyMMddhhmm stat:REJECTD err:<status & 0xFFF as %03X> text:" and
//    the first 20 characters of the message data; keys ModemName (the
//    connection), RouteToLocalUser (the submitting account), Sender (the
//    message's recipient, who "sends" the receipt), PhoneNumber (the
//    message's Sender), Binary=0, ReceiptFailed=Yes and ReceiptMessageId
//    (the own id: the queue file name without its extension).
//  - The submit date is the queue file's creation time (now when it cannot
//    be read); the done date is now.
//  - Counts the file in SMSINQSIZE and wakes the inbound threads. With
//    AccountingExtended the "SMSIN" accounting call follows.
//  - Returns false (with a debug line) when the file cannot be written.
#pragma once
#include <cstdint>

#include "platform/base/osfile.h"

namespace gw {

bool WriteRejectedReceipt(osf::File& queueFile, const char* fileName, const char* connection, const char* submitUser,
                          const char* sender, const char* recipient, int32_t status, const char* data);

}  // namespace gw
