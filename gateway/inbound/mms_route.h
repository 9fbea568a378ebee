// mms_route: where a received MMS goes when it does not stay in MMS-IN:
// the VASP queue of an outbound MMS route (mmsc sends it on), or an e-mail
// address (posted to mmsc as an m-send-req of the internal account); and
// the reply address a sender may embed in the subject.
//
// Contract:
//  - ResolveMMSRouting(routing): "localuser:<account>" becomes
//    "<account>@<[MMSC] DomainName, else HostName, else localhost>" when
//    the account exists and may receive, else empty; a routing without '@'
//    must be a route whose <VASPConfigDir>VASPOUT/<route>/VASP.INI has a
//    [VASP] Protocol, else empty (a name that could leave VASPOUT is never
//    a route). Each refusal is debug-logged under tag.
//  - CheckEmbedSenderAddress: with [MMSC] EmbedSenderAddressEnabled, a
//    Subject holding "(FM:addr" makes the routing addr (with "@" and
//    EmbedSenderDefaultDomain, else DomainName, when it has no '@').
//  - RouteInboundMMSToVASP: a routing with '@' goes to
//    RouteInboundMMSToEMail. Otherwise a VASP queue record
//    (WriteVASPQueueFile, vasp_queue_file.h) in GetVASPQDirectory: the PDU
//    as received, [Recipients] Recip1, [Routing] MessageID and
//    SenderAddress. Report mode (no message type, or m-delivery-ind): Recip1 is
//    To when known, SenderAddress the report's To with "/TYPE=PLMN".
//    Values lose CR, LF and other control characters. True when queued.
//  - RouteInboundMMSToEMail: only an m-retrieve-conf; a new header (at
//    most 2048 octets: m-send-req, To the address, the other fields copied)
//    and the body, POSTed as "/localSystem=<password>" to mmsc's web port
//    ([MMSC] IPAddress, WebPortDynamic, else WebPort, 8080). True on a 200
//    answer only (one without a readable status is a failure); the
//    password is masked in the debug log.
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace gw {

using MMSBytes = std::span<const uint8_t>;

std::string ResolveMMSRouting(const std::string& routing, const char* tag);
void CheckEmbedSenderAddress(MMSBytes pdu, std::string& routing);
bool RouteInboundMMSToVASP(const std::string& routing, const std::string& to, MMSBytes notification,
                           MMSBytes pdu);
bool RouteInboundMMSToEMail(const std::string& address, const std::string& to, MMSBytes notification,
                            MMSBytes pdu);

}  // namespace gw
