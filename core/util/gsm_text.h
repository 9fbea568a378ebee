// gsm_text: message text between UTF-8, UCS-2 and the GSM 7-bit default
// alphabet (unpacked codes and packed hexadecimal septets).
//
// Contract:
//  - UTF-8 is read leniently (DecodeUTF8Char of gsm_alphabet.h): a byte
//    that does not begin a valid sequence is its Latin-1 character, a
//    sequence cut short by the end of the text gives '-'.
//  - "UCS-2" is UTF-16: a character above U+FFFF becomes a surrogate pair
//    (two code units) and a valid pair reads back as that character; it
//    is never cut to 16 bits. A lone surrogate reads back as '-'. Limits
//    given in characters count code units; a pair is never split.
//  - UTF8ToUCS2 writes at most n code units and a terminating 0 (out holds
//    n + 1); returns the units written. UCS2ToUTF8 writes at most size - 7
//    bytes and a NUL (nothing but the NUL when size < 8); returns the bytes.
//  - HexUCS2ToUTF8: one code unit per group of four hexadecimal digits
//    (big-endian), at most 8191 units; a group cut short by the end of the
//    text uses the digits it has, a non-hexadecimal character where a
//    group starts ends the text, a unit of 0 ends the output.
//  - UTF8ToGSMSeptets writes unpacked GSM codes for at most 8192 characters
//    of the text; an extension character takes two codes (escape, code).
//    maxSeptets 0 means no maximum (out must then hold kMaxGSMSeptets);
//    a character whose codes would pass the maximum is not written.
//    Returns the codes written. A character 0-255 goes through kCharToGsm,
//    the Windows-1252 characters of 0x80-0x9F by their own code points
//    (U+0080-U+009F are control characters and give '-'), the Greek
//    capitals to their codes; every other character gives '-'.
//  - CountGSMSeptets: the codes UTF8ToGSMSeptets would need for the whole
//    text, at most 16383.
//  - GSMSeptetsToUTF8 / GSMSeptetsToWin1252: codes with bit 7 set are
//    skipped, an escape takes the next code through the extension table
//    (undefined codes and form feed give '-'; a final escape ends the
//    text). Windows-1252 output writes Greek capitals as '-' and the euro
//    as 0x80.
//  - PackSeptetsToHex appends the septets packed as upper-case hexadecimal,
//    after the fill bits that align them to a septet boundary behind
//    headerOctets octets of user data header; a last partly filled octet is
//    written too. UnpackHexSeptets is the reverse (see GsmUnpackSeptets):
//    at most maxSeptets codes, then a 0 (out holds maxSeptets + 1).
//  - ReadHexByte reads two hexadecimal digits and moves past them, never
//    past the end of the text (0 at the end).
//  - UTF8StringRequiresUnicodeEncoding: 1 when the text does not come back
//    unchanged from the GSM alphabet (and three debug lines say so), else 0.
//  - ReplaceGreekLookalikes turns the Greek capitals that look like Latin
//    capitals into those letters, in place (the text only shrinks).
//  - HexToInt: the value of the leading hexadecimal digits (0 for none).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

constexpr size_t kMaxUCS2Chars = 8192;
constexpr size_t kMaxGSMSeptets = 16384;

size_t UTF8ToUCS2(const char* text, char16_t* out, size_t n);
size_t UCS2ToUTF8(const char16_t* ucs2, char* out, size_t size);
std::string HexUCS2ToUTF8(const char* hex);

size_t UTF8ToGSMSeptets(const char* text, uint8_t* out, size_t maxSeptets);
size_t CountGSMSeptets(const char* text);
std::string GSMSeptetsToUTF8(const uint8_t* codes, size_t count);
std::string GSMSeptetsToWin1252(const uint8_t* codes, size_t count);
void PackSeptetsToHex(const uint8_t* codes, size_t count, std::string& out, size_t headerOctets);
size_t UnpackHexSeptets(const char* hex, uint8_t* out, size_t maxSeptets, size_t headerOctets);
// Unpacks at most 8192 septets and converts them with GSMSeptetsToWin1252.
std::string UnpackHexSeptetsToWin1252(const char* hex, size_t headerOctets);
uint8_t ReadHexByte(const char*& pos);

int UTF8StringRequiresUnicodeEncoding(const char* text);
void ReplaceGreekLookalikes(char* text, size_t size);
int ContainsNonASCII(const char* text);
uint32_t HexToInt(const char* text);

}  // namespace core
