// mmsc_wsp_mime: a WSP multipart entry (or a whole MMS body framed as one)
// to MIME, for MM7, MM4, EAIF and PAP routes, and to an HTTP form post for
// PHP routes.
//
// Contract:
//  - An entry is: headers length (uintvar), data length (uintvar), the
//    headers (Content-Type value first, then code and value pairs), the
//    data. FrameMMSBodyAsEntry frames a PDU's Content-Type value and body
//    so (empty when the PDU has no Content-Type).
//  - DecodeWSPContentType: the Content-Type value after the field's code
//    octet at field, as the shared decoder renders it with the service
//    centre's type names and every parameter; cut to outSize - 1.
//  - ConvertWSPPartToMIME: nothing when the entry's lengths run past its
//    end. Else the MIME content type (parameters name, filename, start and
//    type quoted; charset; textual ones), the part's header lines
//    (Content-location, Content-ID, X- headers; each ending CR LF) and the
//    body. A vnd.wap multipart becomes multipart/<kind> with a boundary
//    (the given one, else a fresh "---mime-boundary-%08X.%08X") and its
//    parts converted in turn (at most 1001 a level, nesting to depth 10,
//    deeper entries carried as leaves); a leaf is sent as is,
//    quoted-printable or base64 (ChooseContentTransferEncoding; SMIL
//    broken after each '>' instead of quoted-printable unless
//    MM4QuotedPrintableOK). With a boundary a leaf becomes a whole
//    one-part multipart body. Texts from the PDU lose their control
//    characters (and, inside quoted values, their quotes), so no value can
//    add a header line. Outputs grow as needed; nothing is cut.
//  - ConvertWSPPartToFormData: the same for a form post: the media type
//    alone (plus start and boundary), a text/plain part in another known
//    charset converted to UTF-8, each part with "Content-Disposition:
//    form-data; name="MMSFile[]"; filename="<name>"" (Filename, Name or
//    Content-location without its path, else %08X and the extension) and
//    "Content-Length: <n>", data unencoded.
//  - Any thread may call; MM4QuotedPrintableOK and MM7QuotedPrintableOK
//    come from the published settings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mmsc {

struct MIMEConversion {
  std::string contentType;
  std::string headers;
  std::string body;
};

std::string DecodeWSPContentType(const uint8_t* field, const uint8_t* end, size_t outSize);
std::vector<uint8_t> FrameMMSBodyAsEntry(const uint8_t* pdu, size_t length);
std::optional<MIMEConversion> ConvertWSPPartToMIME(const uint8_t* entry, size_t length, const std::string& boundary,
                                                   bool mm7);
std::optional<MIMEConversion> ConvertWSPPartToFormData(const uint8_t* entry, size_t length,
                                                       const std::string& boundary);

}  // namespace mmsc
