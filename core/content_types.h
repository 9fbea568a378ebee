// content_types: MIME charset names to Windows code pages, and file names
// to MIME content types.
//
// Contract:
//  - GetCodePageForCharset: the built-in "[Charset]" list first
//    (iso-8859-1 and us-ascii 1252, big5 950, ...), then the system's
//    charset knowledge in place of the Windows MIME database: the common
//    MIME names and aliases (utf-8, windows-125x, iso-8859-x, koi8-r,
//    euc-jp, ...) and the forms windows-<n>, cp<n>, x-cp<n> and ibm<n>;
//    a code page is only returned when iconv can convert it. Names are
//    compared ignoring case; 0 when unknown.
//  - GetContentTypeForFileName: by the extension (from the last '.',
//    ignoring case): the built-in list (.mms .jpg .jpeg .gif .wbmp .txt
//    .smil .wml), then [Extensions] of MMSCTYPE.INI in the program folder
//    (at most 149 characters), then /etc/mime.types in place of the
//    registry, else "application/" and the extension. A name without '.'
//    gives "application/octet-stream".
//  - GetContentTypeForExtension: a value holding '/' is a content type
//    already and comes back as it is; otherwise the extension (a leading
//    '.' added when missing) is looked up as GetContentTypeForFileName
//    does, with ".dm" (application/vnd.oma.drm.message) first; unknown
//    extensions give "application/" and the extension.
//  - GetExtensionForContentType: the extension with its '.' for a content
//    type (ignoring case): image/jpeg .jpg, image/gif .gif,
//    image/vnd.wap.wbmp .wbmp, text/plain .txt, application/smil .smil,
//    else the first extension /etc/mime.types lists for the type (at most
//    50 characters), else empty.
#pragma once
#include <string>

namespace core {

unsigned GetCodePageForCharset(const char* charset);
std::string GetContentTypeForFileName(const char* fileName);
std::string GetContentTypeForExtension(const std::string& extension);
std::string GetExtensionForContentType(const char* contentType);
// The same with the key named by the type in typeSection of MMSCTYPE.INI
// (at most 50 characters) asked between the built-ins and the system.
std::string GetExtensionForContentType(const char* contentType, const char* typeSection);
// The value of key in section of MMSCTYPE.INI in the program folder (cut
// to maxLength); empty when the file, the section or the key is missing.
std::string ReadMMSCTypeValue(const char* section, const char* key, size_t maxLength);

}  // namespace core
