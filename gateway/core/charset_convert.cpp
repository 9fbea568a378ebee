// charset_convert: see charset_convert.h.
#include "gateway/core/charset_convert.h"

#include <iconv.h>

#include "gateway/core/content_types.h"
#include "gateway/core/util/code_page.h"
#include "gateway/core/util/strutil.h"

namespace gw {
namespace {

struct MailCharset {
  const char* name;
  const char* iconvName;
};

// Names received mail and MMS use that iconv does not know, or knows in
// another form: the mail table's code pages, and UCS-2 with or without its
// byte-order mark.
constexpr MailCharset kMailCharsets[] = {
    {"big-5", "CP950"},     {"gb2312-80", "CP936"}, {"shift-jis", "CP932"},
    {"iso-10646-ucs-2", "UTF-16"},
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IconvKnows(const std::string& name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Only plain charset names reach iconv (no "//" suffixes, no paths).
bool PlainName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The iconv name text in charset is read under; empty when none.
std::string IconvName(std::string_view charset) {
  if (!PlainName(charset) || EqualNoCase(charset, "utf-8")) return std::string();
  if (EqualNoCase(charset, "us-ascii")) return CodePageCharset(1252);
  for (const MailCharset& m : kMailCharsets)
    if (EqualNoCase(charset, m.name)) return m.iconvName;
  std::string name(charset);
  if (IconvKnows(name)) return name;
  const unsigned codePage = GetCodePageForCharset(name.c_str());
  return codePage && codePage != 65001 ? CodePageCharset(codePage) : std::string();
}

}  // namespace

std::optional<std::string> ConvertCharsetToUTF8(std::string_view charset, std::string_view text) {
  const std::string from = IconvName(charset);
  if (from.empty()) return std::nullopt;
  return ConvertCharsetText(text, from, "UTF-8", kReplacement);
}

bool CharsetStringToUTF8(std::string& charset, std::string& text) {
  if (text.empty()) return false;
  std::optional<std::string> utf8 = ConvertCharsetToUTF8(charset, text);
  if (!utf8) return false;
  text = std::move(*utf8);
  return true;
}

}  // namespace gw
