// mail_body: the body of an MMS's mail (see mail_compose.h): the message's
// content type in mail form, the parts of a multipart body and the
// transfer encoding of one piece of data. Internal to mail_compose.
#pragma once
#include <string>
#include <string_view>

#include "mmsc/delivery/mail_compose.h"

namespace mmsc {

struct MailContentType {
  std::string text;  // media type and parameters, without a boundary
  bool multipart = false;
};

// The mail's Content-Type from the PDU's as the decoder renders it
// ("type; name=value; ..."): vnd.wap multiparts as multipart/<kind>,
// multipart/related as multipart/mixed, type, start and boundary
// parameters dropped, values quoted unless they are tokens.
MailContentType MailTopContentType(std::string_view rendered);

// "=?<charset>?Q?<text>?=", every octet but letters, digits and !*+-/
// written "=XX".
std::string MailEncodedWord(std::string_view charset, std::string_view text);

// UCS-2 text as UTF-8: big-endian unless a byte-order mark says otherwise,
// an odd last octet dropped, a NUL unit written '-'.
std::string UCS2Text(std::string_view data);

// The transfer-encoding line (when one is needed), the empty line that
// ends the part's header, the encoded data and CR LF. base64 with
// forceBase64 or when the data holds the boundary.
void AppendEncodedData(std::string& out, std::string_view data, bool forceBase64, std::string_view boundary);

// The preamble, the parts and the closing delimiter.
void AppendMultipartBody(std::string& out, const MMSMailRequest& request, const std::string& boundary);

}  // namespace mmsc
