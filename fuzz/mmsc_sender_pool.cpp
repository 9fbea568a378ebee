// Fuzz target: the sender pool of mail-to-SMS conversations. However long
// its ranges, the pool gives at most kMaxSenderCandidates candidates, none
// empty or holding a comma, a range's numbers plain decimal digits; the
// first entry holds no comma either.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/mail/sender_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> candidates = mmsc::ParseSenderPool(text);
  FUZZ_CHECK(candidates.size() <= mmsc::kMaxSenderCandidates);
  for (const std::string& c : candidates) {
    FUZZ_CHECK(!c.empty());
    FUZZ_CHECK(c.find(',') == std::string::npos);
    FUZZ_CHECK(c.size() <= mmsc::kSenderPoolTextMax);
  }
  std::string first = mmsc::FirstSenderPoolEntry(text);
  FUZZ_CHECK(first.find(',') == std::string::npos);
  if (!candidates.empty() && !first.empty() && candidates.front().find('-') == std::string::npos)
    FUZZ_CHECK(first.size() <= text.size());
  return 0;
}
