// Fuzz target: the 2-way command value splitter and the program command
// line splitter. A value gives at most four fields, none holding a TAB,
// each within its size; splitting the arguments re-quoted gives them back
// unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "gateway/inbound/twoway_command.h"

namespace {

std::string Quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  gw::CommandFields f = gw::SplitCommandFields(text);
  FUZZ_CHECK(f.keyword.find('\t') == std::string::npos);
  FUZZ_CHECK(f.command.find('\t') == std::string::npos);
  FUZZ_CHECK(f.recipients.find('\t') == std::string::npos);
  FUZZ_CHECK(f.keyword.size() <= 249 && f.command.size() <= 2047 && f.recipients.size() <= 1023);

  std::vector<std::string> argv = core::SplitCommandLine(text);
  std::string rejoined;
  for (const std::string& a : argv) {
    rejoined += (rejoined.empty() ? "" : " ") + Quote(a);
  }
  FUZZ_CHECK(core::SplitCommandLine(rejoined) == argv);
  return 0;
}
