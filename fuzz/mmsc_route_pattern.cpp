// Fuzz target: the outbound routing patterns. The input is "pattern\ntext".
// A pattern without '*' and '?' matches exactly its own text; a match of
// the text against itself always holds; every call ends.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/routing/route_patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.c_str();
  size_t nl = input.find('\n');
  std::string pattern = input.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : input.substr(nl + 1);
  bool match = mmsc::CheckPatternMatch(pattern.c_str(), text.c_str());
  if (pattern.find_first_of("*?") == std::string::npos) FUZZ_CHECK(match == (pattern == text));
  if (text.find_first_of("*?") == std::string::npos) FUZZ_CHECK(mmsc::CheckPatternMatch(text.c_str(), text.c_str()));
  if (!text.empty()) FUZZ_CHECK(mmsc::CheckPatternMatch("*", text.c_str()));
  return 0;
}
