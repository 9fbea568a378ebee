// mmsc_mime_encode: how the service centre carries a body part in a mail
// or an MM7 attachment: the choice of transfer encoding, quoted-printable,
// base64, line breaks after SMIL tags, and a single-line base64 decoder.
//
// Contract:
//  - ChooseContentTransferEncoding: 0 as is, 1 quoted-printable, 2 base64.
//    A NUL, or a '.' starting a line, gives 2; 20 special bytes (controls
//    other than CR LF, bytes from 0x80) give 2; one special, a tab, a lone
//    CR or LF, or a line over 80 characters give 1; none 0. For MM7 (mm7)
//    1 becomes 0 unless MM7QuotedPrintableOK is on.
//  - EncodeQuotedPrintable: '=' , controls (tab too, ESC kept for
//    ISO-2022 text), DEL and bytes from 0x80 as "=XX"; CR LF, a lone CR and
//    a lone LF as CR LF; a blank before a line break or at the end "=20";
//    soft breaks "=" CR LF keep every line at most 76 characters. With
//    dotStuffed a '.' that starts a line is "=2E" too (mail drop files).
//    WriteQuotedPrintableToFile writes that form; EncodeQuotedPrintableInPlace
//    replaces a text by it (the text grows as needed).
//  - BreakLinesAfterTags: CR LF after every '>' (an existing CR or LF
//    completed, not doubled).
//  - Base64EncodeWithLineBreaks: RFC 2045 base64 in lines of 76 characters,
//    each ending CR LF (the last one too when it is full); empty for empty.
//  - Base64DecodeString: groups of four as the shared decoder reads them,
//    the result ending at a decoded NUL and cut to outSize - 1 bytes.
//  - Any thread may call; settings are read from the published snapshot.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/osfile.h"

namespace mmsc {

int ChooseContentTransferEncoding(std::string_view data, bool mm7);
std::string EncodeQuotedPrintable(std::string_view data, bool dotStuffed);
bool WriteQuotedPrintableToFile(std::string_view data, osf::File& file);
void EncodeQuotedPrintableInPlace(std::string& text);
void BreakLinesAfterTags(std::string& text);
std::string Base64EncodeWithLineBreaks(std::string_view data);
bool WriteBase64ToFile(std::string_view data, osf::File& file);
std::string Base64DecodeString(const char* text, size_t outSize);

}  // namespace mmsc
