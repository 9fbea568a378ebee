// account_values: how the account pages and /PROVISION take outside values
// before anything is stored.
//
// Contract:
//  - IsAccountFolderName (core/util/fileutil.h): a name that is not one
//    counts as missing.
//  - IsIniValueSafe: no control character (below 0x20, or 0x7F), so the
//    value stays on its own line of KORVEL.INI. IsIniKeySafe: the same and
//    none of '=', '[', ']', and not beginning with ';' (a comment), so the
//    name stays one key of its section.
//  - ParseLimitNumber: the leading decimal digits (after blanks); 0 when
//    there are none; held at 4294967295.
//  - IsCreditAmount: "[blanks][-]digits[.digits][blanks]", the form that
//    ParseCreditAmount reads whole.
//  - CutBeforeDash: a list item "name - full name" gives "name".
//  - FormValues: every value of the named parameter in the request body,
//    in order, URL-decoded, each cut to maxLength characters; one pass over
//    the body, at most maxCount values (the rest are ignored).
//  - FormAccountNames: the values of a list of accounts ("name - full
//    name" items), each cut before " - ", empty ones left out.
//  - FormText: the first value of the parameter in the body ("" when
//    absent), as FormValues reads it. FormHas: the parameter is in the body
//    (any value, empty too), or its image-button form "<name>.x".
//  - CopyField / FieldText: NUL-terminated text fields of fixed width; a
//    longer value is cut to width - 1.
//  Pure functions; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/fileutil.h"

namespace core {

bool IsIniValueSafe(std::string_view value);
bool IsIniKeySafe(std::string_view key);
uint32_t ParseLimitNumber(const char* text);
bool IsCreditAmount(const std::string& text);
std::string CutBeforeDash(const std::string& item);
std::vector<std::string> FormValues(char* request, const char* name, size_t maxLength, size_t maxCount = 100000);

std::vector<std::string> FormAccountNames(char* request, const char* name);
std::string FormText(char* request, const char* name, size_t maxLength);
bool FormHas(char* request, const char* name);

void CopyField(char* field, size_t width, std::string_view value);
std::string FieldText(const char* field, size_t width);

}  // namespace core
