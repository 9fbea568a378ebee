// receipt_thread: the receipts that name the SMSC's message id ("rct"
// files), resolved to the gateway's own id and then handled as the other
// inbound files are (ThreadProcessInboundReceipts).
//
// Contract:
//  - Resolution through the message-id store of the receiving connection
//    (Tobrin's sqlSMSCMessageIdGet2): the own id becomes
//    ReceiptMessageId, the stored recipient and sender (when not empty)
//    PhoneNumber and Sender, the account RouteToLocalUser, and an "id:"
//    at the start of Data names the own id. An id the store does not know
//    is tried again 1, 2, 3 and 4 minutes later (RetryCount in
//    "[ErrorDetail]"), and then handled with the SMSC's id.
//  - Resolved: one SMSIN line with both ids and the "SMSIN" accounting call
//    (AccountingExtended); then the local account ([Inbound SMS Routing],
//    RECV.FLG; a 2-way copy with DuplicateUserMessagesFor2Way) or the
//    2-way commands. Outcomes: no command -> a ".SMS" copy in the inbound
//    bucket folder, HTTP error -> ".BAD", a failed command or delivery ->
//    re-queued as "in" (SMSINQSIZE +1), done -> deleted.
//  - SMSRCPTQSIZE -1 when the receipt file is removed. When its onward
//    copy cannot be written the receipt stays with a retry section marked
//    "ReceiptLogged=Yes", so a later pass does not log and charge it again.
//  - The thread sleeps one second after every pass and waits on no event.
#pragma once
#include <string>

#include "gateway/inbound/twoway_run.h"

namespace gw {

using namespace core;

// A receipt text whose leading "id:<token>" names id instead (any other
// text unchanged): what a resolved receipt and the SMPP server's relay of
// one show their reader.
std::string ReceiptTextWithId(const char* text, const char* id);

// One pass; returns the number of receipts removed.
unsigned ProcessReceiptPass(TwoWayThreadState& state);
void ThreadProcessInboundReceipts();

}  // namespace gw
