// listen_socket: the listening TCP sockets of the servers on the listener
// frame (server_frame.h).
//
// Contract:
//  - OpenListeningSocket: an IPv4 stream socket (close-on-exec, address
//    reuse so a restart need not wait for old connections) bound to
//    address (IPv4, network order, 0 = any) and port, listening with a
//    backlog of 100; -1 when any step fails, after the debug line openFailure, "Error %lu
//    from socket bind" or "Error %lu from socket listen" under tag, with
//    the system's error in *error and the step that failed in *failedStep
//    (each when given).
//  - ListeningPort: the local port of a socket, 0 for -1 or on failure.
#pragma once
#include <cstdint>

namespace core {

enum class OpenStep { kSocket, kBind, kListen };

int OpenListeningSocket(uint32_t address, uint16_t port, const char* tag, const char* openFailure, int* error,
                        OpenStep* failedStep = nullptr);
unsigned ListeningPort(int sock);

}  // namespace core
