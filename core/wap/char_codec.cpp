/*
 * Converts single characters between a code page and UTF-16 by running iconv over very small
 * buffers. Both public functions fetch a converter from a thread-local cache and hand it to
 * Convert, which succeeds only when the input is wholly consumed. Since each thread has its own
 * cache, the stateful converters need no lock.
 */
#include "core/wap/char_codec.h"

#include <iconv.h>

#include <string>
#include <vector>

#include "core/util/code_page.h"

namespace core {
namespace {

// Open converters of this thread, by code page and direction.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (Entry& e : entries_)
      if (e.cd != kNone) iconv_close(e.cd);
  }
  iconv_t Get(unsigned codePage, bool toUnicode) {
    for (Entry& e : entries_)
      if (e.codePage == codePage && e.toUnicode == toUnicode) return e.cd;
    std::string charset = CodePageCharset(codePage);
    iconv_t cd = toUnicode ? iconv_open("UTF-16LE", charset.c_str()) : iconv_open(charset.c_str(), "UTF-16LE");
    // A failed open is kept too, as kNone, so a code page that iconv does not know is tried once
    // per thread; Convert then answers false.
    entries_.push_back({codePage, toUnicode, cd});
    return cd;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  struct Entry {
    unsigned codePage;
    bool toUnicode;
    iconv_t cd;
  };
  std::vector<Entry> entries_;
};

thread_local ConverterCache converters;

bool Convert(iconv_t cd, const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Resets the shift state, which an earlier failed conversion may have left in the kept
  // converter.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(reinterpret_cast<const char*>(in));
  char* dst = reinterpret_cast<char*>(out);
  size_t srcLeft = inSize;
  size_t dstLeft = outSize;
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return false;
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  outSize -= dstLeft;
  return true;
}

}  // namespace

DecodedChar DecodeCodePageChar(unsigned codePage, const uint8_t* p, size_t avail) {
  iconv_t cd = converters.Get(codePage, true);
  for (size_t n = 1; n <= 2 && n <= avail; ++n) {
    uint8_t out[8];
    size_t outSize = sizeof out;
    // A lead octet alone fails as incomplete, and the loop tries again with two. Asking for 2
    // output octets refuses a surrogate pair, which ch cannot hold.
    if (Convert(cd, p, n, out, outSize) && outSize == 2)
      return {static_cast<uint16_t>(out[0] | (out[1] << 8)), n};
  }
  return {0, 0};
}

size_t EncodeCodePageChar(unsigned codePage, uint16_t ch, uint8_t* out) {
  iconv_t cd = converters.Get(codePage, false);
  uint8_t in[2] = {static_cast<uint8_t>(ch & 0xFF), static_cast<uint8_t>(ch >> 8)};
  size_t outSize = kMaxCodePageChar;
  if (!Convert(cd, in, 2, out, outSize) || outSize == 0) return 0;
  return outSize;
}

}  // namespace core
