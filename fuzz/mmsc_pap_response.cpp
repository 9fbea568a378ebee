// Fuzz target: any answer of a push proxy gateway. Properties: the status
// is 0 or three digits; a PAP code is only taken from a PAP document; a
// 4xx other than 408 and 429 is never taken as delivered.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/delivery/pap_push.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  mmsc::PAPResponse r = mmsc::ParsePAPResponse(text);
  FUZZ_CHECK(r.status == 0 || (r.status >= 100 && r.status <= 999));
  FUZZ_CHECK(r.papDocument || r.papCode == 0);
  mmsc::PushOutcome o = mmsc::JudgePAPResponse(r);
  if (r.status >= 400 && r.status < 500 && r.status != 408 && r.status != 429)
    FUZZ_CHECK(o == mmsc::PushOutcome::kRejected);
  if (r.status < 200 || r.status >= 300) FUZZ_CHECK(o != mmsc::PushOutcome::kDelivered);
  return 0;
}
