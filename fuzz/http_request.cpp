// Fuzz target: reading an HTTP request. The bytes go through ProcessRead
// on a local socket (pipelined requests included), each request it returns
// through the parameter and header lookups of the request handlers, and
// the resumable completeness scan, fed in pieces, must agree with a fresh
// scan of the same bytes. The parameter lookups must answer the same with
// and without the parameter table of a RequestParamScope.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/http_io.h"
#include "core/http_message.h"
#include "core/request_params.h"
#include "fuzz/fuzz_util.h"

using namespace core;

namespace {

// A copy with room for the NUL the readers write after the text.
std::vector<char> Text(const uint8_t* data, size_t size) {
  std::vector<char> t(data, data + size);
  t.push_back('\0');
  return t;
}

void CheckResumableScan(const uint8_t* data, size_t size) {
  std::vector<char> grown = Text(data, size);
  RequestScan scan;
  uint32_t seed = static_cast<uint32_t>(size) * 2654435761u;
  size_t n = 0;
  for (;;) {
    std::vector<char> fresh(data, data + n);
    fresh.push_back('\0');
    char keep = grown[n];
    size_t resumed = ScanHTTPRequest(scan, grown.data(), n);
    grown[n] = keep;
    FUZZ_CHECK(resumed == IsHTTPRequestComplete(fresh.data(), n));
    if (n == size) break;
    seed = seed * 1103515245u + 12345u;
    n += 1 + (seed >> 16) % 64;  // reads of 1 to 64 bytes
    if (n > size) n = size;
  }
}

// Every parameter answer of one request, as text.
std::string ParameterAnswers(char* r) {
  static const char* const kNames[] = {"User", "PhoneNumber", "Text", "a", "A/b", "x=y", "SMPPOption_x", "?"};
  std::string out;
  char value[300];
  for (const char* name : kNames) {
    for (int n = 0; n <= 3; ++n) {
      value[0] = 'j';
      out += std::to_string(GetRequestParameterN(r, name, n, value, sizeof value)) + value + '|';
      out += std::to_string(ParsePostValueMulti(r, name, n, value, sizeof value)) + value + '|';
      out += std::to_string(GetRequestParameterName(r, name, n, value, sizeof value)) + value + '|';
    }
  }
  return out;
}

void CheckParameterTable(char* r) {
  std::string scanned = ParameterAnswers(r);
  RequestParamScope scope(r);
  FUZZ_CHECK(ParameterAnswers(r) == scanned);
}

void LookUp(HTTPRequestBuffer& req) {
  char* r = req.data;
  CheckParameterTable(r);
  char value[300], name[100], user[100], password[100];
  GetRequestParameter(r, "User", value, sizeof value);
  GetRequestParameterN(r, "PhoneNumber", 2, value, sizeof value);
  for (int i = 1; i <= 3; ++i) GetRequestParameterName(r, "SMPPOption_", i, name, sizeof name);
  ParsePostValue(r, "Text", value, sizeof value);
  ParsePostValueMulti(r, "PhoneNumber", 2, value, sizeof value);
  GetBasicAuthCredentials(r, user, sizeof user, password, sizeof password);
  GetUserAgentHeader(r, value);
  GetHostHeader(r, value);
  GetHeaderValue(r, "Content-Type:", value, sizeof value);
  (void)FindHeaderAtLineStart(r, "Cookie:");
  (void)GetHTTPStatusCode(r, r + req.length);
  (void)GetHeaderBlockLength(r);
}

void ReadThroughSocket(const uint8_t* data, size_t size) {
  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  int big = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    FUZZ_CHECK(n > 0);
    sent += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  HTTPRequestBuffer req;
  size_t total = 0;
  while (ProcessRead(fds[0], nullptr, req)) {
    FUZZ_CHECK(req.data != nullptr && req.data[req.length] == '\0');
    total += req.length;
    FUZZ_CHECK(total <= size);
    LookUp(req);
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CheckResumableScan(data, size);
  ReadThroughSocket(data, size);
  std::vector<char> t = Text(data, size);
  size_t n = size;
  int invalid = 0;
  HttpChunkComplete(t.data(), n, &invalid);
  HttpChunkStrip(t.data(), &n, &invalid);
  FUZZ_CHECK(n <= size && t[n] == '\0');
  return 0;
}
