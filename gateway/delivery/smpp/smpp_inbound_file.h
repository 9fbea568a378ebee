// smpp_inbound_file: hands a message or delivery receipt received from an
// SMSC to the inbound side. For now that is one inbound queue file in the
// inbound folder (SMS-IN), which the inbound threads pick up; once the
// inbound entry point (ProcessInboundSMS, with local users, re-routing and
// 2-way duplicates) exists, HandInboundSMS calls it instead and only this
// module changes.
//
// Contract:
//  - HandInboundSMS takes the arguments of the inbound entry point in its
//    order. The service type is the argument, else the extra
//    "ServiceType="; the SMPP options the argument (at most 499
//    characters); ReceivedSMSC= and ResolveReceiptID= come from the extras.
//  - The connection's InSenderPrefixConvert and InRecipPrefixConvert are
//    applied to sender and recipient (sender first).
//  - The file: GetSMSInBucketDirectory, a new message name with the
//    extension "rct" (ResolveReceiptID true), "rec" (a receipt, 0x04, with
//    a receipt message id) or "in"; written whole, then renamed into place.
//    Keys in this order: "[SMS-IN]", [ModemName], Sender, [PhoneNumber],
//    [UDH], [pid=%X] and [dcs=%X] when not 0, Data (the first 1023 bytes,
//    never cut inside a UTF-8 character, escaped), [Binary=1],
//    [ReceiptRequested=Yes], [NonDelReceiptRequested=Yes], for a receipt
//    one of ReceiptIntransit / ReceiptFailed / ReceiptDelivered (tested in
//    this order) and [ReceiptMessageId], then [ServiceType], [SMPPOptions],
//    [ReceivedSMSC]. Control characters never reach a key's value.
//  - Counts SMSRCPTQSIZE ("rct") or SMSINQSIZE, SMSRECEIVED and the
//    connection's RECEIVED counter, then sets InboundReceiptEvent (a
//    receipt with a receipt message id) or InboundSMSEvent. A file that
//    cannot be written is debug-logged and nothing is counted.
//  - GetExtraParameter: the value of key (given with its "=") anywhere in
//    a ";"-separated extras text, found without regard to case; it starts
//    after blanks and ends at ";" or the end, cut to maxChars.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

void HandInboundSMS(const char* connection, const char* sender, const char* recipient, const char* udh,
                    const char* text, int pid, int dcs, uint32_t flags, int binary, const char* receiptMessageId,
                    const char* extras, const char* smppOptions, const char* serviceType);

std::string GetExtraParameter(const char* extras, const char* key, size_t maxChars);

// The path of the last file written (tests).
std::string LastInboundFilePath();

}  // namespace gw
