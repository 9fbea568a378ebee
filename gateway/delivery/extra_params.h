// extra_params: the "Key=Value;Key=Value" texts that SMSC connections hand
// along with a received message (service type, SMPP options, the account
// a receipt belongs to, ...).
//
// Contract:
//  - An item is the text between two ';' (or the ends). Its key is the text
//    before its first '=' with blanks in front dropped; its value starts
//    after blanks behind the '=' and runs to the next ';' or the end. An
//    item without '=' or with an empty key is no item.
//  - A key is found only at the start of an item, without regard to case,
//    so the text of one item's value can never be read as another key; the
//    first item with the key wins when a key is repeated.
//  - Values are cut to maxChars bytes, never inside a UTF-8 character.
//  - Pure: no state, any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct ExtraParam {
  std::string_view key;    // without the '='
  std::string_view value;  // uncut
};

// The items of an extras text in order (views into text).
std::vector<ExtraParam> ParseExtraParams(std::string_view text);

// The value of key (given with or without its trailing "="), cut to
// maxChars; empty when there is no such item.
std::string GetExtraParameter(const char* extras, const char* key, size_t maxChars);

// A value for an options or extras text: ';' and control characters
// removed, so that it can neither end its item nor add one.
std::string ExtraParamValue(const char* text);
// Appends item to a text of items joined by "; ", unless the text would
// then pass maxChars (the item is then left out whole).
void AppendExtraParam(std::string& text, const std::string& item, size_t maxChars);

}  // namespace gw
