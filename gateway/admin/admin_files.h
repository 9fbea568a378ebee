// admin_files: the static files of the WEBADMIN folder (found, confined and
// typed by the shared page_files, core/page_files.h).
//
// Contract:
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

#include "core/content_types.h"
#include "core/page_files.h"
#include "core/util/fileutil.h"

namespace gw {

using namespace core;

struct AdminRequest;

// The program folder's subfolder of the administration pages' templates
// and static files (handed to LoadPageTemplate).
inline constexpr const char* kAdminTemplateFolder = "WEBADMIN";

std::string RemoveHeavyBlockMarkers(std::string text);
void ServeAdminStaticFile(AdminRequest& req, const std::string& rest);

// The WEBADMIN folder of the program folder (found without regard to
// case), resolved; empty when missing.
std::string ResolvedWebAdminFolder();

}  // namespace gw
