// sms_text: the character and octet forms a short message takes on the
// SMPP wire: GSM 03.38 default alphabet (one septet per octet, escape for
// the extension table), septets packed behind a user data header, UCS-2,
// Latin-1, and the upper-case hexadecimal text the gateway uses for binary
// data.
//
// Contract: conversions never fail; a character the target cannot hold
// becomes '?'. HexDecode returns false on odd length or a non-hex digit.
#pragma once
#include <cstdint>
#include <string>

namespace plomet {

enum class Alphabet { Gsm7, Ascii, Latin1, Octets, Ucs2 };

// The alphabet that an SMPP data_coding value stands for.
Alphabet AlphabetOf(uint32_t dcs);

std::string HexEncode(const std::string& bytes);
bool HexDecode(const std::string& hex, std::string& bytes);

// UTF-8 text to/from GSM default alphabet septets, one per octet.
std::string Utf8ToGsm(const std::string& utf8);
std::string GsmToUtf8(const std::string& septets);
std::string Utf8ToUcs2(const std::string& utf8);
std::string Ucs2ToUtf8(const std::string& ucs2);
std::string Utf8ToLatin1(const std::string& utf8);
std::string Latin1ToUtf8(const std::string& latin1);

// Packs septets as they follow a user data header of headerOctets octets
// (fill bits first, so the septets start on a septet boundary of the
// whole user data); returns only the octets after the header.
std::string PackSeptets(const std::string& septets, size_t headerOctets);
// The reverse. A last zero septet that only fills the final octet is
// dropped.
std::string UnpackSeptets(const std::string& packed, size_t headerOctets);

}  // namespace plomet
