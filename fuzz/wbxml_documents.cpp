// Fuzz target: the settings, OMA and SyncML compilers over any document.
// The first octet picks the compiler (OTA, SyncSettings, WV, push-to-talk,
// DRM rights, ROAP, EMN, OMA provisioning, SyncML); the second the two
// flags, one of eight data folders whose KORVEL.INI holds a combination of
// UseOMAProvCont12, DisableOMACodePageSwitch and OTAUseWBXMLStringTable,
// and the literals option (WBXMLOptions). The rest is the
// document. The output must be well formed and balanced, and compiling
// into one octet less room than it needs must give 0 without writing past
// it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/wap/wbxml_compilers.h"
#include "core/wap/wbxml_tags.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/wbxml_check.h"

namespace {

const std::vector<std::string>& Homes() {
  static const std::vector<std::string> homes = [] {
    std::vector<std::string> all;
    for (int i = 0; i < 8; ++i) {
      std::string home = ScratchFolder() + "home" + std::to_string(i) + "/";
      std::string ini = std::string("[KORVEL]\nUseOMAProvCont12=") + (i & 1 ? "Yes" : "No") +
                        "\nDisableOMACodePageSwitch=" + (i & 2 ? "Yes" : "No") +
                        "\nOTAUseWBXMLStringTable=" + (i & 4 ? "No" : "Yes") + "\n";
      std::string cmd = "mkdir -p " + home;
      FUZZ_CHECK(std::system(cmd.c_str()) == 0);
      FILE* f = std::fopen((home + "KORVEL.INI").c_str(), "w");
      FUZZ_CHECK(f != nullptr);
      std::fputs(ini.c_str(), f);
      std::fclose(f);
      all.push_back(home);
    }
    return all;
  }();
  return homes;
}

void SetLiteralsOff(bool off) {
  core::WBXMLOptions options;
  options.provisioningLiteralsOff = off;
  core::SetWBXMLOptions(options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const core::WBXMLCompiler compilers[] = {core::OTACompile,      core::OTASyncMLCompile, core::OTAWVCompile,
                                                  core::NokiaPoCCompile, core::OMADRMCompile,    core::OMAROAPCompile,
                                                  core::OMAEMNCompile,   core::OTAOMACompile,    core::SyncMLCompile};
  constexpr size_t kCount = sizeof compilers / sizeof compilers[0];
  size_t pick = data[0] % kCount;
  core::WBXMLCompiler compile = compilers[pick];
  uint8_t flags = data[1];
  bool inputUTF8 = flags & 0x01;
  bool writeUTF8 = flags & 0x02;
  FUZZ_CHECK(setenv("VANTREL_HOME", Homes()[(flags >> 2) & 7].c_str(), 1) == 0);
  SetLiteralsOff(flags & 0x20);
  std::string doc(reinterpret_cast<const char*>(data + 2), size - 2);

  CompileAndCheck(compile, doc, inputUTF8, writeUTF8, {.severalRoots = compile == core::NokiaPoCCompile});
  return 0;
}
