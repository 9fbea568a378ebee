// Fuzz target: the WAP push step's readers of a received push: the push
// headers and content type, the MMS PDU after them, and the Message-ID
// replacement of a report. On an exact-size copy. Properties: a PDU found
// is the tail of the push; a replaced PDU stays within its bound.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "gateway/inbound/mms_push.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> push(data, data + size);
  gw::MMSPushPdu found = gw::ParseWAPPushForMMS(push);
  if (!found.pdu.empty()) {
    FUZZ_CHECK(found.pdu.size() < push.size());
    FUZZ_CHECK(std::equal(found.pdu.begin(), found.pdu.end(), push.end() - static_cast<long>(found.pdu.size())));
  } else {
    FUZZ_CHECK(!found.reason.empty());
  }
  std::vector<uint8_t> pdu(data, data + size);
  size_t bound = size + 8;
  if (gw::ReplaceMMSMessageId(pdu, "local-id-1", bound)) FUZZ_CHECK(pdu.size() <= bound);
  return 0;
}
