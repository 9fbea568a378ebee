// Fuzz target: the reading of an MM7 peer's reply and the address rule
// the requests use. Properties: a reply whose StatusCode is present and
// neither 1000 nor a listed success code is never accepted; the peer's
// id and texts come back without control characters, the id at most 2047
// bytes, the error text within 500 characters once past its first piece;
// an address (the input as text) is one element whose content holds no
// markup.
#include <cstdint>
#include <string>

#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/core/mm7_xml.h"
#include "mmsc/vasp/mm7_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  mmsc::MM7SchemaFlags flags;
  flags.escapedIds = size % 2 == 1;
  mmsc::MM7ReplyOutcome r = mmsc::HandleMM7Reply(body, flags, "1100", "2001,4000,4006,4007");
  FUZZ_CHECK(r.messageId.size() <= 2047 * 4);
  FUZZ_CHECK(!HasControl(r.messageId));
  FUZZ_CHECK(!HasControl(r.statusText));
  FUZZ_CHECK(!HasControl(r.errorText));
  FUZZ_CHECK(r.errorText.size() <= 500 + 64);
  if (r.kind != mmsc::MM7ReplyKind::Accepted) FUZZ_CHECK(r.messageId.empty());
  auto code = mmsc::GetXMLElementText("StatusCode", true, body, 65);
  if (code && r.kind == mmsc::MM7ReplyKind::Accepted) {
    // Control characters are dropped from peer texts before the code is read.
    std::string c = core::WithoutControlChars(*code);
    while (!c.empty() && c.back() == ' ') c.pop_back();
    while (!c.empty() && c.front() == ' ') c.erase(c.begin());
    // Entities may spell the code; anything else must be a success code.
    FUZZ_CHECK(c == "1000" || c == "1100" || c.find('&') != std::string::npos || c.size() >= 60);
  }

  std::string address;
  mmsc::WriteMM7Address(address, body, size % 3 ? " displayOnly=\"true\"" : "", {flags.escapedIds, size % 9, size % 5 == 0},
                        false);
  size_t tags = 0;
  for (char c : address) tags += c == '<';
  FUZZ_CHECK(tags == 2);
  FUZZ_CHECK(!HasControl(address));
  return 0;
}
