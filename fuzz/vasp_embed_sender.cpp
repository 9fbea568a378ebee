// Fuzz target: the sender written into a subject. The result is at most
// 40 bytes, starts with "(FM:", holds no control character in the
// sender's tag, and stays valid UTF-8 when both inputs were.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/vasp_route_message.h"
#include "platform/quillet/quillet.h"

namespace {

void Setup() {
  static const bool done = [] {
    const std::string& home = ScratchFolder();
    setenv("VANTREL_HOME", home.c_str(), 1);
    MMSCIniSetFilename((home + "MMSC.INI").c_str());
    SMSIniSetFilename((home + "KORVEL.INI").c_str());
    return true;
  }();
  (void)done;
}

bool ValidUTF8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size < 1) return 0;
  size_t split = data[0] % (size);
  std::string sender(reinterpret_cast<const char*>(data + 1), split > 0 ? split - 1 : 0);
  std::string subject(reinterpret_cast<const char*>(data + (split > 0 ? split : 1)), size - (split > 0 ? split : 1));
  std::string once = mmsc::EmbedSenderAddress(sender, subject);
  FUZZ_CHECK(once.size() <= 40);
  FUZZ_CHECK(once.rfind("(FM:", 0) == 0);
  size_t close = once.find(')');
  FUZZ_CHECK(close != std::string::npos);
  for (size_t i = 0; i < close; ++i) FUZZ_CHECK(static_cast<unsigned char>(once[i]) >= ' ' && once[i] != 0x7F);
  if (ValidUTF8(sender) && ValidUTF8(subject)) FUZZ_CHECK(ValidUTF8(once));
  return 0;
}
