// rejected_receipt: the failure receipt of a message that asked for one
// (ReceiptRequested or NonDelReceiptRequested) and failed for good, so
// that its submitter learns of the failure like of any other receipt.
//
// Contract:
//  - WriteRejectedReceipt(queue file, path, connection, account,
//    recipient, sender, error code, text): recipient is the receipt's
//    PhoneNumber (the failed message's sender), sender its Sender (the
//    failed message's recipient); account the submitting account (may be
//    empty). The message id is the path's name without its extension.
//  - One "REC" file in the inbound bucket folder, complete before it is
//    visible, in the rejected-receipt key order (inbound_file.h): Data is
//    "id:<id> sub:001 dlvrd:000 submit date:yyMMddhhmm done
//    date:yyMMddhhmm stat:REJECTD err:<code & 0xFFF as %03X> text:" and the
//    first 19 characters of the text (never cut inside a UTF-8 character);
//    the submit date is the queue file's creation time (now when it cannot
//    be read), the done date now, both local time.
//  - First copy: the "SMSIN" accounting call (AccountingExtended), whose
//    service type, validity and SMPP options go into the file. When the
//    account is non-empty and DuplicateFor2Way(receipt) says so, the
//    account is emptied (in place) and a second copy with
//    DuplicateMessageFor2Way=Yes and no RouteToLocalUser follows.
//  - SMSINQSIZE +1 per file; one SMSIN line when the first file was
//    written; no event (the inbound threads find it at their next pass).
//    A file that cannot be written ends it with a debug line.
//  - Runs on the sender thread that failed the message.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/osfile.h"

namespace gw {

void WriteRejectedReceipt(osf::File& queueFile, const char* path, const char* connection, std::string& account,
                          const char* recipient, const char* sender, int32_t errorCode, const char* text);

// The receipt's text (tests).
std::string RejectedReceiptText(const std::string& messageId, time_t submitted, time_t done, int32_t errorCode,
                                const char* text);

}  // namespace gw
