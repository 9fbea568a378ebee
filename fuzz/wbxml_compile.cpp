// Fuzz target: the SI, SL and CO compilers over any document. The first
// octet picks the compiler and the two flags; the rest is the document.
// The output must be well formed and balanced, and compiling into one
// octet less room than it needs must give 0 without writing past it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/wap/wbxml_compilers.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/wbxml_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The push settings are read from a KORVEL.INI of our own (none: defaults).
  static const bool home = setenv("VANTREL_HOME", ScratchFolder().c_str(), 1) == 0;
  FUZZ_CHECK(home);
  if (size == 0) return 0;
  static const core::WBXMLCompiler compilers[] = {core::PushSICompile, core::PushSLCompile, core::PushCOCompile};
  core::WBXMLCompiler compile = compilers[data[0] % 3];
  bool inputUTF8 = data[0] & 0x10;
  bool writeUTF8 = data[0] & 0x20;
  std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);

  CompileAndCheck(compile, doc, inputUTF8, writeUTF8);
  return 0;
}
