// Fuzz target: the reply reader of the HTTP proxy transport (status line,
// interim 1xx answers, a body by Content-Length, chunked or up to the end
// of the connection). The input is what the proxy sends on one end of a
// socket pair before it closes its side; the reader may take at most 4 KB
// of body. A reply it gives is one head and a body within that limit.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/wsp/http_proxy.h"

namespace {
constexpr size_t kMaxInput = 60000;  // stays within the socket pair's buffer
constexpr size_t kMaxBody = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty answer is a closed proxy, which is connected to again: no
  // network from a fuzz run.
  if (size == 0 || size > kMaxInput) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  int room = 1 << 18;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  sockaddr_in proxy{};
  proxy.sin_family = AF_INET;
  const char request[] = "GET http://example.invalid/ HTTP/1.1\r\n\r\n";
  std::optional<std::string> reply = core::ProxyExchange(pair[0], proxy, request, sizeof request - 1, 2000, kMaxBody);
  close(pair[0]);
  close(pair[1]);
  if (!reply) return 0;
  FUZZ_CHECK(reply->compare(0, 5, "HTTP/") == 0);
  size_t head = reply->find("\r\n\r\n");
  FUZZ_CHECK(head != std::string::npos);
  FUZZ_CHECK(reply->size() - head - 4 <= kMaxBody);
  FUZZ_CHECK(reply->size() <= sent + 64);
  return 0;
}
