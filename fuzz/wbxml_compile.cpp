// Fuzz target: the SI, SL and CO compilers over any document. The first
// octet picks the compiler and the two flags; the rest is the document.
// The output must be well formed and balanced, and compiling into one
// octet less room than it needs must give 0 without writing past it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "fuzz/wbxml_check.h"
#include "gateway/wap/wbxml_compilers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The push settings are read from a KORVEL.INI of our own (none: defaults).
  static const bool home = setenv("VANTREL_HOME", ScratchFolder().c_str(), 1) == 0;
  FUZZ_CHECK(home);
  if (size == 0) return 0;
  static const gw::WBXMLCompiler compilers[] = {gw::PushSICompile, gw::PushSLCompile, gw::PushCOCompile};
  gw::WBXMLCompiler compile = compilers[data[0] % 3];
  bool inputUTF8 = data[0] & 0x10;
  bool writeUTF8 = data[0] & 0x20;
  std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<uint8_t> buffer(doc.size() * 3 + 64);
  gw::WBXMLOutput out(buffer.data(), buffer.size());
  size_t n = compile(doc.c_str(), out, inputUTF8, writeUTF8);
  FUZZ_CHECK(n == out.length && n <= buffer.size());
  if (n == 0) return 0;
  CheckWellFormedWBXML(buffer.data(), n);

  const uint8_t guard = 0xA5;
  std::vector<uint8_t> tight(n - 1 + 16, guard);
  gw::WBXMLOutput small(tight.data(), n - 1);
  FUZZ_CHECK(compile(doc.c_str(), small, inputUTF8, writeUTF8) == 0);
  for (size_t i = n - 1; i < tight.size(); ++i) FUZZ_CHECK(tight[i] == guard);
  return 0;
}
