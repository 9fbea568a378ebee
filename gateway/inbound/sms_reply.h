// sms_reply: the answer of a 2-way command, queued as outbound messages of
// the internal account "localsystem-2way" (BuildSMSReply).
//
// Contract:
//  - BuildSMSReply(recipient, sender, text, route, SMPP options):
//    recipient is the phone being answered, sender the address it wrote to
//    (may be null), text UTF-8, route a route name or null. Greek capitals
//    with Latin look-alikes become those letters first.
//  - GSM 7-bit text: one file with the text itself (dcs 00, no Binary line)
//    when it fits MaxSMSSegmentLengthText septets or SendLongMessagesAsIs
//    is on; else segments of the send API's GSM splitter (153 septets, 152
//    with AltLongText or the 16-bit reference), packed, dcs LongTextDCS,
//    Binary=1. UCS-2 (a text the GSM alphabet cannot carry): one file of
//    at most MaxSMSSegmentLengthBinary / 2 characters (a longer text with
//    SendLongMessagesAsIs is cut there, with a debug line), else segments
//    of 67 characters (66 with the 16-bit reference), dcs 08, Binary=1.
//  - Segments: headers "050003RRCCNN" (or "060804RRRRCCNN"), one reference
//    number per reply; file names SAR-<recipient>-<message number>-<count>-
//    <number>.req. Every segment file is created before any is written; when
//    one cannot be created none is published (nothing counted, no
//    accounting call) and a debug line says so.
//  - Each file: "[SMS]", SubmittedBy=Auto-response to <recipient>,
//    SubmitUser=localsystem-2way, [Sender], PhoneNumber, Data, [UDH],
//    pid=00, dcs, [Binary=1], [SMSCRoute] (the "SMSSend" accounting call's
//    route, else the caller's), [SMPPOptions] (as the call left them); in
//    the outbound queue folder picked by an atomic reply counter; SMSQSIZE
//    +1 for each file published.
//  - Returns the number of files queued. Any thread.
#pragma once
#include <cstddef>

namespace gw {

inline constexpr const char* kTwoWayAccount = "localsystem-2way";

size_t BuildSMSReply(const char* recipient, const char* sender, const char* text, const char* route,
                     const char* smppOptions);

}  // namespace gw
