// Fuzz target: the device profile readers, the Accept parser, the profile
// URL reader and the SMIL update. Properties: lists stop at their limit;
// sizes are both set or both 0; the URL is at most 250 characters and
// holds no control character; a SMIL update with a new name never grows
// the text by more than the names allow and removals only shrink it.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/adapt/content_adapt.h"
#include "mmsc/adapt/device_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> list;
  mmsc::ReadProfileAcceptList(text, "MmsCcppAccept", list, 50, "fuzz");
  FUZZ_CHECK(list.size() <= 50);
  for (const std::string& item : list) FUZZ_CHECK(!item.empty() && item.size() <= 2047);
  list.clear();
  mmsc::ParseAcceptHeaderToArray(text, list, 50);
  FUZZ_CHECK(list.size() <= 50);
  mmsc::ProfileSize s = mmsc::GetUAProfImageResolution(text, size % 2);
  FUZZ_CHECK((s.width == 0) == (s.height == 0));
  mmsc::ReadProfileNumber(text, "MmsMaxMessageSize");
  mmsc::ReadProfileColorCapable(text);
  std::string url = mmsc::GetUAProfURL(text);
  FUZZ_CHECK(url.size() <= 250);
  for (char c : url) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
  std::string smil = text;
  size_t before = smil.size();
  mmsc::UpdateSMIL(smil, {{"a.png", "att12.jpg"}, {"cid:a.png", "att12.jpg"}});
  FUZZ_CHECK(smil.size() <= before + before / 5 * 4 + 4);
  smil = text;
  mmsc::UpdateSMIL(smil, {{"b", ""}, {"cid:b", ""}});
  FUZZ_CHECK(smil.size() <= before);
  return 0;
}
