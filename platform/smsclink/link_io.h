// link_io: the socket side that the UCP and CIMD engines share: connecting
// the caller's socket, reading what has arrived, writing whole frames, and
// a registry that names each link by its socket.
//
// Contract:
//  - ConnectSocket connects the caller's socket to host (dotted IPv4 or a
//    name; a "#digits" suffix that tells several connections to one host
//    apart is dropped) and port within timeoutMs; the socket keeps its
//    blocking mode. False when it failed.
//  - ReadSome waits up to waitMs for input and appends what there is: >0
//    bytes read, 0 nothing (time-out or interrupted), <0 the peer closed
//    the link or it broke.
//  - WriteAll writes every byte within timeoutMs (SIGPIPE never raised);
//    false when it could not.
//  - PeerOpen: false once the peer has closed the socket.
//  - SameSecret: for passwords; WriteTrace: a line of at most 1200 bytes.
#pragma once
#include <cstdarg>
#include <string>

namespace smsclink {

bool ConnectSocket(int sock, const std::string& host, unsigned port, int timeoutMs);
int ReadSome(int fd, int waitMs, std::string& out);
bool WriteAll(int fd, const std::string& data, int timeoutMs);
bool PeerOpen(int fd);
// Dotted address of the socket's peer ("" when unknown).
std::string PeerAddress(int fd);
// Equal texts, compared in a time that depends only on expected's length.
bool SameSecret(const std::string& given, const std::string& expected);
// Formats one trace line and hands it to log (nothing when log is null).
void WriteTrace(void (*log)(const char*), const char* fmt, va_list ap);

}  // namespace smsclink
