// Fuzz target: the +CPMS answers (AT+CPMS? and AT+CPMS=?): at most three
// storages of two letters, counts that fit.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/delivery/modem/modem_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  gw::CPMSState state = gw::ParseCPMSQuery(text.c_str());
  FUZZ_CHECK(state.storages.size() <= 3);
  FUZZ_CHECK(state.answered || state.storages.empty());
  for (const gw::StorageCount& s : state.storages) FUZZ_CHECK(s.name.size() == 2 && s.used <= 1000000);
  gw::OfferedStorages offered = gw::ParseCPMSOffered(text.c_str());
  FUZZ_CHECK(offered.answered || !(offered.sm || offered.me || offered.sr || offered.mt));
  (void)gw::ParseCNMIValues(text.c_str());
  return 0;
}
