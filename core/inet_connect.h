// inet_connect: the TCP connect of the outgoing connections (SMSC links,
// alert mail; the MMS service centre's mail too).
//
// Contract:
//  - InetServerConnect(sock, host, port) connects the given socket; 0 when
//    connected, 1 when not. A host ending in "#" and digits only loses that
//    suffix (it tells apart several connections to one host). A dotted IPv4
//    address is connected to directly; a name is resolved and its addresses
//    are tried in turn, starting at the one chosen by the millisecond tick
//    modulo their count, wrapping around.
//  - Each address gets at most timeoutSeconds (kConnectTimeoutSeconds by
//    default); the wait ends early on shutdown unless watchShutdown is
//    false (an alert mail sent while the process stops still goes out).
//    The socket is left in blocking mode (ConnectWithin, http_client.h).
//  - BindLocalAddress binds a socket to bindIP (any address when empty or
//    null) and port (0: any) before it connects; false when bindIP is no
//    dotted IPv4 address or the bind fails.
#pragma once

namespace core {

inline constexpr int kConnectTimeoutSeconds = 30;

int InetServerConnect(int sock, const char* host, unsigned port, int timeoutSeconds = kConnectTimeoutSeconds,
                      bool watchShutdown = true);
bool BindLocalAddress(int sock, const char* bindIP, unsigned port);
// The host without a "#digits" suffix.
const char* StripHostSuffix(char* host);

}  // namespace core
