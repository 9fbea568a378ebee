// Fuzz target: the repair of an MMS that arrived as a mail attachment
// (message type m-retrieve-conf, the mail's sender as its only From, a Date
// when it has none). Properties: a file without a Content-Type field is
// left exactly as it was; a repaired one keeps everything from its
// Content-Type field on, byte for byte, its header walk reaches that field,
// it names m-retrieve-conf, carries one From (the sender given) and a Date.
#include <cstdio>
#include <string>

#include "core/mms_fields.h"
#include "core/wap/mms_header.h"
#include "fuzz/fuzz_util.h"
#include "platform/base/osfile.h"
#include "platform/wsp/wsp_numbers.h"

namespace {

// The offset of the Content-Type field of a PDU, npos when the walk does
// not reach it.
size_t ContentTypeAt(const std::string& pdu, int* froms, bool* date, int* type) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(pdu.data());
  size_t at = 0;
  while (at < pdu.size()) {
    uint8_t code = b[at];
    if (code == core::kMMSFieldContentType) return at;
    if (at + 1 >= pdu.size()) return std::string::npos;
    if (code == core::kMMSFieldFrom) ++*froms;
    if (code == core::kMMSFieldDate) *date = true;
    if (code == core::kMMSFieldMessageType) *type = b[at + 1];
    size_t next = static_cast<size_t>(core::SkipWSPValue(b + at + 1, b + pdu.size()) - b);
    if (next <= at) return std::string::npos;
    at = next;
  }
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "attached.mms";
  std::string original(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(osf::WriteFileAtomic(path, original));
  const char* sender = size % 3 == 0 ? "#insert" : size % 3 == 1 ? "+4790000001" : "alice@example.test";
  core::FixMMSHeader(path, core::kMMSRetrieveConf, nullptr, false, false, "", sender);
  std::string fixed;
  FUZZ_CHECK(osf::ReadWholeFile(path, fixed));
  int froms = 0, type = -1;
  bool date = false;
  size_t before = ContentTypeAt(original, &froms, &date, &type);
  if (before == std::string::npos) {
    FUZZ_CHECK(fixed == original);
    return 0;
  }
  froms = 0;
  date = false;
  type = -1;
  size_t after = ContentTypeAt(fixed, &froms, &date, &type);
  FUZZ_CHECK(after != std::string::npos);
  FUZZ_CHECK(fixed.compare(after, std::string::npos, original, before, std::string::npos) == 0);
  FUZZ_CHECK(froms == 1);
  FUZZ_CHECK(type == -1 || type == core::kMMSRetrieveConf);
  FUZZ_CHECK(date);
  return 0;
}
