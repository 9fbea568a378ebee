// text_escape: URL encoding and decoding, and HTML escaping of outside
// values.
//
// Contract:
//  - UrlEncode copies letters, digits, $ ' ( ) - . / : = @ [ ] ^ _ ` { | } ~
//    and 0x7F as they are and writes every other byte as "%XX" (upper-case
//    hexadecimal; a blank is %20).
//  - UrlDecode turns "%" and two hexadecimal digits into that byte and "+"
//    into a blank (unless plusIsBlank is false); a "%" not followed by two
//    hexadecimal digits stays.
//  - HtmlEscape writes " & < > ' as &quot; &amp; &lt; &gt; &#39;.
#pragma once
#include <string>
#include <string_view>

namespace core {

std::string UrlEncode(std::string_view text);
// Every byte for which encode() is true as "%XX", the others as they are.
std::string UrlEncodeBytes(std::string_view text, bool (*encode)(unsigned char));
std::string UrlDecode(std::string_view text, bool plusIsBlank = true);
std::string HtmlEscape(std::string_view text);

}  // namespace core
