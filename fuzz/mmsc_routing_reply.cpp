// Fuzz target: the "Route=" reader of the routing callback's reply. The
// route holds no byte of 32 or below, '<' or '>', at most 1023 characters,
// and is a piece of the reply.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/routing/recipient_routing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  std::string route = mmsc::ReadRoutingReply(reply);
  FUZZ_CHECK(route.size() <= mmsc::kRoutingReplyRouteMax);
  for (unsigned char c : route) FUZZ_CHECK(c > 32 && c != '<' && c != '>');
  FUZZ_CHECK(route.empty() || reply.find(route) != std::string::npos);
  return 0;
}
