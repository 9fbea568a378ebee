// mail_attachments: the MIME parts of a received mail message written out
// as files beside it and described in its header summary.
//
// Contract:
//  - ParseAttachmentsFromInboundMessage(message, boundary, baseFolder,
//    partFolder, summary): message is positioned after the mail's header
//    block; boundary is "--" and the boundary parameter; baseFolder ends in
//    '/'; partFolder ("<name>.DEC") is relative to it and made when a part
//    is stored. Every part up to the closing boundary (or the end of the
//    file) is stored in its own file, nested multiparts in place (at most
//    10 levels; deeper ones are passed over). Returns the number of part
//    files stored.
//  - A part's file name is its name= / filename= / Content-location /
//    Content-ID made safe (ReplaceInvalidFileNameChars, and ';' too, since
//    the summary line splits at it); a part without a usable name ("", "."
//    or ".."), or whose name is taken in the folder, gets "%08X" of
//    GetRandomID plus the extension of its type. Files are created new,
//    never replacing one.
//  - Bodies are decoded (base64, quoted-printable, else as they stand). A
//    text/plain part of at most 16 bytes of white space is dropped. A text
//    part in another charset than UTF-8 is converted to UTF-8 when the
//    charset is known (CharsetStringToUTF8) and then described as utf-8.
//  - Per stored part the summary gets "X-OrvoMMS-Content-Location:
//    <partFolder>/<file>;<type>[;charset=<cs>]" and, when it has one,
//    "X-OrvoMMS-Content-ID: <id>" (CR LF ended).
//  - Header lines are read at most 1023 characters at a time; longer ones
//    go on as lines that name no header. Malformed input never stops the
//    walk before the end of the file.
//  - Any thread; the caller owns the files.
#pragma once
#include <string>

#include "platform/base/osfile.h"

namespace gw {

int ParseAttachmentsFromInboundMessage(osf::File& message, const std::string& boundary,
                                       const std::string& baseFolder, const std::string& partFolder,
                                       osf::File& summary);

// The boundary parameter of a Content-Type header text ("Boundary=..."),
// as "--" and the value (at most 149 characters); empty without one.
std::string MailBoundaryParameter(const char* headerText);

}  // namespace gw
