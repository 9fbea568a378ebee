// mail_charset: the text operations on received mail parts and MMS parts:
// a part name made safe as a file name, ISO-2022-JP text turned into
// Shift_JIS, and text in a named MIME charset turned into UTF-8.
//
// Contract (pure functions; any thread):
//  - ReplaceInvalidFileNameChars turns every '?', '*', ':', '/', '\\', '|',
//    '>' and '<' (and every control character) into '-', in place.
//  - ConvertISO2022JPToShiftJIS walks the text with a double-byte flag:
//    ESC ( B and ESC ( J switch it off, ESC $ @ and ESC $ B on (last byte
//    in either case); the escapes are removed; byte pairs while on go from
//    JIS X 0208 to Shift_JIS by the standard arithmetic; every other byte,
//    and a lone last byte, stays. In place; true when an escape was found.
//  - CharsetStringToUTF8(charset, text) converts text to UTF-8 by the
//    charset's declared name through iconv ("us-ascii" and "iso-8859-1" are
//    read as Windows-1252, their common superset; "x-" names also without
//    the prefix). An ISO-2022-JP text with escapes goes through Shift_JIS
//    and the charset is rewritten to "shift-jis". A byte sequence that is
//    not valid in the charset (and a lone surrogate) becomes U+FFFD.
//    Shift_JIS single bytes 0x5C and 0x7E are the ASCII backslash and
//    tilde (not the yen sign and overline of JIS X 0201). The
//    text is converted whole, whatever its length. Empty text, "utf-8",
//    an empty charset name or one iconv does not know leave the text as it
//    was and answer false; true when it was converted.
//  - WalkEncodedWords hands the plain runs and the RFC 2047 encoded words
//    ("=?charset?Q|B?text?=", decoded but not converted; '_' in Q is a
//    blank) of a header text to the callbacks in order; blanks between two
//    adjacent words are dropped; a word without its "?=" runs to the end;
//    a charset name longer than 100 characters leaves the word as text.
//  - DecodeRFC2047ToUTF8: a mail header to UTF-8 within size - 1 bytes
//    (never inside a character): ISO-2022-JP text as a whole, else each
//    encoded word converted from its charset, the text around words kept.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace core {

struct EncodedWord {
  size_t end = 0;        // just after the word
  std::string charset;
  std::string bytes;     // decoded, unconverted
};
void WalkEncodedWords(std::string_view text, const std::function<void(std::string_view)>& plain,
                      const std::function<void(const EncodedWord&)>& word);
void DecodeRFC2047ToUTF8(std::string& text, size_t size);

void ReplaceInvalidFileNameChars(char* text);
void ReplaceInvalidFileNameChars(std::string& text);
bool ConvertISO2022JPToShiftJIS(std::string& text);
bool CharsetStringToUTF8(std::string& charset, std::string& text);

}  // namespace core
