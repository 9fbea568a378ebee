// Fuzz target: a route's Server value split into host, port and path. A
// split value has a host without blanks or control characters, a port of
// 1-65535 and a path without control characters.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/vasp_route_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto server = mmsc::SplitRouteServer(text, size % 2 ? 25 : 80);
  if (!server) return 0;
  FUZZ_CHECK(!server->host.empty());
  FUZZ_CHECK(server->port != 0);
  for (unsigned char c : server->host) FUZZ_CHECK(c > ' ' && c != 0x7F);
  for (unsigned char c : server->path) FUZZ_CHECK(c >= ' ' && c != 0x7F);
  FUZZ_CHECK(server->host.size() + server->path.size() <= text.size());
  return 0;
}
