// text_escape: URL and HTML forms of outside values (see text_escape.h).
#include "core/util/text_escape.h"

#include <cstring>

#include "core/util/strutil.h"

namespace core {
namespace {


bool KeptInURL(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the NUL that ends its list, so without the c != 0 test a zero byte would be
  // kept instead of becoming %00.
  return c == 0x7F || (c != 0 && std::strchr("$'()-./:=@[]^_`{|}~", c) != nullptr);
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  return UrlEncodeBytes(text, [](unsigned char c) { return !KeptInURL(c); });
}

std::string UrlEncodeBytes(std::string_view text, bool (*encode)(unsigned char)) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Unsigned before the shift: a negative char would not give a digit value from 0 to 15.
    unsigned char c = static_cast<unsigned char>(ch);
    if (!encode(c)) {
      out += ch;
    } else {
      out += '%';
      out += HexDigitChar(c >> 4);
      out += HexDigitChar(c & 0x0F);
    }
  }
  return out;
}

std::string UrlDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the view: a "%4" that ends the text fails the size test and is
    // copied as it stands.
    if (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      // The loop's own ++i passes the second digit. Decoded bytes are not looked at again, so
      // "%2541" becomes "%41", not "A".
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // A single pass over the input, so the '&' of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace core
