// Fuzz target: the reading of an MMS centre's reply to an MM1 post (the
// input: HTTP-style text, an m-send-conf body under the MMS type), through
// a WAP gateway and directly. Properties: the peer's id is never longer
// than 2047 bytes and holds no control character; a refusal carries one of
// the route's own error texts and no id.
#include <cstdint>
#include <string>

#include "core/http_message.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/vasp/mm1_route.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  size_t head = core::GetHeaderEndOffset(std::string(reply.c_str()).c_str());
  if (head == 0) head = size % 2 ? size : 0;
  for (bool gateway : {true, false}) {
    mmsc::MM1ReplyJudgement j = mmsc::JudgeMM1Reply(reply, head + size % 3, gateway);
    FUZZ_CHECK(j.remoteMessageId.size() <= 2047);
    FUZZ_CHECK(!HasControl(j.remoteMessageId));
    if (!j.accepted) {
      FUZZ_CHECK(j.remoteMessageId.empty());
      FUZZ_CHECK(j.errorText.rfind("MM1 - ", 0) == 0);
    }
  }
  return 0;
}
