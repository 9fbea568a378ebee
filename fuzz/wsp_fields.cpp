// Fuzz target: the WSP integer readers and the MMS header field walkers.
// Every reader works on an exact-size copy, so a read past the end is an
// AddressSanitizer finding; results must stay inside the data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_util.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const uint8_t* begin = copy.get();
  const uint8_t* end = begin + size;

  for (auto decode : {core::DecodeWSPLongInteger, core::DecodeWSPIntegerValue, core::DecodeWSPUintvar}) {
    const uint8_t* p = begin;
    while (p < end) {
      const uint8_t* before = p;
      if (!decode(p, end)) {
        FUZZ_CHECK(p == before);
        ++p;
      } else {
        FUZZ_CHECK(p > before && p <= end);
      }
    }
  }
  for (const uint8_t* p = begin; p < end;) {
    const uint8_t* next = core::SkipWSPValue(p, end);
    FUZZ_CHECK(next > p && next <= end);
    p = next;
  }
  for (uint8_t code : {0x84, 0x89, 0x96, 0x8C}) {
    auto field = core::FindMMSHeaderField(begin, size, code, 64);
    if (field) {
      FUZZ_CHECK(!field->empty() && field->size() <= 64 && (*field)[0] == code);
      FUZZ_CHECK(std::search(begin, end, field->begin(), field->end()) != end);
    }
  }
  return 0;
}
