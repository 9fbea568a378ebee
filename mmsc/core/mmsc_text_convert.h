// mmsc_text_convert: the service centre's text conversions: GSM 7-bit
// codes, UCS-2, XML and WML character references, RFC 2047 encoded words
// and the MMS Encoded-string-value. UTF-8 is the internal form.
//
// Contract:
//  - UTF8ToGSMSeptets: unpacked GSM codes of at most 8192 characters; with
//    maxCodes > 0 it stops before a character once maxCodes codes are
//    written (an escape pair may end one past). Latin-1 (and the
//    Windows-1252 bytes 0x80-0x9F) go through the shared table; above 255
//    the ten Greek capitals and the euro (1B 65) have codes, every other
//    character becomes '-'.
//  - GSMSeptetsToUTF8: codes with bit 7 set are skipped; an escape takes
//    the next code through the extension table ('-' when it has none, and
//    for an escape that is the last code).
//  - PackSeptetsToHex: septets packed into octets as upper-case hex; phase
//    (mod 7) is the position of the first code in its group: phase p puts
//    7 - p zero fill bits first (0 none; 6 after a six-octet header).
//  - UCS2ToUTF8: machine-order code units up to a 0; a byte-order mark is
//    skipped, a surrogate pair becomes one 4-byte sequence and a lone
//    surrogate U+FFFD; at most size - 7 bytes.
//  - DecodeXMLEntities: "&#N;", "&#xH;" and &quot; &amp; &apos; &lt; &gt;
//    &nbsp; &shy; (names ignoring case) become their UTF-8 form; a
//    reference without its ';', for U+0000, a surrogate or past U+10FFFF
//    stays as it is.
//  - EscapeXMLText: & < > " ' as entities; the text grows as needed (a
//    character is never replaced, so nothing can be lost or mangled).
//  - XMLEscapeValue: UTF-8 to XML text: " & ' < > as entities, characters
//    from 128 as "&#N;" (one per character), at most maxChars characters
//    (0: all). wml also writes '$' as "$$" and a tab as a blank. "[[[" and
//    "]]]" open and close raw markup ('<', '>' and the characters in
//    between as they are) only when trusted: template text the program
//    itself holds, never message content. WriteStringWMLEscaped writes the
//    wml form to a file and returns the bytes written (0 on failure).
//  - ConvertRFC2047ToMMSEncodedString: the encoded words of a header
//    decoded in one pass (bytes unconverted, blanks between adjacent words
//    dropped, a decoded NUL left out) and framed as an Encoded-string-value
//    with the last word's charset (utf-8 when no word named one but the
//    text is not plain ASCII); without a charset the bare text, no NUL.
//  - DecodeRFC2047ToUTF8 is the shared decoder of util/mail_charset.h.
//  - Pure (no settings, no files but the one given); any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/mail_charset.h"
#include "core/util/string_list.h"
#include "mmsc/core/mmsc_wsp.h"
#include "platform/base/osfile.h"

namespace mmsc {

using core::ByteBufferAppend;
using core::ByteBufferAppendString;

std::vector<uint8_t> UTF8ToGSMSeptets(const char* text, size_t maxCodes);
std::string GSMSeptetsToUTF8(const uint8_t* codes, size_t count);
std::string PackSeptetsToHex(const uint8_t* codes, size_t count, unsigned phase);
std::string UCS2ToUTF8(const char16_t* ucs2, size_t size);

void DecodeXMLEntities(std::string& text);
void EscapeXMLText(std::string& text);

struct XMLEscaped {
  std::string text;
  size_t characters = 0;  // source characters written
};
XMLEscaped XMLEscapeValue(std::string_view utf8, size_t maxChars, bool wml, bool trusted);
size_t WriteStringWMLEscaped(osf::File& file, std::string_view text, bool trusted);

std::string ConvertRFC2047ToMMSEncodedString(std::string_view text);
using core::DecodeRFC2047ToUTF8;

}  // namespace mmsc
