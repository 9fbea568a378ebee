// Fuzz target: the To, Cc and Bcc addresses read out of a binary MMS
// header. Never a read past the end (the input is copied to a buffer of
// its exact size), every entry has its prefix, no "/TYPE=" suffix and at
// most 500 bytes, and bytes after a Content-Type field change nothing.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/vasp_route_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  std::vector<std::string> got = mmsc::CollectMMSHeaderRecipients(exact.data(), exact.data() + exact.size());
  for (const std::string& entry : got) {
    FUZZ_CHECK(entry.rfind("TO:", 0) == 0 || entry.rfind("CC:", 0) == 0 || entry.rfind("BCC:", 0) == 0);
    FUZZ_CHECK(entry.size() <= 500);
    std::string upper;
    for (char c : entry) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    FUZZ_CHECK(upper.find("/TYPE=") == std::string::npos);
    FUZZ_CHECK(entry.find('\0') == std::string::npos);
  }
  // After a Content-Type field nothing is read.
  std::vector<uint8_t> behind = {0x84, 0x83};
  behind.insert(behind.end(), exact.begin(), exact.end());
  FUZZ_CHECK(mmsc::CollectMMSHeaderRecipients(behind.data(), behind.data() + behind.size()).empty());
  return 0;
}
