// Fuzz target: the reader of ImageMagick identify's "%wx%h" output, which
// decides whether a handset's picture is resized. Properties: width and
// height are both 0 or both set, each below ten million; the answer does
// not depend on what follows the height.
#include <string>

#include "core/media_convert.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  core::ImageSize s = core::ParseImageSize(text);
  FUZZ_CHECK((s.width == 0) == (s.height == 0));
  FUZZ_CHECK(s.width < 10000000 && s.height < 10000000);
  core::ImageSize again = core::ParseImageSize(text + "\n640x480");
  FUZZ_CHECK(again.width == s.width && again.height == s.height);
  return 0;
}
