// Fuzz target: binary MMS PDUs through the header decoder and the body part
// walk with its naming. On an exact-size copy, so a read past the end is
// an AddressSanitizer finding. Properties: every decoded line ends CR LF
// and holds no other CR or LF; each part's data lies inside the PDU; a
// part's file name is never empty, ".", "..", hidden or a path.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/mms_decode.h"
#include "core/util/fileutil.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const uint8_t* pdu = copy.get();

  std::string lines = core::DecodeMMSHeaders(pdu, size);
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = lines.substr(at, end - at);
    FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    at = end + 2;
  }

  unsigned number = 0;
  for (const core::MMSBodyPart& part : core::WalkMMSBodyParts(pdu, size)) {
    ++number;
    FUZZ_CHECK(part.dataOffset <= size && part.dataLength <= size - part.dataOffset);
    std::string name = core::ChooseMMSPartName(part, number);
    FUZZ_CHECK(!name.empty() && name != "." && name != ".." && name[0] != '.');
    FUZZ_CHECK(core::IsSafeFileName(name.c_str()));
    FUZZ_CHECK(name.size() <= 263);
    for (const std::string& h : part.headers) FUZZ_CHECK(h.find('\n') == std::string::npos && h.size() <= 1023);
  }
  return 0;
}
