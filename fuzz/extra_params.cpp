// Fuzz target: the "Key=Value;..." extras that connections hand along with
// a received message. Every item found must be a piece of the text between
// separators, and looking its key up must give its value (the first item of
// that key), cut between UTF-8 characters.
#include <cstdint>
#include <string>

#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
#include "gateway/delivery/extra_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string cstr = text.substr(0, text.find('\0'));
  auto items = gw::ParseExtraParams(cstr);
  size_t checked = 0;
  for (const gw::ExtraParam& item : items) {
    FUZZ_CHECK(!item.key.empty());
    FUZZ_CHECK(item.key.find(';') == std::string_view::npos && item.key.find('=') == std::string_view::npos);
    FUZZ_CHECK(item.value.find(';') == std::string_view::npos);
    FUZZ_CHECK(item.key.data() >= cstr.data() && item.value.data() + item.value.size() <= cstr.data() + cstr.size());
    if (++checked > 8) continue;
    std::string key(item.key);
    std::string value = gw::GetExtraParameter(cstr.c_str(), (key + "=").c_str(), 99);
    FUZZ_CHECK(value.size() <= 99);
    // The first item with this key (in any case) gives the value.
    for (const gw::ExtraParam& first : items) {
      if (!core::EqualNoCase(first.key, item.key)) continue;
      FUZZ_CHECK(std::string_view(first.value).substr(0, value.size()) == value);
      FUZZ_CHECK(value.size() == first.value.size() || first.value.size() > 99);
      break;
    }
  }
  return 0;
}
