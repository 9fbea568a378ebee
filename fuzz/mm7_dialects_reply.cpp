// Fuzz target: the reading of the older MM7 dialects' replies: the LogicaCMG
// walk over response-result elements and the EricssonMM7 and AnnyWay status
// rules. Properties: the LogicaCMG id is at most 249 bytes and holds no
// control character; no result brings a control character; a refusal or
// retry carries no id; the error text stays within 500 characters once
// past its first piece.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/vasp/mm7_dialects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  if (auto id = mmsc::ReadLogicaCMGMessageId(body)) {
    FUZZ_CHECK(id->size() <= 249);
    FUZZ_CHECK(!HasControl(*id) && id->find('\x7F') == std::string::npos);
  }
  mmsc::MM7ReplyOutcome r = size % 2 ? mmsc::HandleEricssonMM7Reply(body, size % 3 == 0, "1100", "4006")
                                     : mmsc::HandleAnnyWayReply(body, "1100", "4006");
  FUZZ_CHECK(!HasControl(r.messageId));
  FUZZ_CHECK(r.messageId.size() <= 2047 * 4);
  FUZZ_CHECK(!HasControl(r.statusText));
  FUZZ_CHECK(r.errorText.size() <= 500 + 64);
  if (r.kind != mmsc::MM7ReplyKind::Accepted) FUZZ_CHECK(r.messageId.empty());
  return 0;
}
