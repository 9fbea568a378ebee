// gsm_alphabet: the GSM 7-bit alphabets of 3GPP TS 23.038, declared once,
// and the text primitives that Quillet's GSM entry points, the SMPP engine
// and the gateway's text conversions share. Pure functions over constant
// tables: any thread may call them.
//
// Contract:
//  - A table gives the Unicode character (always in the BMP) of each of the
//    128 codes, 0 where the table defines none. In a locking shift table
//    (the default alphabet is language 0's) code 0x1B is the escape to the
//    single shift table and holds 0; in a single shift table (the default
//    extension table is language 0's) 0x0A is form feed and 0x0D, 0x1B are
//    reserved. Control characters other than CR and LF are never written:
//    they decode as '-' and GsmFindCode does not find them.
//  - Languages are numbered by their national language identifier:
//    0 default, 1 Turkish, 2 Spanish, 3 Portuguese, 4 Bengali, 5 Gujarati,
//    6 Hindi, 7 Kannada, 8 Malayalam, 9 Oriya, 10 Punjabi, 11 Tamil,
//    12 Telugu, 13 Urdu. Spanish has a single shift table only.
//  - DecodeUTF8Char reads one character at p (not at its NUL) and moves p
//    past it. The lead byte gives the length (0xFC.. 6, 0xF8.. 5, 0xF0.. 4,
//    0xE0.. 3, 0xC0.. 2 bytes); a byte below 0xC0 (ASCII or a stray
//    continuation byte) is the character itself, and so is a lead byte not
//    followed by a continuation byte (Latin-1 text taken for UTF-8). A
//    sequence cut short by the end of the text, one that decodes to 0, to
//    a surrogate or beyond U+10FFFF gives '-'. Values are never cut short.
//  - GsmUnpackSeptets takes septets packed least significant bit first
//    after headerOctets octets of user data header (the fill bits that
//    align the first septet are skipped). When the last octet completes a
//    group of seven octets of the whole user data and the last septet is
//    0, that septet was fill and is dropped. Returns the septets written.
//  - GsmSeptetsToUTF8 appends the text of unpacked codes: codes with bit 7
//    set are skipped, 0x1B takes the next code through the single shift
//    table (a final escape ends the text), and codes a table leaves
//    undefined give '-'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint8_t kGsmEscape = 0x1B;
inline constexpr int kGsmLanguageCount = 14;

// The default alphabet.
inline constexpr char16_t kGsmDefaultAlphabet[128] = {
    u'@',   0x00A3, u'$',   0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, u'\n',  0x00D8, 0x00F8, u'\r',  0x00C5, 0x00E5,
    0x0394, u'_',   0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, 0,      0x00C6, 0x00E6, 0x00DF, 0x00C9,
    u' ',   u'!',   u'"',   u'#',   0x00A4, u'%',   u'&',   u'\'',  u'(',   u')',   u'*',   u'+',   u',',   u'-',   u'.',   u'/',
    u'0',   u'1',   u'2',   u'3',   u'4',   u'5',   u'6',   u'7',   u'8',   u'9',   u':',   u';',   u'<',   u'=',   u'>',   u'?',
    0x00A1, u'A',   u'B',   u'C',   u'D',   u'E',   u'F',   u'G',   u'H',   u'I',   u'J',   u'K',   u'L',   u'M',   u'N',   u'O',
    u'P',   u'Q',   u'R',   u'S',   u'T',   u'U',   u'V',   u'W',   u'X',   u'Y',   u'Z',   0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00BF, u'a',   u'b',   u'c',   u'd',   u'e',   u'f',   u'g',   u'h',   u'i',   u'j',   u'k',   u'l',   u'm',   u'n',   u'o',
    u'p',   u'q',   u'r',   u's',   u't',   u'u',   u'v',   u'w',   u'x',   u'y',   u'z',   0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

// The default alphabet extension table.
inline constexpr char16_t kGsmDefaultExtension[128] = {
    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x000C, 0, 0, 0, 0, 0,
    0,    0, 0, 0, u'^', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,    0, 0, 0, 0, 0, 0, 0, u'{', u'}', 0, 0, 0, 0, 0, u'\\',
    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,    0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Null when the language has no such table or is outside 0-13.
const char16_t* GsmLockingShiftTable(int language);
const char16_t* GsmSingleShiftTable(int language);
// English name of a language ("Turkish"), "" outside 0-13.
const char* GsmLanguageName(int language);

// The tables a user data header (hexadecimal, with its length octet;
// null or empty for none) selects with its national language shift
// elements (0x24 single shift, 0x25 locking shift, one octet each, as in
// 3GPP TS 23.040). A language without such a table, or no element, gives
// the default alphabet and extension table.
void GsmTablesOfHeader(const char* udh, const char16_t** locking, const char16_t** single);

// The lowest code of ch in the table, -1 when absent.
int GsmFindCode(const char16_t* table, uint32_t ch);

uint32_t DecodeUTF8Char(const char*& p);
// Writes 1 to 4 bytes; returns their number.
size_t EncodeUTF8Char(uint32_t ch, char* out);
void AppendUTF8Char(std::string& out, uint32_t ch);

size_t GsmUnpackSeptets(const uint8_t* octets, size_t count, size_t headerOctets, uint8_t* out,
                        size_t maxSeptets);
void GsmSeptetsToUTF8(const uint8_t* codes, size_t count, const char16_t* locking, const char16_t* single,
                      std::string& out);
