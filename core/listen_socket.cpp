// listen_socket: see listen_socket.h.
#include "core/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/debug_log.h"

namespace core {

// Opens an IPv4 listening socket in the steps socket, bind and listen, and reads back the port of
// an open one. On success the caller owns the descriptor, and *error and *failedStep stay
// untouched.
int OpenListeningSocket(uint32_t address, uint16_t port, const char* tag, const char* openFailure, int* error,
                        OpenStep* failedStep) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (error) *error = errno;
    if (failedStep) *failedStep = OpenStep::kSocket;
    WriteDebugLog(tag, openFailure);
    return -1;
  }
  int on = 1;
  // Must come before bind, which is where address reuse is decided.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  const char* failed = nullptr;
  OpenStep step = OpenStep::kBind;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    failed = "Error %lu from socket bind";
  } else if (::listen(s, 100) != 0) {
    failed = "Error %lu from socket listen";
    step = OpenStep::kListen;
  }
  if (!failed) return s;
  // Saved at once, since the logging and close below may change errno.
  int e = errno;
  if (error) *error = e;
  if (failedStep) *failedStep = step;
  WriteDebugLogF(tag, failed, static_cast<unsigned long>(e));
  ::close(s);
  return -1;
}

// Asks the system rather than the caller, so it also gives the port chosen when the socket was
// bound to port 0.
unsigned ListeningPort(int sock) {
  if (sock < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace core
