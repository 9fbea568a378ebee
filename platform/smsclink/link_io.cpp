// link_io: sockets of the UCP and CIMD engines (see link_io.h).
#include "platform/smsclink/link_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/plomet/engine/link.h"

namespace smsclink {
namespace {

using Clock = std::chrono::steady_clock;

// Connects, reads, writes and checks the plain TCP sockets of the links, over IPv4. The calls keep
// no state between them and leave the descriptor open for the caller to close. Waiting is bounded
// by poll or by a time-out passed on, except for the name lookup. Small helpers compare secrets
// and format trace lines.
std::string WithoutInstanceSuffix(const std::string& host) {
  size_t hash = host.rfind('#');
  // Only a "#" followed by digits alone is cut: "smsc#2" gives "smsc", while "smsc#" and "smsc#a"
  // stay whole.
  if (hash == std::string::npos || hash + 1 == host.size()) return host;
  for (size_t i = hash + 1; i < host.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(host[i]))) return host;
  return host.substr(0, hash);
}

}  // namespace

bool ConnectSocket(int sock, const std::string& hostText, unsigned port, int timeoutMs) {
  if (port == 0 || port > 65535) return false;
  std::string host = WithoutInstanceSuffix(hostText);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return plomet::ConnectWithTimeout(sock, addr, timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
  // The addresses are tried in turn on the same socket, each with the full time-out: three
  // addresses at 5000 ms may take 15 seconds.
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    ok = plomet::ConnectWithTimeout(sock, addr, timeoutMs);
  }
  freeaddrinfo(found);
  return ok;
}

// Returns the number of bytes appended, 0 when nothing has come yet and -1 when the connection is
// finished.
int ReadSome(int fd, int waitMs, std::string& out) {
  pollfd pfd{fd, POLLIN, 0};
  int rc = poll(&pfd, 1, waitMs < 0 ? 0 : waitMs);
  if (rc < 0) return errno == EINTR ? 0 : -1;
  if (rc == 0) return 0;
  // When data and a hang-up are reported together, the data is read first.
  if (!(pfd.revents & POLLIN) && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
  char chunk[16384];
  ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) {
    out.append(chunk, static_cast<size_t>(n));
    return static_cast<int>(n);
  }
  // End of stream gives -1, because 0 already means "nothing yet".
  if (n == 0) return -1;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// One deadline covers the whole call, but it is looked at only when the send buffer is full. After
// false, part of the data may already be sent.
bool WriteAll(int fd, const std::string& data, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto now = Clock::now();
      if (now >= deadline) return false;
      pollfd pfd{fd, POLLOUT, 0};
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      // The remaining time was rounded down, so 0.4 ms would become 0 and spin; the added 1 makes
      // poll wait.
      if (poll(&pfd, 1, ms + 1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool PeerOpen(int fd) {
  char c;
  // MSG_PEEK leaves the byte for the next read. Unread data counts as open, even if the peer has
  // closed after sending it.
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n == 0) return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

std::string PeerAddress(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return text;
}

bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned diff = given.size() == expected.size() ? 0u : 1u;
  // Runs over the whole expected text without stopping at a difference, so the time taken does not
  // tell where the first one is.
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned>(static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^
                                  static_cast<unsigned char>(expected[i]));
  return diff == 0;
}

void WriteTrace(void (*log)(const char*), const char* fmt, va_list ap) {
  if (!log) return;
  char buf[1200];
  // Text beyond 1199 characters is cut. The call uses up ap, so the caller cannot read from it
  // again.
  vsnprintf(buf, sizeof buf, fmt, ap);
  log(buf);
}

}  // namespace smsclink
