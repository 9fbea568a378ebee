// mmsc_template: filling @@Name@@ placeholders of the service centre's
// pages, URLs, notification texts and mails, over the shared replace loop
// of core/util/template.
//
// Contract: text is a NUL-terminated buffer of maxLength bytes; every
// occurrence present before the call is replaced (the search goes on after
// each inserted value, so a value is never replaced again) and the result
// is cut to maxLength - 1 characters.
//  - ReplaceText and ReplaceTextXMLEscaped find the placeholder in its
//    exact, lower-case and upper-case forms; ReplaceTextURLEncoded ignoring
//    case (FindStringNoCase).
//  - ReplaceTextXMLEscaped: the value is UTF-8 written by XMLEscapeValue
//    (mmsc_text_convert.h), "[[[" / "]]]" markup honoured only for trusted
//    template text. ":N" after the placeholder writes at most N characters
//    padded with blanks after them, ":-N" before them; ':' and '-' are
//    removed also without digits. A width past maxLength is maxLength.
//  - ReplaceTextURLEncoded: blank ! " # % & * + , < > \, every control byte
//    and every byte from 0x80 as "%XX"; other bytes as they are.
//  - Any thread may call.
#pragma once
#include <cstddef>

namespace mmsc {

void ReplaceText(char* text, const char* placeholder, const char* value, size_t maxLength);
void ReplaceTextXMLEscaped(char* text, const char* placeholder, const char* value, size_t maxLength,
                           bool trusted = false);
void ReplaceTextURLEncoded(char* text, const char* placeholder, const char* value, size_t maxLength);

}  // namespace mmsc
