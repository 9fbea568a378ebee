// Fuzz target: the DRM message builder with request-supplied options. The
// first octets pick the permissions, the flags and the count; the rest is
// split at NUL octets into the file name, start, end, interval and the
// content. A packaged message must start and end with its boundary lines
// and carry the content unchanged; compiled rights must be well-formed
// WBXML whose permission elements are exactly the ones granted, whatever
// the texts hold.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "fuzz/wbxml_check.h"
#include "gateway/web/drm_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  gw::DRMOptions o;
  uint8_t bits = data[0];
  o.includeRights = bits & 0x01;
  o.rightsAsXML = bits & 0x02;
  o.play = bits & 0x04;
  o.display = bits & 0x08;
  o.execute = bits & 0x10;
  o.print = bits & 0x20;
  o.forwardLock = !o.includeRights;
  o.count = static_cast<uint32_t>(data[1]) * 257u * (bits & 0x40 ? 65537u : 1u);
  uint32_t number = static_cast<uint32_t>(data[2]) * 0x01010101u;
  const uint8_t* p = data + 3;
  const uint8_t* end = data + size;
  std::string name = NextFuzzField(p, end);
  o.start = NextFuzzField(p, end);
  o.end = NextFuzzField(p, end);
  o.interval = NextFuzzField(p, end);
  std::string content(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));

  std::optional<std::string> dm = gw::BuildDRMMessage(name, "image/gif", content, number, o);
  FUZZ_CHECK(dm.has_value());
  char boundary[40];
  std::snprintf(boundary, sizeof boundary, "--drm-boundary-%08X", number);
  FUZZ_CHECK(dm->rfind(std::string(boundary) + "\r\n", 0) == 0);
  std::string tail = "\r\n\r\n" + content + "\r\n" + boundary + "--\r\n";
  FUZZ_CHECK(dm->size() >= tail.size() && dm->compare(dm->size() - tail.size(), tail.size(), tail) == 0);
  if (!o.includeRights || o.rightsAsXML) return 0;

  size_t at = dm->find("\r\n\r\n") + 4;
  size_t stop = dm->find(std::string("\r\n") + boundary + "\r\n", at);
  FUZZ_CHECK(stop != std::string::npos);
  std::vector<uint8_t> elements;
  CheckWellFormedWBXML(reinterpret_cast<const uint8_t*>(dm->data()) + at, stop - at, {.elements = &elements});
  // Permission element tokens: play 0x0E, display 0x0F, execute 0x10, print 0x11.
  std::vector<uint8_t> granted;
  for (uint8_t e : elements)
    if (e >= 0x0E && e <= 0x11) granted.push_back(e);
  std::vector<uint8_t> expected;
  if (o.play) expected.push_back(0x0E);
  if (o.display) expected.push_back(0x0F);
  if (o.execute) expected.push_back(0x10);
  if (o.print) expected.push_back(0x11);
  FUZZ_CHECK(granted == expected);
  return 0;
}
