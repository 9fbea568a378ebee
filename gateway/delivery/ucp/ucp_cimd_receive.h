// ucp_cimd_receive: the receive port of a UCP or CIMD connection
// (ThreadProcessUCPReceive / ThreadProcessCIMDReceive and one thread per
// connection the SMSC opens to it).
//
// Contract:
//  - The listener runs on the listener frame (core/server_frame.h) and
//    reads the connection's record once; ReceivePort 0 ends it at once.
//    Socket, bind (BindIP, ReceivePort; a BindIP that is no IPv4 address
//    and a port past 65535 too) and listen (backlog 100) failures are "<KIND> Receive Failure --
//    General Socket Error" / "-- Socket Bind Error" / "-- Socket listen
//    Error" as "System" SMSOUT lines and debug lines under the thread's
//    tag (after the frame's own debug line of the failed step), and end
//    the listener: it is not tried again. Then "<KIND> Receive started on
//    port %u".
//  - Only peers at an address of the connection's SMSC host (the name's
//    host, resolved) or matching an entry of ReceiveAllowedIP (addresses
//    or patterns such as 10.1.*.*, separated by commas) are served; any
//    other connection is closed with the debug line "<KIND> receive
//    connection from <address> refused: address not allowed". At most
//    kMaxReceiveConnections are served at once; more are closed with the
//    debug line "<KIND> receive connection from <address> refused: <n>
//    connections already served".
//  - A connection thread logs "Processing <KIND> connection from %s...",
//    opens the library's link for the connection (the SMSC's login, when
//    it sends one, must match UserName and Password), serves it until the
//    link drops, the stop request or shutdown, closes it gracefully and
//    logs "Releasing Connection".
//  - The stop request is seen within a quarter second by every thread; the
//    listener sets ended only after the last connection thread ended. The
//    context (shared) lives until the last thread lets it go.
#pragma once
#include <memory>
#include <string>

#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/smpp/smpp_receive.h"
#include "gateway/delivery/ucp/ucp_cimd_kind.h"

namespace gw {

using namespace core;

inline constexpr int kMaxReceiveConnections = 8;

bool StartTextLinkReceiver(const TextLinkProtocol& protocol, const std::shared_ptr<ReceiveThreadContext>& context);
void ThreadProcessTextLinkReceive(const TextLinkProtocol& protocol, std::shared_ptr<ReceiveThreadContext> context);

// Whether a peer at address may use the receive port of the connection.
bool ReceivePeerAllowed(const char* connectionName, const UcpSet& set, const std::string& address);

}  // namespace gw
