// Fuzz target: the segment file name parser and the sender part of a
// segment name. A parsed name has a count of 1 to 255 and a non-zero
// number, and naming its fields again parses back to the same; a sender
// part holds no '-', '/', '\', "..", control characters or leading '.'.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/inbound/sar_recombine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  gw::SARName n;
  if (gw::ParseSARName(text, n)) {
    FUZZ_CHECK(n.count >= 1 && n.count <= 255 && n.number >= 1);
    FUZZ_CHECK(n.sender.find('-') == std::string::npos);
    gw::SARName again;
    FUZZ_CHECK(gw::ParseSARName(gw::SARFileName(n.sender, n.reference, n.count, n.number), again));
    FUZZ_CHECK(again.sender == n.sender && again.reference == n.reference && again.count == n.count &&
               again.number == n.number);
  }
  std::string part = gw::SARSenderPart(std::string(text.c_str()).c_str());
  for (char c : part) FUZZ_CHECK(c != '-' && c != '/' && c != '\\' && static_cast<unsigned char>(c) >= ' ');
  FUZZ_CHECK(part.find("..") == std::string::npos);
  FUZZ_CHECK(part.empty() || part[0] != '.');
  gw::SARName fromPart;
  FUZZ_CHECK(gw::ParseSARName(gw::SARFileName(part, 0x10000, 20, 3), fromPart) && fromPart.sender == part &&
             fromPart.reference == 0x10000);
  return 0;
}
