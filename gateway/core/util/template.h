// template: filling @@Name@@ placeholders in a text buffer.
//
// Contract: each function replaces every occurrence of placeholder in text
// (a buffer of size bytes) and cuts the result to size - 1 characters; an
// occurrence that falls beyond the cut is lost. The search goes on just
// after each inserted value, so text that a value brings in is never
// replaced again.
//  - ReplaceText and ReplaceTextURLEncoded find the placeholder without
//    regard to case (a "@@" placeholder only at "@@" marks, as
//    FindStringNoCase does) and insert the value as it is / URL-encoded.
//  - ReplaceTextHTMLEscaped looks for the placeholder as given, then in
//    lower case, then in upper case, and inserts the HTML-escaped value
//    (the single quote included). A ":N" or ":-N" after the placeholder is
//    a field width, removed with it: the value is cut to N characters and
//    padded with blanks to N, after it for ":N", before it for ":-N". A
//    colon right after the placeholder is always removed; N = 0 or no
//    digits means no width.
#pragma once
#include <cstddef>

namespace gw {

void ReplaceText(char* text, const char* placeholder, const char* replacement, size_t size);
void ReplaceTextURLEncoded(char* text, const char* placeholder, const char* replacement, size_t size);
void ReplaceTextHTMLEscaped(char* text, const char* placeholder, const char* replacement, size_t size);

}  // namespace gw
