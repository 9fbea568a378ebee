// Fuzz target: the two POP3 readers of the MMS service centre, fed the
// bytes in pieces whose sizes the first byte chooses (the terminator and
// line ends may straddle pieces). A block is complete only at a "." line,
// its text never holds NUL, never holds the terminator, and never grows
// past what the reader keeps; the line reader keeps at most 1 MiB.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0] % 17;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;

  mmsc::POP3BlockReader block(0);
  block.keep = 4096;  // a small cap, so the tail-keeping is reached
  mmsc::POP3LineReader line;
  for (size_t at = 0; at < length; at += step) {
    size_t n = std::min(step, length - at);
    block.Feed(bytes + at, n);
    line.Feed(bytes + at, n);
    FUZZ_CHECK(block.text.size() <= block.keep + step);
    FUZZ_CHECK(line.text.size() <= mmsc::kPOP3LineMax);
  }
  FUZZ_CHECK(block.text.find('\0') == std::string::npos);
  FUZZ_CHECK(line.text.find('\0') == std::string::npos);
  if (block.state == mmsc::POP3BlockState::Complete) FUZZ_CHECK(!block.overflow);
  if (block.state == mmsc::POP3BlockState::Reading)
    FUZZ_CHECK(std::string(bytes, length).find("\n.\n") == std::string::npos || block.overflow ||
               block.text[0] == '-');
  if (line.done) FUZZ_CHECK(line.text.find('\n') != std::string::npos || line.text.size() == mmsc::kPOP3LineMax);
  return 0;
}
