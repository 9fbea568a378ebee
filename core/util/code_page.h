// code_page: in-place conversions between UTF-8 and Windows code pages,
// through the system's iconv.
//
// Contract:
//  - Code pages are Windows code page numbers; CodePageCharset names the
//    iconv character set for one (0 = the system code page, Windows-1252;
//    65001 UTF-8; 2859x ISO-8859-x; 20127 ASCII; others "CP<n>").
//  - UTF8ToLocalString converts UTF-8 (read as DecodeUTF8Char reads it) to
//    the code page, in place, within size - 1 bytes and never inside a
//    character. A character the code page cannot hold becomes '?', the
//    system's default character. For code page 1256 the Arabic-Indic
//    digits U+0660-U+0669 become '0'-'9' first. When the code page has no
//    conversion, the debug line "Error %u from WideCharToMultiByte" (errno)
//    is written under the tag "UTF8ToLocalString" and the text is left as
//    it was. UTF8ToWin1252 is the same for Windows-1252, without the line.
//  - LocalStringToUTF8 converts code page text to UTF-16 (at most 16384
//    units; a byte sequence the code page does not define becomes '?') and
//    then writes it with UCS2ToUTF8 within size - 7 bytes. Win1252ToUTF8 is
//    the same for Windows-1252 with at most 8192 units. An unknown code page
//    leaves the text as it was.
#pragma once
#include <cstddef>
#include <string>

namespace core {

std::string CodePageCharset(unsigned codePage);
void UTF8ToWin1252(char* text, size_t size);
void UTF8ToLocalString(char* text, size_t size, unsigned codePage);
void Win1252ToUTF8(char* text, size_t size);
void LocalStringToUTF8(char* text, size_t size, unsigned codePage);

}  // namespace core
