// admin_files: content types and the static files of the WEBADMIN folder.
//
// Contract:
//  - GetContentTypeForExtension: a value holding '/' is a content type
//    already and comes back as it is; otherwise the extension (a leading
//    '.' added when missing) is looked up as GetContentTypeForFileName
//    does, with ".dm" (application/vnd.oma.drm.message) first; unknown
//    extensions give "application/" and the extension.
//  - RemoveHeavyBlockMarkers: every "<!@@StartBlockHeavy@@>" and the first
//    "<!@@EndBlockHeavy@@>" after it are removed, the text between kept; a
//    start marker without an end loses only itself.
//  - ServeAdminStaticFile(req, rest): rest is the target after "/ADMIN/" up
//    to the first blank (a query string stays part of the name). Served
//    only when, resolved with every symbolic link followed, the file lies
//    inside the program folder's WEBADMIN folder and is a regular file;
//    names are looked up without regard to case. Otherwise (and when it
//    cannot be read) "404 Not Found" and the debug line "Not found:  %s".
#pragma once
#include <string>

namespace gw {

struct AdminRequest;

std::string GetContentTypeForExtension(const std::string& extension);
std::string RemoveHeavyBlockMarkers(std::string text);
void ServeAdminStaticFile(AdminRequest& req, const std::string& rest);

// The WEBADMIN folder of the program folder (found without regard to
// case), resolved; empty when missing.
std::string ResolvedWebAdminFolder();
// path resolved (symbolic links followed) when it lies inside folder
// (itself resolved, without trailing '/'); else empty.
std::string ResolveInside(const std::string& folder, const std::string& path);

}  // namespace gw
