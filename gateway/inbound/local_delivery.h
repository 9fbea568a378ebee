// local_delivery: a message written into a local account's queue, or back
// into the inbound queue, from a loaded message record; and the sender
// threads' step that hands queued messages to local accounts.
//
// Contract:
//  - RouteMessageToLocalUser(record, destination): destination is an
//    account ("[SMS]", extension "req", in the account's queue bucket
//    folder), "~SMSIN" (inbound bucket folder, "[SMS-IN]", "in"), or
//    "~SMSIN::<ext>" (the same with that extension; an extension with '/',
//    '.' or control characters counts as "in"). Keys of the local-user
//    writer (inbound_file.h). The file is complete before it is visible.
//    Logs: an account gets its user-log "SMSReceive" line, the SMSOUT line
//    "OK -- LocalUser:<account>" and, with AccountingExtended, the "SMSOut"
//    accounting call; "~SMSIN" the SMSIN line; "~SMSIN::<ext>" none. No
//    counter, no event. False when the file could not be written or the
//    account name fails IsAcceptableAccountName.
//  - GetDuplicateUserMessagesFor2Way: [KORVEL] DuplicateUserMessagesFor2Way
//    is true. DuplicateFor2Way(receipt): whether a message given to a
//    local account also goes to the 2-way processing: ordinary messages
//    when DuplicateUserMessagesFor2Way is true, receipts when it or
//    DuplicateUserReceiptsFor2Way is.
//  - DeliverQueuedMessageToLocalUser is the queue scan's local-user step
//    (main installs it as DeliverToLocalUserHook): NotLocal when the
//    message belongs to no local account; Delivered when it was written
//    (and its 2-way copy, counted in SMSINQSIZE, when asked for); Failed
//    leaves it queued. Runs on sender threads, any number at once.
#pragma once
#include "core/queue_file.h"
#include "gateway/delivery/queue_scan.h"

namespace gw {

using namespace core;

bool RouteMessageToLocalUser(const SMSMessageRecord& record, const char* destination);
bool GetDuplicateUserMessagesFor2Way();
bool DuplicateFor2Way(bool receipt);

LocalDelivery DeliverQueuedMessageToLocalUser(SMSMessageRecord& record, const char* fileName);

// The files now in the inbound queue (SMSINQSIZE + SMSRCPTQSIZE), which
// picks its bucket folder.
uint64_t InboundQueueSize();
// A file's message id: its name without folder and extension.
std::string MessageIdOfPath(const std::string& path);

}  // namespace gw
