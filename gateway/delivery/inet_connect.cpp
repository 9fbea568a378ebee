// inet_connect: see inet_connect.h.
#include "gateway/delivery/inet_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gateway/core/process_frame.h"
#include "platform/base/sysclock.h"

namespace gw {

namespace {

// Longest single poll wait, so a connect in progress looks at ShutdownFlag again about once a
// second.
constexpr int kPollStepMs = 1000;

// The socket is made non-blocking so that the wait can end at kConnectTimeoutSeconds or on
// ShutdownFlag; both give false, as a refused connect does.
bool ConnectOne(int sock, const sockaddr_in& addr) {
  int flags = fcntl(sock, F_GETFL);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  bool connected = ::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && errno == EINPROGRESS) {
    uint64_t end = MonotonicMs() + static_cast<uint64_t>(kConnectTimeoutSeconds) * 1000;
    while (!ShutdownFlag.load()) {
      uint64_t now = MonotonicMs();
      if (now >= end) break;
      struct pollfd p = {sock, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(end - now, kPollStepMs)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) continue;
      // POLLOUT only says that the attempt has ended; SO_ERROR tells how, with 0 meaning
      // connected.
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
      connected = err == 0;
      break;
    }
  }
  // The socket goes back in blocking mode, even if it came in non-blocking.
  fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
  return connected;
}

}  // namespace

// Cuts a final "#" and digits in place: "smsc#2" becomes "smsc", while "smsc#" and "smsc#2a" stay
// whole.
const char* StripHostSuffix(char* host) {
  char* mark = std::strrchr(host, '#');
  if (mark && mark[1]) {
    const char* p = mark + 1;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '\0') *mark = '\0';
  }
  return host;
}

// Returns 0 once connected and 1 on any failure; the socket stays open either way and remains the
// caller's to close.
int InetServerConnect(int sock, const char* host, unsigned port) {
  if (sock < 0 || !host || port == 0 || port > 65535) return 1;
  // StripHostSuffix writes into its argument, so it gets a copy, which holds at most 249
  // characters.
  char name[250];
  std::snprintf(name, sizeof name, "%s", host);
  StripHostSuffix(name);
  if (!name[0]) return 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, name, &addr.sin_addr) == 1) return ConnectOne(sock, addr) ? 0 : 1;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 1;
  std::vector<in_addr> addresses;
  for (addrinfo* a = found; a; a = a->ai_next)
    addresses.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
  freeaddrinfo(found);
  // The clock picks the first address, which spreads connections over a name's addresses; with
  // three and a start of 2 the order is 2, 0, 1. The modulo needs a non-empty list, which the
  // check of found ensures.
  size_t start = static_cast<size_t>(MonotonicMs() % addresses.size());
  for (size_t i = 0; i < addresses.size() && !ShutdownFlag.load(); ++i) {
    addr.sin_addr = addresses[(start + i) % addresses.size()];
    if (ConnectOne(sock, addr)) return 0;
  }
  return 1;
}

}  // namespace gw
