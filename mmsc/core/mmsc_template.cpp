// mmsc_template: see mmsc_template.h.
#include "mmsc/core/mmsc_template.h"

#include <cstring>
#include <string>

#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/util/text_escape.h"
#include "mmsc/core/mmsc_text_convert.h"

namespace mmsc {
namespace {

// Fills placeholders in a caller's fixed buffer by handing the shared replace loop a value for
// each match. The plain and XML variants go through ReplaceForms, whose make callback builds the
// value and may consume a suffix after the placeholder; the URL variant encodes its value once, by
// the byte test below, and leaves the search to the core ReplaceText. A null value counts as empty
// text, so the placeholder disappears.
bool EncodedInURL(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || (c != 0 && std::strchr("!\"#%&*+,<>\\", c) != nullptr);
}

// Replaces every occurrence of the placeholder's three forms; make gives
// the value for the occurrence at p (p may move past a suffix).
template <typename Make>
void ReplaceForms(char* text, const char* placeholder, size_t maxLength, Make make) {
  // An empty placeholder would match at every position, so it leaves the text as it is.
  if (!placeholder || !*placeholder) return;
  const core::PlaceholderForms forms = core::MakePlaceholderForms(placeholder);
  core::ReplaceAllMatches(text, maxLength, [&](const char* t, size_t from, core::TemplateMatch& m) {
    const char* at = core::FindPlaceholderForms(t + from, forms);
    if (!at) return false;
    m.start = static_cast<size_t>(at - t);
    // The forms differ only in letter case, so the length of the first fits whichever one matched.
    const char* p = at + forms.forms[0].size();
    m.value = make(p);
    // Measured after make has run, so a width suffix that make stepped over is removed together
    // with the placeholder.
    m.length = static_cast<size_t>(p - at);
    return true;
  });
}

}  // namespace

void ReplaceText(char* text, const char* placeholder, const char* value, size_t maxLength) {
  const std::string v = value ? value : "";
  ReplaceForms(text, placeholder, maxLength, [&v](const char*&) { return v; });
}

void ReplaceTextXMLEscaped(char* text, const char* placeholder, const char* value, size_t maxLength,
                           bool trusted) {
  const std::string v = value ? value : "";
  ReplaceForms(text, placeholder, maxLength, [&](const char*& p) {
    const core::PlaceholderWidth w = core::ReadPlaceholderWidth(p, maxLength, true);
    XMLEscaped e = XMLEscapeValue(v, w.width, false, trusted);
    // Padding counts source characters, not bytes written: width 5 with "a&b" gives "a&amp;b" and
    // two blanks. Width 0 means no limit and adds no blanks.
    std::string pad(w.width > e.characters ? w.width - e.characters : 0, ' ');
    return w.right ? pad + e.text : e.text + pad;
  });
}

void ReplaceTextURLEncoded(char* text, const char* placeholder, const char* value, size_t maxLength) {
  const std::string encoded = core::UrlEncodeBytes(value ? value : "", EncodedInURL);
  core::ReplaceText(text, placeholder, encoded.c_str(), maxLength);
}

}  // namespace mmsc
