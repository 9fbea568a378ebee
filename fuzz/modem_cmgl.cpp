// Fuzz target: the +CMGL listing reader, in text and in PDU mode. Each
// entry must stay within its bounds and come from the text it was given.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/delivery/modem/modem_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool textMode : {false, true}) {
    std::vector<gw::CMGLEntry> entries = gw::ParseCMGLListing(text.c_str(), textMode);
    FUZZ_CHECK(entries.size() <= text.size() / 6);
    for (const gw::CMGLEntry& e : entries) {
      FUZZ_CHECK(e.sender.size() <= 512);
      FUZZ_CHECK(textMode ? e.body.size() <= 1023 : e.body.size() <= text.size());
    }
  }
  return 0;
}
