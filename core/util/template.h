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
//  - ReplaceTextsHTMLEscaped does the same for several placeholders in
//    one pass (pairs of placeholder and value; the earliest match first),
//    so a value that holds another placeholder is never filled in again.
//  - ReplaceAllMatches is the loop the three share: find gives the next
//    match at or after from (false when none), the match is replaced and
//    the search resumes after the inserted value. FindPlaceholderForms
//    finds the earliest of the exact, lower-case and upper-case forms.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace core {

struct TemplateMatch {
  size_t start = 0;   // offset of the placeholder
  size_t length = 0;  // characters replaced (placeholder and suffix)
  std::string value;  // what goes in their place
};
using TemplateFinder = std::function<bool(const char* text, size_t from, TemplateMatch& match)>;

void ReplaceAllMatches(char* text, size_t size, const TemplateFinder& find);
// The three forms of a placeholder and the earliest of them in text from
// from on (null when none).
struct PlaceholderForms {
  std::string forms[3];
};
PlaceholderForms MakePlaceholderForms(const char* placeholder);
const char* FindPlaceholderForms(const char* text, const PlaceholderForms& forms);
// The ":N" / ":-N" width after a placeholder at p (p moves past it; a '-'
// without digits after it is taken only with bareDash). A width past size
// is size: nothing wider survives the cut. 0 = no width.
struct PlaceholderWidth {
  size_t width = 0;
  bool right = false;  // ":-N": padding before the value
};
PlaceholderWidth ReadPlaceholderWidth(const char*& p, size_t size, bool bareDash);

void ReplaceText(char* text, const char* placeholder, const char* replacement, size_t size);
void ReplaceTextURLEncoded(char* text, const char* placeholder, const char* replacement, size_t size);
void ReplaceTextHTMLEscaped(char* text, const char* placeholder, const char* replacement, size_t size);
void ReplaceTextsHTMLEscaped(char* text, const std::vector<std::pair<std::string, std::string>>& fills, size_t size);

}  // namespace core
