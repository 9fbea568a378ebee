// inet_connect: see inet_connect.h.
#include "core/inet_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/http_client.h"
#include "core/process_frame.h"
#include "platform/base/sysclock.h"

namespace core {

bool BindLocalAddress(int sock, const char* bindIP, unsigned port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // INADDR_ANY is already in place, so an empty bindIP skips the parse and keeps it.
  if (bindIP && *bindIP && inet_pton(AF_INET, bindIP, &local.sin_addr) != 1) return false;
  return ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

const char* StripHostSuffix(char* host) {
  // Only the last '#' counts and the text is cut in place: "smsc#2" becomes "smsc" and "a#1#2"
  // becomes "a#1", while "smsc#" and "smsc#2b" stay whole.
  char* mark = std::strrchr(host, '#');
  if (mark && mark[1]) {
    const char* p = mark + 1;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '\0') *mark = '\0';
  }
  return host;
}

int InetServerConnect(int sock, const char* host, unsigned port, int timeoutSeconds, bool watchShutdown) {
  if (sock < 0 || !host || port == 0 || port > 65535) return 1;
  char name[250];
  // Works on a copy, since the suffix is cut in place and host belongs to the caller; names are
  // cut to 249 characters.
  std::snprintf(name, sizeof name, "%s", host);
  StripHostSuffix(name);
  if (!name[0]) return 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, name, &addr.sin_addr) == 1) return ConnectWithin(sock, addr, timeoutSeconds, watchShutdown) ? 0 : 1;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 1;
  std::vector<in_addr> addresses;
  for (addrinfo* a = found; a; a = a->ai_next)
    addresses.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
  freeaddrinfo(found);
  // The varying start spreads connections over the addresses. With three addresses and a tick of
  // 1000, 1000 % 3 = 1, so the order is 1, 2, 0.
  size_t start = static_cast<size_t>(MonotonicMs() % addresses.size());
  for (size_t i = 0; i < addresses.size() && !(watchShutdown && ShutdownFlag.load()); ++i) {
    addr.sin_addr = addresses[(start + i) % addresses.size()];
    // The timeout applies per address, so three unresponsive addresses at 30 seconds each can hold
    // the caller for 90 seconds.
    if (ConnectWithin(sock, addr, timeoutSeconds, watchShutdown)) return 0;
  }
  return 1;
}

}  // namespace core
