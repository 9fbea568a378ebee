// Fuzz target: the telnet command consumer of IP modems, fed in reads of
// varying size (the first byte picks the size) as the prompt wait feeds it:
// partial commands stay in the buffer until the next read completes them.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/delivery/modem/modem_telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 16 + 1;
  std::string pending;
  bool doReplySent = false;
  for (size_t at = 1; at < size; at += step) {
    pending.append(reinterpret_cast<const char*>(data + at), std::min(step, size - at));
    auto t = gw::ConsumeTelnetCommands(reinterpret_cast<const unsigned char*>(pending.data()), pending.size(),
                                       doReplySent);
    FUZZ_CHECK(t.consumed <= pending.size());
    FUZZ_CHECK(t.reply.size() % 3 == 0);
    pending.erase(0, t.consumed);
    // The wait drops data that is not telnet once it has been read.
    if (!t.partial) pending.clear();
  }
  return 0;
}
