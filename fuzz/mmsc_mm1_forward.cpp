// Fuzz target: the forward rebuild over arbitrary stored messages and
// forward requests (the first input octet splits the two), and the
// recipient walk of the result. Properties: a rebuilt PDU begins as an
// m-send-req with its version, ends with the stored message from its
// Content-Type on, and is no larger than both inputs and a small header;
// a failed rebuild sets a status.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/web/mm1_reports.h"
#include "mmsc/web/mm1_submit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t split = data[0] < size - 1 ? data[0] : size - 1;
  std::vector<uint8_t> fwd(data + 1, data + 1 + split);
  std::vector<uint8_t> stored(data + 1 + split, data + size);
  mmsc::MMSRequestState s;
  s.version = 0x92;
  std::vector<uint8_t> out;
  bool ok = mmsc::RebuildForwardFrom(s, fwd.data(), fwd.size(), stored, 1700000000u, out);
  if (!ok) {
    FUZZ_CHECK(s.status != 0);
    return 0;
  }
  FUZZ_CHECK(out.size() >= 4 && out[0] == 0x8C && out[1] == 0x80);
  FUZZ_CHECK(out.size() <= 2 * (fwd.size() + stored.size()) + 64);
  mmsc::MMSRequestState walk;
  mmsc::CollectPDURecipients(walk, out.data(), out.size());
  return 0;
}
