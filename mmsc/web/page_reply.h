// page_reply: the two replies every page handler of the MMS service centre
// builds on: a page from its template, and a static file of its page
// folder. The template rules are the shared engine's (page_template.h),
// the file confinement the shared page_files.h.
//
// Contract:
//  - SendTemplatePage(req, folder, name, values, errorText, notFound): the
//    template <program folder>/<folder>/<name>.HTM rendered with values,
//    errorText as @@ErrorMessage@@ (HTML-escaped like every value) and the
//    condition Error (@@BeginIfError@@ ... @@EndIfError@@) set when it is
//    not empty, after "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n",
//    in one send. A template that cannot be read gets notFound as the whole
//    reply; a page that could not be built gets a 500 with no body.
//  - SendPageFolderFile(req, folder, tag): the file that the request path
//    after its first segment names in the page folder (FindPageFile):
//    "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n"
//    (logged under tag), then the file while the peer stays; a file that is
//    missing, outside the folder or unreadable: "Not found:  %s" under tag
//    and "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n".
//  - RestAfterFirstSegment(target): the target without its leading '/',
//    its first segment and that segment's '/' (empty when none follows).
#pragma once
#include <string>

#include "core/page_template.h"
#include "mmsc/core/web_routes.h"

namespace mmsc {

inline constexpr const char* kAdminPageFolder = "MMSCADMIN";
inline constexpr const char* kSignupPageFolder = "MMSCSIGNUP";
inline constexpr const char* kUserPageFolder = "MMSCUSER";
inline constexpr const char* kPageNotFound = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
inline constexpr const char* kPageFileNotFound = "HTTP/1.0 404 File Not Found\r\n\r\n";

void SendTemplatePage(const WebRequest& req, const char* folder, const std::string& name, core::PageValues values,
                      const std::string& errorText, const char* notFound);
// The same with header lines of its own after the status line (each ending
// CR LF: a session cookie) and lines cut to lineLimit - 1 bytes.
struct PageReplyOptions {
  std::string extraHeaders;
  size_t lineLimit = 1024;
};
void SendTemplatePage(const WebRequest& req, const char* folder, const std::string& name, core::PageValues values,
                      const std::string& errorText, const char* notFound, const PageReplyOptions& options);
void SendPageFolderFile(const WebRequest& req, const char* folder, const char* tag);
std::string RestAfterFirstSegment(const std::string& target);

}  // namespace mmsc
