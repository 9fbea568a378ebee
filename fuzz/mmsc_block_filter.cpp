// Fuzz target: the block list check. An input whose first octet is odd is
// a MMSBLOCK.TXT (read afresh); any other is an MMS PDU checked against a
// list of audio/amr and video/3gpp. On exact-size copies, so a read past
// the end is an AddressSanitizer finding.
#include <stdlib.h>

#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_content_filter.h"
#include "platform/base/osfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    setenv("VANTREL_HOME", ScratchFolder().c_str(), 1);
    return ScratchFolder();
  }();
  if (size && (data[0] & 1)) {
    FUZZ_CHECK(osf::WriteFileAtomic(home + "MMSBLOCK.TXT", std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
    mmsc::ResetMMSBlockListForTests();
    mmsc::IsBlockedContentType("audio/amr");
    mmsc::IsMMSContentTypeAllowed("image/png");
    return 0;
  }
  static bool listed = [] {
    osf::WriteFileAtomic(home + "MMSBLOCK.TXT", "audio/amr\nvideo/3gpp\n");
    mmsc::ResetMMSBlockListForTests();
    return true;
  }();
  (void)listed;
  std::string pdu(reinterpret_cast<const char*>(data), size);
  mmsc::CheckMMSBlockedContent(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size());
  return 0;
}
