// mms_encode: the MMS header text file to a binary MMS PDU (MMS
// encapsulation 1.2 / 1.3 over WSP), from the same field table as the
// decoder (mms_fields). The composer program jaspel is its user; mmsc
// builds its header-only PDUs the same way.
//
// Contract:
//  - Header names match ignoring case, with or without the "X-Mms-" prefix
//    ("X-MMS-Message-type", "X-Mms-Message-Type" and "Message-type" are one
//    field); "Read-Report" is the Read-reply field. Values are written in
//    the form the table gives the field. A value that cannot be written in
//    its field's form is left out with a note; other "X-" lines become
//    application headers (name and value as texts); "X-OrvoMMS-" lines and
//    any other unknown line are left out.
//  - Message-type first, then Transaction-id (made from defaultTransactionId
//    when missing and the type carries one), then MMS-version ("Auto" or
//    none: 1.2, or 1.3 when a field of 0xB7 or above is present; the choice
//    is noted), then the other fields in the order given, then Content-Type
//    last. m-send-req and m-retrieve-conf carry the parts as a multipart
//    body: multipart.related with type=application/smil and start=<the
//    SMIL's Content-ID> when a SMIL part exists, else multipart.mixed; an
//    explicit Content-Type line wins. Other message types are header-only.
//  - A value of an encoded-text field holding RFC 2047 encoded words (any
//    charset, Q or B, text around them) is decoded to UTF-8 and becomes an
//    Encoded-string-value with charset utf-8 (0xEA); so does any value of
//    such a field holding a byte of 0x80 or above. Dates are RFC
//    1123 texts (or seconds since 1970); Expiry and Delivery-time of plain
//    digits are relative seconds. From "Insert-address" (or "Insert-address-token",
//    as the decoder writes it, "#insert" or empty) is the Insert-address token.
//  - Parts: X-OrvoMMS-Content-Location "path[;type[;charset=cs]]", path
//    relative to the header file's folder (ResolveMMSPartInFolder). A path
//    that leaves the folder is an error; a missing file is left out with a
//    note. Type from the name when not given (".dm": the OMA DRM message);
//    a text/* part without charset is utf-8 (the text form's own).
//    Content-Location the bare file name, Content-ID the part's
//    X-OrvoMMS-Content-ID, else "<name>"; X-OrvoMMS-Content-Header lines as
//    part headers.
//  - Errors (pdu empty, error set to one line): no or unknown message type,
//    a binary or oversized header file (1 MiB; parts 32 MiB in all), a
//    refused part path, an unreadable header file. Never crashes on any
//    input. Any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mms_fields.h"
#include "core/mms_text_file.h"

namespace core {

struct MMSEncodeResult {
  std::vector<uint8_t> pdu;
  std::string error;               // empty on success
  std::vector<std::string> notes;  // what was chosen or left out
};

struct MMSEncodePart {
  std::string mediaType;  // "image/jpeg"
  std::string params;     // what followed the media type (";charset=utf-8"), may be empty
  std::string name;       // Content-Location
  std::string contentId;  // with its angle brackets
  std::vector<std::string> headers;  // "Name: value"
  std::string data;
};

// The field a header line's name stands for, as the encoder reads it (any
// case, with or without "X-Mms-"); null for application headers.
const MMSFieldInfo* MMSFieldOfHeaderName(std::string_view name);

// One header field (its code, then its value in the table's form) from
// the value as the header text file writes it; false (nothing appended)
// when the value cannot be written in that form or the code has no entry.
bool AppendMMSField(std::vector<uint8_t>& out, uint8_t code, const std::string& value);

MMSEncodeResult EncodeMMSPDU(const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::vector<MMSEncodePart>& parts, const std::string& defaultTransactionId);

// Encodes the text of a header file; parts are read relative to the folder
// of headerPath (which need not exist for a header-only message).
MMSEncodeResult EncodeMMSHeaderText(const std::string& text, const std::string& headerPath);

// Reads headerPath and encodes it; the default transaction id is the file's
// name without extension.
MMSEncodeResult EncodeMMSHeaderFile(const std::string& headerPath);

}  // namespace core
