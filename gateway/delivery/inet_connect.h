// inet_connect: the TCP connect of the gateway's outgoing connections.
//
// Contract:
//  - InetServerConnect(sock, host, port) connects the given socket; 0 when
//    connected, 1 when not. A host ending in "#" and digits only loses that
//    suffix (it tells apart several connections to one host). A dotted IPv4
//    address is connected to directly; a name is resolved and its addresses
//    are tried in turn, starting at the one chosen by the millisecond tick
//    modulo their count, wrapping around.
//  - Each address gets at most kConnectTimeoutSeconds; the wait ends early
//    on shutdown. The socket is left in blocking mode.
#pragma once

namespace gw {

inline constexpr int kConnectTimeoutSeconds = 30;

int InetServerConnect(int sock, const char* host, unsigned port);
// The host without a "#digits" suffix.
const char* StripHostSuffix(char* host);

}  // namespace gw
