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
//  - A part name never begins with '-' (a leading '-' becomes '_'), so no
//    part file can pass for an option of a program it is handed to.
//  - A profile (MailPartProfile) narrows the walk for a program: allowed
//    says which types are stored (others are skipped with the debug line
//    "Skipping %s, content type %s"), and then a nested multipart of an
//    allowed type is stored as a part rather than opened; repairTypes
//    takes a type from the name's extension for application/octet-stream
//    (unless that is just "application/<ext>") and for a type that is not
//    allowed; convert may replace a stored part's file and type (it gets
//    the folder, the file name and the type and changes the last two);
//    maxParts stops the walk after that many stored parts. Without a
//    profile every type is stored.
//  - Any thread; the caller owns the files.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/osfile.h"

namespace core {

struct MailPartProfile {
  bool (*allowed)(const char* contentType) = nullptr;  // null: every type
  bool repairTypes = false;
  std::function<void(const std::string& folder, std::string& name, std::string& contentType)> convert;
  size_t maxParts = 0;  // 0: no cap
  const char* logTag = "ParseAttachmentsFromInboundMessage";
};

int ParseAttachmentsFromInboundMessage(osf::File& message, const std::string& boundary,
                                       const std::string& baseFolder, const std::string& partFolder,
                                       osf::File& summary);
int ParseAttachmentsFromInboundMessage(osf::File& message, const std::string& boundary,
                                       const std::string& baseFolder, const std::string& partFolder,
                                       osf::File& summary, const MailPartProfile& profile);

// The boundary parameter of a Content-Type header text ("Boundary=..."),
// as "--" and the value (at most 149 characters); empty without one.
std::string MailBoundaryParameter(const char* headerText);
// The value of the parameter key (a word of its own followed by '=') in a
// header text, quoted up to the next quote, else up to a byte of 32 or
// below or ';'; at most max characters; nothing without one.
std::optional<std::string> MailHeaderParameter(const char* headerText, const char* key, size_t max);

}  // namespace core
