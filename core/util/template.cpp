// template: @@Name@@ placeholder substitution (see template.h).
#include "core/util/template.h"

#include <cstring>
#include <string>

#include "core/util/strutil.h"
#include "core/util/text_escape.h"

namespace core {
namespace {

// Fills placeholders in a fixed-size buffer. ReplaceAllMatches owns the loop and all writes to the
// buffer, while each kind of replacement passes it a finder that reports where the next match
// starts, how long it is and what goes there. Plain and URL-encoded filling find their match here;
// HTML filling looks for three prepared forms and also reads a width suffix. Matches are reported
// as offsets from the start of text, not from the search position.
bool FindNoCase(const char* text, size_t from, const char* placeholder, TemplateMatch& m) {
  if (!placeholder || !*placeholder) return false;
  const char* at = FindStringNoCase(text + from, placeholder);
  if (!at) return false;
  m.start = static_cast<size_t>(at - text);
  m.length = std::strlen(placeholder);
  return true;
}

}  // namespace

void ReplaceAllMatches(char* text, size_t size, const TemplateFinder& find) {
  if (!text || size == 0) return;
  size_t from = 0;
  for (;;) {
    size_t len = std::strlen(text);
    if (from > len) return;
    TemplateMatch m;
    if (!find(text, from, m)) return;
    std::string result(text, m.start);
    result += m.value;
    // Taken before the tail is added, so it marks the end of the inserted value.
    size_t resume = result.size();
    result.append(text + m.start + m.length);
    // With size 8, "a@@X@@b" and the value "123456", the result is cut to "a123456"; resume is
    // then 7, the new length, and the loop ends.
    if (result.size() > size - 1) result.resize(size - 1);
    std::memcpy(text, result.data(), result.size());
    text[result.size()] = '\0';
    if (resume >= result.size()) return;
    from = resume;
  }
}

PlaceholderForms MakePlaceholderForms(const char* placeholder) {
  std::string exact = placeholder ? placeholder : "";
  return PlaceholderForms{{exact, ToLowerText(exact), ToUpperText(exact)}};
}

// The earliest of the three forms, so that every occurrence is replaced
// whatever mix of forms the template uses.
const char* FindPlaceholderForms(const char* text, const PlaceholderForms& forms) {
  const char* at = nullptr;
  // strstr finds an empty string everywhere, so an empty placeholder would match without end.
  if (forms.forms[0].empty()) return nullptr;
  for (const std::string& form : forms.forms) {
    const char* p = std::strstr(text, form.c_str());
    if (p && (!at || p < at)) at = p;
  }
  return at;
}

void ReplaceText(char* text, const char* placeholder, const char* replacement, size_t size) {
  // Copied before the loop writes to text, so replacement may point into that buffer.
  std::string value = replacement ? replacement : "";
  ReplaceAllMatches(text, size, [&](const char* t, size_t from, TemplateMatch& m) {
    if (!FindNoCase(t, from, placeholder, m)) return false;
    m.value = value;
    return true;
  });
}

void ReplaceTextURLEncoded(char* text, const char* placeholder, const char* replacement, size_t size) {
  // The encoded temporary lives until the whole call has returned, which keeps its c_str() valid.
  ReplaceText(text, placeholder, UrlEncode(replacement ? replacement : "").c_str(), size);
}

PlaceholderWidth ReadPlaceholderWidth(const char*& p, size_t size, bool bareDash) {
  PlaceholderWidth w;
  if (*p != ':') return w;
  ++p;
  // Without bareDash the dash of ":-abc" is not part of the width and stays in the text.
  if (p[0] == '-' && (bareDash || (p[1] >= '0' && p[1] <= '9'))) {
    w.right = true;
    ++p;
  }
  // Digits past the limit are still consumed but no longer added, so the number cannot overflow:
  // with size 100, ":12345" stops at 123 and becomes 100.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (w.width <= size) w.width = w.width * 10 + static_cast<size_t>(*p - '0');
  if (w.width > size) w.width = size;  // nothing wider can survive the cut
  return w;
}

void ReplaceTextHTMLEscaped(char* text, const char* placeholder, const char* replacement, size_t size) {
  if (!placeholder || !*placeholder) return;
  ReplaceTextsHTMLEscaped(text, {{placeholder, replacement ? replacement : ""}}, size);
}

void ReplaceTextsHTMLEscaped(char* text, const std::vector<std::pair<std::string, std::string>>& fills, size_t size) {
  std::vector<PlaceholderForms> forms;
  // Empty placeholders get an entry too, so that forms[i] belongs to fills[i].
  for (const auto& f : fills) forms.push_back(MakePlaceholderForms(f.first.c_str()));
  ReplaceAllMatches(text, size, [&](const char* t, size_t from, TemplateMatch& m) {
    const char* at = nullptr;
    size_t which = 0;
    for (size_t i = 0; i < fills.size(); ++i) {
      if (fills[i].first.empty()) continue;
      const char* found = FindPlaceholderForms(t + from, forms[i]);
      // On a tie the earlier pair wins, so a placeholder that begins another one must come after
      // it in fills.
      if (found && (!at || found < at)) {
        at = found;
        which = i;
      }
    }
    if (!at) return false;
    m.start = static_cast<size_t>(at - t);
    // The three forms are equally long, so the exact one's size fits whichever was found.
    const char* p = at + forms[which].forms[0].size();
    const PlaceholderWidth w = ReadPlaceholderWidth(p, size, false);
    const size_t width = w.width;
    const bool right = w.right;
    m.length = static_cast<size_t>(p - at);
    const std::string& raw = fills[which].second;
    // Width counts bytes of the raw value, before escaping: "a&b" with ":5" gets two blanks
    // however long its escaped form is. Cutting first also keeps an escape from being split here.
    std::string value = width && raw.size() > width ? raw.substr(0, width) : raw;
    std::string pad(width > value.size() ? width - value.size() : 0, ' ');
    m.value = right ? pad + HtmlEscape(value) : HtmlEscape(value) + pad;
    return true;
  });
}

}  // namespace core
