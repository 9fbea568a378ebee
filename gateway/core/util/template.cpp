// template: @@Name@@ placeholder substitution (see template.h).
#include "gateway/core/util/template.h"

#include <cstring>
#include <string>

#include "gateway/core/util/strutil.h"
#include "gateway/core/util/text_escape.h"

namespace gw {
namespace {

struct Match {
  size_t start = 0;   // offset of the placeholder
  size_t length = 0;  // characters replaced (placeholder and suffix)
  std::string value;  // what goes in their place
};

// Replaces, from the start of text, each match that find gives (find
// returns false when there is none at or after from).
template <typename Find>
void ReplaceAll(char* text, size_t size, Find find) {
  if (!text || size == 0) return;
  size_t from = 0;
  for (;;) {
    size_t len = std::strlen(text);
    if (from > len) return;
    Match m;
    if (!find(text, from, m)) return;
    std::string result(text, m.start);
    result += m.value;
    size_t resume = result.size();
    result.append(text + m.start + m.length);
    if (result.size() > size - 1) result.resize(size - 1);
    std::memcpy(text, result.data(), result.size());
    text[result.size()] = '\0';
    if (resume >= result.size()) return;
    from = resume;
  }
}

bool FindNoCase(const char* text, size_t from, const char* placeholder, Match& m) {
  if (!placeholder || !*placeholder) return false;
  const char* at = FindStringNoCase(text + from, placeholder);
  if (!at) return false;
  m.start = static_cast<size_t>(at - text);
  m.length = std::strlen(placeholder);
  return true;
}

}  // namespace

void ReplaceText(char* text, const char* placeholder, const char* replacement, size_t size) {
  std::string value = replacement ? replacement : "";
  ReplaceAll(text, size, [&](const char* t, size_t from, Match& m) {
    if (!FindNoCase(t, from, placeholder, m)) return false;
    m.value = value;
    return true;
  });
}

void ReplaceTextURLEncoded(char* text, const char* placeholder, const char* replacement, size_t size) {
  ReplaceText(text, placeholder, UrlEncode(replacement ? replacement : "").c_str(), size);
}

void ReplaceTextHTMLEscaped(char* text, const char* placeholder, const char* replacement, size_t size) {
  if (!placeholder || !*placeholder) return;
  const std::string forms[3] = {placeholder, ToLowerText(placeholder), ToUpperText(placeholder)};
  const std::string raw = replacement ? replacement : "";
  ReplaceAll(text, size, [&](const char* t, size_t from, Match& m) {
    // The earliest of the three forms, so that every occurrence is replaced
    // whatever mix of forms the template uses.
    const char* at = nullptr;
    for (const std::string& form : forms) {
      const char* p = std::strstr(t + from, form.c_str());
      if (p && (!at || p < at)) at = p;
    }
    if (!at) return false;
    m.start = static_cast<size_t>(at - t);
    const char* p = at + forms[0].size();
    size_t width = 0;
    bool right = false;
    if (*p == ':') {
      ++p;
      if (p[0] == '-' && p[1] >= '0' && p[1] <= '9') {
        right = true;
        ++p;
      }
      for (; *p >= '0' && *p <= '9'; ++p)
        if (width <= size) width = width * 10 + static_cast<size_t>(*p - '0');
    }
    m.length = static_cast<size_t>(p - at);
    if (width > size) width = size;  // nothing wider can survive the cut
    std::string value = width && raw.size() > width ? raw.substr(0, width) : raw;
    std::string pad(width > value.size() ? width - value.size() : 0, ' ');
    m.value = right ? pad + HtmlEscape(value) : HtmlEscape(value) + pad;
    return true;
  });
}

}  // namespace gw
