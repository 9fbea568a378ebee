// Fuzz target: the composer's reading of an MMS header text file (any
// bytes in the .hdr given to jaspel) and its encoding. Properties: no part
// outside the header file's folder is ever read (the scratch tree holds a
// secret beside that folder); a PDU, when made, starts with the message
// type and decodes back through the gateway's own MMS decoder without
// running past its end.
#include <cstdint>
#include <string>

#include "core/mms_decode.h"
#include "core/mms_encode.h"
#include "fuzz/fuzz_util.h"
#include "platform/base/osfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    std::string dir = ScratchFolder();
    osf::MakeDirs(dir + "IN/sub/");
    osf::WriteFileAtomic(dir + "IN/a.txt", "part");
    osf::WriteFileAtomic(dir + "IN/sub/b.jpg", "\xff\xd8\xff\xe0jpeg");
    osf::WriteFileAtomic(dir + "SECRET.INI", "secret-bytes");
    return dir;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  core::MMSEncodeResult r = core::EncodeMMSHeaderText(text, folder + "IN/0000ABCD.hdr");
  if (!r.error.empty()) {
    FUZZ_CHECK(r.pdu.empty());
    return 0;
  }
  FUZZ_CHECK(r.pdu.size() >= 2 && r.pdu[0] == 0x8C);
  std::string pdu(r.pdu.begin(), r.pdu.end());
  FUZZ_CHECK(pdu.find("secret-bytes") == std::string::npos || text.find("secret-bytes") != std::string::npos);
  core::DecodeMMSHeaders(r.pdu.data(), r.pdu.size());
  core::WalkMMSBodyParts(r.pdu.data(), r.pdu.size());
  return 0;
}
