// web_menu: the pages people use the gateway through from a browser, served
// from the html folders for every request no other handler took.
//
// Contract:
//  - ServeWebMenuFile: with [KORVEL] WebMenu off (default on) the "Unknown
//    request" error page (400, or 200 to browsers). Otherwise the file of
//    the request path (query cut, %XX decoded once, "..\" and "../" removed
//    until none is left, '\' read as '/', names matched without regard to
//    case) from <user folder>html/ when a user is logged in and has it,
//    else from <program folder>HTML/; a path that is missing or a folder
//    gives default.htm of the user's folder, then of the program's; when
//    none opens, an empty 404. A file whose resolved path (links followed)
//    lies outside its html folder is never served.
//  - Content type image/gif for ".gif", image/jpeg for ".jpg" paths, else
//    text/html; no no-cache lines. Marked blocks are shown or cut by the
//    account's rights (ApplyMenuBlocks); a file is treated as text up to
//    its first NUL byte, so images pass unchanged.
//  - The AvailableCredits block shows for a logged-in user with credit
//    accounting on, its "@@AvailableCredits@@" replaced by the balance.
#pragma once
#include <cstdint>
#include <string>

#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

struct MenuRights {
  uint8_t webOptions = 0;  // 0, 176 All .. 180 SMS+MMS+WAPMM
  char adminFlag = 0;      // 'j' for administrators
  uint8_t inboxFlag = 0;
  bool showCredits = false;
  std::string creditText;  // replaces "@@AvailableCredits@@"
};

void ServeWebMenuFile(WebRequestContext& ctx);
// The path below the html folder for a request target ("" for the root).
std::string WebMenuPath(const char* target);
// Block processing of one page's text.
std::string ApplyMenuBlocks(const std::string& text, const MenuRights& rights);

}  // namespace gw
