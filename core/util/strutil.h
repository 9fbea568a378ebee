// strutil: small in-place text helpers over NUL-terminated 8-bit strings.
//
// Contract:
//  - Functions on char* change the text in place and never make it longer;
//    functions that may lengthen a text take a std::string.
//  - Case-insensitive means ASCII letters only; bytes above 0x7F compare as
//    they are.
//  - EscapeCRLF writes CR and LF as the two-character texts \r and \n (its
//    inverse, UnescapeCRLF, is in values.h). EscapeQueueData and
//    UnescapeQueueData are the form of a queue file's Data value: the same
//    two escapes plus \\ for a backslash, so that every text survives a
//    write and a load unchanged. Every other byte is kept as it is (TAB and
//    the other control characters too: the loader ends Data only at CR, LF
//    or NUL), except NUL, which no Data value can hold and which is left
//    out (QueueDataDropsBytes tells the writer so).
#pragma once
#include <string>
#include <string_view>

namespace core {

// First character that is not a space or tab; null for a null text.
const char* SkipBlanks(const char* text);
// First character above 0x20 (or the terminating NUL); null for null.
const char* SkipWhitespace(const char* text);
// The text without its bytes below 0x20 (for values written as one line).
std::string WithoutControlChars(std::string_view text);
// Ends the text at its first byte below 0x20; returns that position.
char* TruncateAtControlChar(char* text);
// Ends the text at its first space; returns that position, null if none.
char* TruncateAtBlank(char* text);
// Removes trailing bytes of 0x20 and below.
void TrimTrailingWhitespace(char* text);
void TrimTrailingWhitespace(std::string& text);

// Case-insensitive search; null when absent. A word beginning "@@" is only
// looked for at "@@" marks of the text (a run of more than two '@' counts
// as its last two).
const char* FindStringNoCase(const char* text, const char* word);
// The position just after the word, null when absent.
const char* FindAfterStringNoCase(const char* text, const char* word);

// The longest length up to max that does not end inside a UTF-8 sequence
// (a text that is not UTF-8 there is cut at max).
size_t Utf8CutLength(std::string_view text, size_t max);

// Appends as much of text as fits so that buffer and NUL stay within size
// bytes; an already full buffer is left alone.
void AppendStringBounded(char* buffer, const char* text, size_t size);

void EscapeCRLF(std::string& text);
std::string EscapeQueueData(std::string_view text);
// True when EscapeQueueData would leave bytes out (a NUL).
bool QueueDataDropsBytes(std::string_view text);
// In place (the text only shrinks); returns text.
char* UnescapeQueueData(char* text);

bool IsHexDigit(int c);
// '0'-'9', 'a'-'f', 'A'-'F' give 0-15, anything else 0.
int HexDigitValue(int c);
// 0-15 give '0'-'9', 'A'-'F'; larger values '0'.
char HexDigitChar(unsigned value);
char ToUpperChar(char c);
char ToLowerChar(char c);
// The text with its ASCII letters in upper (lower) case.
std::string ToUpperText(std::string text);
std::string ToLowerText(std::string text);
bool EqualNoCase(std::string_view a, std::string_view b);
// True when text begins with prefix, compared without regard to case.
bool StartsWithNoCase(const char* text, const char* prefix);

// True when text equals one entry of a comma-separated list (ignoring
// case; blanks after each comma skipped).
bool IsInCommaList(const char* text, const char* list);
// Lists of NUL-separated entries ending in an empty entry: true when both
// are null or every entry is equal (case-sensitive) and both end together.
bool CompareStringLists(const char* a, const char* b);
// Removes enclosing "...", '...' or <...> pairs, repeatedly.
void StripQuotes(char* text);

}  // namespace core
