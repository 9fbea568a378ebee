// page_files: the static files beside the page templates (page_template.h)
// of a page folder: the gateway's WEBADMIN, mmsc's MMSCADMIN, MMSCSIGNUP and
// MMSCUSER. Each server writes its own replies; the confinement and the
// content type are decided here once.
//
// Contract:
//  - ResolvedPageFolder(folder): the program folder's subfolder of that
//    name (found without regard to case) with every symbolic link
//    resolved; empty when it is missing.
//  - FindPageFile(folder, rest): the resolved path of the file that rest
//    (the request path after the folder's segment, '/'-separated) names
//    inside the page folder, each part found without regard to case; empty
//    when rest is empty, begins with '/' or '\', holds ':', a NUL or a ".."
//    part, when a part is missing, when the resolved file lies outside the
//    resolved folder (a symbolic link leading out) or is not a regular file.
//  - PageFileContentType(path): GetContentTypeForExtension of the text from
//    the file name's last '.', else "application/octet-stream".
//  - Any thread may call.
#pragma once
#include <string>

namespace core {

std::string ResolvedPageFolder(const std::string& folder);
std::string FindPageFile(const std::string& folder, const std::string& rest);
std::string PageFileContentType(const std::string& path);

}  // namespace core
