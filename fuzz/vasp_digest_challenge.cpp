// Fuzz target: the digest challenge parser and what a stored challenge
// gives. A parameter found is at most size - 1 characters; a challenge
// that is stored never puts a quote, backslash or control character into
// the header line built from it, and the line is one line ending in CR LF.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/vasp_digest.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace {

void Setup() {
  static const bool done = [] {
    const std::string& home = ScratchFolder();
    setenv("VANTREL_HOME", home.c_str(), 1);
    MMSCIniSetFilename((home + "MMSC.INI").c_str());
    SMSIniSetFilename((home + "KORVEL.INI").c_str());
    std::system(("mkdir -p " + home + "VASPOUT/r").c_str());
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"realm", "nonce", "qop", "opaque", "cnonce"}) {
    size_t limit = 1 + size % 300;
    auto value = mmsc::GetAuthParameter(text, name, limit);
    if (value) FUZZ_CHECK(value->size() < limit);
  }
  bool stored = mmsc::SaveDigestChallenge("r", size & 1, text);
  std::string line = mmsc::BuildHTTPAuthorizationHeader("r", "u", "p", "mm7");
  FUZZ_CHECK(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
  FUZZ_CHECK(line.find_first_of("\r\n") == line.size() - 2);
  if (!stored) FUZZ_CHECK(line == "Authorization: Basic dTpw\r\n");
  if (stored) {
    size_t quotes = 0;
    for (char c : line) quotes += c == '"';
    FUZZ_CHECK(quotes % 2 == 0);
    FUZZ_CHECK(line.find('\\') == std::string::npos);
  }
  return 0;
}
