// Fuzz target: the first-block edit of a stored message sent in an older
// MMS version. Properties: the block only shrinks, by what is reported
// removed; nothing is read or written outside it; version 0 changes
// nothing; a second edit removes nothing more.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/web/version_strip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t versions[] = {0x00, 0x90, 0x91, 0x92, 0x93};
  uint8_t version = versions[data[0] % 5];
  std::vector<uint8_t> block(data + 1, data + size);  // exact size, so over-reads are found
  size_t length = block.size();
  uint64_t fileSize = (data[0] & 0x80) ? length + 100 : length;
  size_t removed = mmsc::EditFirstBlock(block.data(), length, fileSize, version);
  FUZZ_CHECK(length + removed == block.size());
  if (version == 0) FUZZ_CHECK(removed == 0 && (size == 1 || std::memcmp(block.data(), data + 1, size - 1) == 0));
  size_t again = length;
  FUZZ_CHECK(mmsc::EditFirstBlock(block.data(), again, fileSize - removed, version) == 0);
  return 0;
}
