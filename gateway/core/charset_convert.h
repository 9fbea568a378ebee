// charset_convert: text in a named MIME charset to UTF-8, for received
// mail parts and MMS texts of both programs.
//
// Contract:
//  - ConvertCharsetToUTF8: the text (NULs included) as UTF-8, through
//    iconv under the charset's own name; names iconv does not know go
//    through their code page (the mail table: big-5 950, gb2312-80 936,
//    ..., then GetCodePageForCharset). "us-ascii" is read as Windows-1252,
//    its superset, so 8-bit bytes in a mislabelled text survive. A byte
//    sequence the charset does not define becomes U+FFFD. Nothing for
//    "utf-8", the empty name and names known nowhere.
//  - CharsetStringToUTF8: the in-place form. An empty text, or one that
//    does not convert, is left as it is (false); charset is not changed.
//    ISO-2022-JP goes through iconv's own reader (its JIS-Roman and
//    double-byte sections as iconv reads them). Any length converts;
//    characters past U+FFFF become one 4-byte sequence.
//  - Any thread may call.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace gw {

std::optional<std::string> ConvertCharsetToUTF8(std::string_view charset, std::string_view text);
bool CharsetStringToUTF8(std::string& charset, std::string& text);

}  // namespace gw
