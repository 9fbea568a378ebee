// mime_parts: taking MIME structures apart: boundary lines, copying a part
// body out of a stored message (base64, quoted-printable or plain), the
// quoted-printable codec, a binary-safe search and multipart/form-data
// uploads turned into ordinary form text.
//
// Contract:
//  - Boundaries are given with or without their leading "--". A boundary
//    line starts with the boundary (ignoring case), optionally "--", then
//    only blanks and tabs; a closing line has "--" right after it. An
//    empty boundary never matches.
//  - The CopyMIMEPart* functions read the input from its position up to
//    the next boundary line (left as the input's position, result 0) or
//    the end of the file (result 1), writing the decoded bytes. Lines are
//    read with ReadFileLine at most 249 (base64), 549 (quoted-printable)
//    or 2099 (plain) characters at a time.
//  - EncodeQuotedPrintable writes '=', bytes below 0x20 (except ESC 0x1B)
//    and bytes of 0x80 and above as "=XX"; no soft line breaks.
//    DecodeQuotedPrintable turns "=XX" (either case) into the byte and
//    drops soft line breaks ("=" before CR LF, CR or LF); other '=' stay.
//  - FindInBuffer compares bytes exactly, NULs in the buffer included.
//  - ParseMultipart rewrites a multipart/form-data request (headers kept,
//    body replaced) into "name=value&" form text, saving each file part in
//    the upload folder. A saved file never replaces another: it keeps the
//    last path component of its filename (at most 200 characters, the
//    characters ? * : | and control characters made '-') when no file of
//    that name exists (ignoring case), else it gets "%08X-" (a fresh
//    message number) in front; it is created new, so two requests, or two
//    parts of one request, never share a file. The field's value is the
//    saved name. Text values lose leading and trailing characters of 0x20
//    and below; a blank becomes '+', and + & ? % become %2B %26 %3F %25,
//    so the parameter reader gives back exactly the text sent. A request
//    that is not multipart/form-data or has no boundary is left unchanged
//    (result false).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/util/fileutil.h"
#include "platform/base/osfile.h"

namespace core {

bool IsMIMEBoundaryLine(const char* line, const char* boundary);
bool IsMIMECloseBoundaryLine(const char* line, const char* boundary);

int CopyMIMEPartBase64(osf::File& in, osf::File& out, const char* boundary);
int CopyMIMEPartQuotedPrintable(osf::File& in, osf::File& out, const char* boundary);
int CopyMIMEPartPlain(osf::File& in, osf::File& out, const char* boundary);

void EncodeQuotedPrintable(std::string& text);
// In place; returns the new length.
size_t DecodeQuotedPrintable(char* text);

// Offset of the first occurrence of text within the first length bytes;
// -1 when absent.
long FindInBuffer(const char* bytes, const char* text, size_t length);
// The part after the last '\' or '/' (GetFileNameFromPath, fileutil.h).
inline std::string GetFileNamePart(const std::string& path) { return GetFileNameFromPath(path); }

// uploadFolder ends in '/' and is created when a file is saved. Returns
// true when the request was rewritten. savedNames (when given) receives
// the names of the files this call created.
bool ParseMultipart(std::string& request, const std::string& uploadFolder,
                    std::vector<std::string>* savedNames = nullptr);

}  // namespace core
