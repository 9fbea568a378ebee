// Fuzz target: what the MMS PDU route reads from a request: the target
// (path kind, credentials, options), the EAIF header lists and the
// transaction id. Properties: every part stays within its bound; the
// options hold no NUL; each list item is at most 500 characters after its
// prefix; the copied transaction id is a whole NUL-ended field.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/web/mm1_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  mmsc::MMSRequestTarget t = mmsc::ParseMMSRequestTarget(text.data(), size);
  FUZZ_CHECK(t.user.size() <= 500 && t.password.size() <= 101);
  size_t bytes = 1;
  for (const std::string& o : t.options) {
    FUZZ_CHECK(!o.empty() && o.find('\0') == std::string::npos);
    bytes += o.size() + 1;
  }
  FUZZ_CHECK(bytes <= mmsc::kMMSOptionBytes);
  std::vector<std::string> list;
  size_t added = mmsc::ParseHeaderValueToArray(text.data(), size, "X-Nokia-MMSC-To:", "BCC: ", list, 1000);
  FUZZ_CHECK(added == list.size() && list.size() <= 1000);
  for (const std::string& item : list) FUZZ_CHECK(item.size() > 5 && item.size() <= 505);
  std::vector<uint8_t> tid = mmsc::TransactionIdField(data, size);
  FUZZ_CHECK(tid.size() >= 2 && tid.size() <= mmsc::kMMSTransactionIdMax && tid[0] == 0x98 && tid.back() == 0);
  uint8_t v = mmsc::TargetMMSVersion(data, size, 0x91);
  FUZZ_CHECK(v >= 0x90 && v <= 0x93);
  return 0;
}
