// extra_params: see extra_params.h.
#include "gateway/delivery/extra_params.h"

#include "core/util/strutil.h"

namespace gw {

using namespace core;

namespace {

// Parses and builds "Key=Value" texts. GetExtraParameter walks the views ParseExtraParams returns
// and copies out the first match, so the text must outlive the views. ExtraParamValue and
// AppendExtraParam serve the writing side: one strips a value, the other joins finished items.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<ExtraParam> ParseExtraParams(std::string_view text) {
  std::vector<ExtraParam> items;
  size_t at = 0;
  // When the last item ends at text.size(), at becomes size + 1 and the loop stops; an empty text
  // yields one item without '=', which is dropped.
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(at, end - at);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      size_t k = 0;
      while (k < eq && IsBlank(item[k])) ++k;
      size_t v = eq + 1;
      while (v < item.size() && IsBlank(item[v])) ++v;
      if (k < eq) items.push_back({item.substr(k, eq - k), item.substr(v)});
    }
    at = end + 1;
  }
  return items;
}

std::string GetExtraParameter(const char* extras, const char* key, size_t maxChars) {
  if (!extras || !*extras || !key) return "";
  std::string_view name(key);
  if (!name.empty() && name.back() == '=') name.remove_suffix(1);
  for (const ExtraParam& item : ParseExtraParams(extras)) {
    if (!EqualNoCase(item.key, name)) continue;
    return std::string(item.value.substr(0, Utf8CutLength(item.value, maxChars)));
  }
  return "";
}

std::string ExtraParamValue(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p)
    if (*p != ';' && static_cast<unsigned char>(*p) >= 0x20) out += *p;
  return out;
}

void AppendExtraParam(std::string& text, const std::string& item, size_t maxChars) {
  // The 2 is the "; " separator: with maxChars 9, "a=1" still accepts "b=22", since 3 + 2 + 4 = 9.
  size_t extra = (text.empty() ? 0 : 2) + item.size();
  if (text.size() + extra > maxChars) return;
  if (!text.empty()) text += "; ";
  text += item;
}

}  // namespace gw
