// inbound_entry: the one way in for every message and delivery receipt that
// an SMSC connection receives (ProcessInboundSMS). It decides between a
// local account's queue, a re-send over another route and the inbound
// queue (SMS-IN), writes the file, counts, logs and wakes the inbound
// threads.
//
// Contract:
//  - Arguments as ProcessInboundSMSProc (gateway/delivery/inbound_hooks.h):
//    connection (may be null or empty), sender and recipient (rewritten by
//    the connection's InSenderPrefixConvert and InRecipPrefixConvert,
//    sender first), udh (hexadecimal or null), text (UTF-8, or hexadecimal
//    for binary data), pid, dcs (low 8 bits), flags (SMSMessageFlags),
//    binary, receipt message id, extras ("Key=Value;..."; a re-route
//    overwrites it with "SMSCMsgId=<new id>", cut to its size), SMPP
//    options (null: taken from the extras' SMPPOption_ items named in
//    [SMPPOptions]), service type (null or empty: the extra ServiceType=).
//  - Extras read: ServiceType, RouteToLocalUser, ReceivedSMSC,
//    ResolveReceiptID, SMPPOption_<name> (extra_params.h; values at most
//    99 characters). An account name from the extras or RouteLocal is used
//    only when it passes IsAcceptableAccountName.
//  - Local account (RouteToLocalUser, else the connection's RouteLocal,
//    confirmed by LookupInboundSMSRouting; not for a WAP push to port 2948
//    on a connection with ReceiveMMS): "[SMS]" .req in its queue with
//    RouteToLocalUser, user log "SMSReceive", SMSOUT "OK -- LocalUser:<a>",
//    "SMSOut" accounting (AccountingExtended); then a 2-way copy in SMS-IN
//    (DuplicateMessageFor2Way=Yes) when DuplicateFor2Way says so.
//  - Re-route (the connection's ReRouteReceived, "Yes" = any route, when
//    no local account): pre-authorised ("Message rejected by Accounting
//    PreAuth" -> kRefused, nothing written); a .req in the outbound queue
//    (a SAR segment name for a concatenated segment), "[SMS]" with
//    SMSCRoute unless any route, "SMSSend" accounting (its route is taken
//    for any route), MessageRoutesAdd, SMSQSIZE +1.
//  - Otherwise SMS-IN: "rct" (ResolveReceiptID true; SMSRCPTQSIZE +1),
//    "rec" (receipt with a receipt message id) or "in" (SMSINQSIZE +1).
//  - Every file is complete before it is visible. A file that cannot be
//    written gives kNotWritten, with a debug line, and nothing counted or
//    logged: the caller must not acknowledge the message.
//  - Then SMSRECEIVED +1, the connection's RECEIVED counter +1, and
//    InboundReceiptEvent (receipt with a receipt message id) or
//    InboundSMSEvent.
//  - Keeps no state; any thread, many at once.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "gateway/delivery/inbound_hooks.h"

namespace gw {

InboundStatus ProcessInboundSMS(const char* connection, std::string& sender, std::string& recipient, const char* udh,
                                const char* text, int pid, int dcs, uint32_t flags, int binary,
                                const char* receiptMessageId, std::span<char> extras, const char* smppOptions,
                                const char* serviceType);

// The SMPP options text of the extras' SMPPOption_<name>=<value> items
// whose <name> has a non-empty entry in [SMPPOptions] of KORVEL.INI
// ("; "-joined, at most 499 characters).
std::string ConfiguredSMPPOptionsFromExtras(const char* extras);

}  // namespace gw
