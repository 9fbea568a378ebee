// Fuzz target: the HTTP client's response reader. The bytes arrive on a
// local socket whose writer then closes; HttpResponseWait returns at once
// (no waiting on a closed peer), either nothing or a NUL-terminated
// response no longer than what was sent (chunk framing only removed).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/http_client.h"
#include "core/util/gwmem.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buffer = 256 * 1024;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent + 1 < size) {
    ssize_t n = ::send(fds[0], data + 1 + sent, size - 1 - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  char* response = nullptr;
  size_t length = core::HttpResponseWait(fds[1], nullptr, &response, data[0] & 1, 2);
  if (length == 0) {
    FUZZ_CHECK(response == nullptr);
  } else {
    FUZZ_CHECK(response != nullptr);
    FUZZ_CHECK(length <= sent);
    FUZZ_CHECK(response[length] == '\0');
    core::GWfree(response);
  }
  ::close(fds[1]);
  return 0;
}
