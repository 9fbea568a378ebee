// web_menu: the web menu's pages (see web_menu.h).
#include "gateway/web/web_menu.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/credit.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Each value picks the test IsShown makes against the account's rights. kCredits also makes
// ApplyMenuBlocks fill in the balance inside the block.
enum class BlockRule { kAlways, kMMS, kWAPMM, kAdvanced, kAdmin, kInbox, kCredits };

struct MenuBlock {
  const char* start;
  const char* end;
  BlockRule rule;
};

// Processed in this order, each over the whole text.
constexpr MenuBlock kMenuBlocks[] = {
    {"<!@@StartBlockTextSMS@@>", "<!@@EndBlockTextSMS@@>", BlockRule::kAlways},
    {"<!@@StartBlockMMS@@>", "<!@@EndBlockMMS@@>", BlockRule::kMMS},
    {"<!@@StartBlockWAPMM@@>", "<!@@EndBlockWAPMM@@>", BlockRule::kWAPMM},
    {"<!@@StartBlockAdvanced@@>", "<!@@EndBlockAdvanced@@>", BlockRule::kAdvanced},
    {"<!@@StartBlockHeavy@@>", "<!@@EndBlockHeavy@@>", BlockRule::kAlways},
    {"<!@@StartBlockAdmin@@>", "<!@@EndBlockAdmin@@>", BlockRule::kAdmin},
    {"<!@@StartBlockEnableInbox@@>", "<!@@EndBlockEnableInbox@@>", BlockRule::kInbox},
    {"<!@@StartBlockAvailableCredits@@>", "<!@@EndBlockAvailableCredits@@>", BlockRule::kCredits},
};

// Replaced only inside a shown credits block that has its end marker, and only at its first
// occurrence there; elsewhere it stays in the page as text.
constexpr const char* kCreditsPlaceholder = "@@AvailableCredits@@";

// webOptions 0 and 176 open the MMS, WAPMM and Advanced blocks alike. 178 shows MMS only, 179
// WAPMM only, and 180 both of these but not Advanced. Any other value hides all three.
bool IsShown(BlockRule rule, const MenuRights& r) {
  switch (rule) {
    case BlockRule::kAlways:
      return true;
    case BlockRule::kMMS:
      return r.webOptions == 0 || r.webOptions == 176 || r.webOptions == 178 || r.webOptions == 180;
    case BlockRule::kWAPMM:
      return r.webOptions == 0 || r.webOptions == 176 || r.webOptions == 179 || r.webOptions == 180;
    case BlockRule::kAdvanced:
      return r.webOptions == 0 || r.webOptions == 176;
    case BlockRule::kAdmin:
      return r.adminFlag == 'j';
    case BlockRule::kInbox:
      return r.inboxFlag != 0;
    case BlockRule::kCredits:
      return r.showCredits;
  }
  return false;
}

// A match must end at or before limit, so a word that straddles it is not found. limit may not
// exceed text.size(), as the bytes are read through data() without a further check.
size_t FindNoCase(const std::string& text, const char* word, size_t from, size_t limit) {
  size_t n = strlen(word);
  for (size_t i = from; i + n <= limit; ++i) {
    if (strncasecmp(text.data() + i, word, n) == 0) return i;
  }
  return std::string::npos;
}

// The real path of rel below folder dir when it is a regular file that
// lies inside dir, else empty.
std::string RegularFileInside(const std::string& dir, const std::string& rel) {
  // An empty rel, as WebMenuPath gives for "/", stops here, which sends ServeWebMenuFile on to
  // default.htm. An empty dir means that there is no html folder.
  if (rel.empty() || dir.empty()) return "";
  std::string found = osf::FindFileNoCase(dir, rel);
  char base[PATH_MAX];
  if (found.empty() || !realpath(dir.c_str(), base)) return "";
  std::string file = ResolveInside(base, found);
  struct stat st;
  // stat follows links, so the type tested is that of the target. A folder gives an empty result
  // and the caller falls back just as for a missing file.
  if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return file;
}

std::string ProgramHtmlDirectory() {
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  std::string found = osf::FindFileNoCase(dir, "html");
  return found.empty() ? "" : found + "/";
}

std::string UserHtmlDirectory(const char* user) {
  std::string found = osf::FindFileNoCase(GetUserDirectory(user), "html");
  return found.empty() ? "" : found + "/";
}

void SendUnknownRequest(WebRequestContext& ctx) {
  SendWebErrorPage(ctx, "400 Bad Request",
                   "<HTML><HEAD><TITLE>\r\nUnknown request\r\n</TITLE></HEAD><BODY><H1>\r\nError:  "
                   "No valid parameters specified, menu not enabled\r\n</H1>\r\n\r\n</BODY></HTML>\r\n");
}

}  // namespace

// Turns a request target into a relative path: "/a%20b.htm?x=1" becomes "a b.htm". The length
// limit and the cut at the query come before decoding, so an encoded "%3F" stays in the name as
// '?' and does not start a query. A null target counts as empty.
std::string WebMenuPath(const char* target) {
  std::string raw(target ? target : "");
  raw = raw.substr(0, std::min<size_t>(raw.size(), 1024));
  size_t cut = 0;
  while (cut < raw.size() && static_cast<unsigned char>(raw[cut]) > 0x20 && raw[cut] != '?') ++cut;
  raw.resize(cut);
  // One pass, left to right: a decoded '%' is not decoded again.
  std::string path;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Both digits must be present: a '%' followed by fewer than two characters, or by anything but
    // hex digits, is copied as it stands.
    if (raw[i] == '%' && i + 2 < raw.size() && isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      path += static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
      i += 2;
    } else {
      path += raw[i];
    }
  }
  // A decoded NUL ends the name, as it would for the file system.
  path.resize(strnlen(path.c_str(), path.size()));
  // Removing one sequence can join its neighbours into another. In "..../\" taking out "../"
  // leaves "..\", whose own search has already run in this pass, so passes repeat until one
  // removes nothing. This must follow the decoding, which can produce dots and slashes too.
  for (bool again = true; again;) {
    again = false;
    for (const char* seq : {"..\\", "../"}) {
      size_t at;
      while ((at = path.find(seq)) != std::string::npos) {
        path.erase(at, 3);
        again = true;
      }
    }
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // The result is appended to a folder, so it must not begin with a slash; a path of slashes alone
  // becomes "".
  size_t first = path.find_first_not_of('/');
  return first == std::string::npos ? "" : path.substr(first);
}

// A shown block loses just its markers, a hidden one goes with everything between them. A start
// marker without an end marker is removed alone, whatever the rights, and the text after it stays.
std::string ApplyMenuBlocks(const std::string& text, const MenuRights& rights) {
  // Markers are looked for up to the first NUL only; what follows it (the
  // rest of an image) is kept as it is.
  size_t nul = text.find('\0');
  std::string head = nul == std::string::npos ? text : text.substr(0, nul);
  std::string tail = nul == std::string::npos ? "" : text.substr(nul);
  for (const MenuBlock& block : kMenuBlocks) {
    bool shown = IsShown(block.rule, rights);
    size_t startLen = strlen(block.start);
    size_t endLen = strlen(block.end);
    size_t pos = 0;
    size_t start;
    while ((start = FindNoCase(head, block.start, pos, head.size())) != std::string::npos) {
      size_t end = FindNoCase(head, block.end, start + startLen, head.size());
      if (shown) {
        if (end != std::string::npos) {
          if (block.rule == BlockRule::kCredits) {
            size_t ph = FindNoCase(head, kCreditsPlaceholder, start + startLen, end);
            if (ph != std::string::npos) {
              head.replace(ph, strlen(kCreditsPlaceholder), rights.creditText);
              // The replacement moves the end marker. With the 20-character placeholder and a
              // credit text of "12.50", an end of 100 becomes 85.
              end = end - strlen(kCreditsPlaceholder) + rights.creditText.size();
            }
          }
          // The end marker goes first, since erasing the start marker would shift its offset.
          head.erase(end, endLen);
        }
        head.erase(start, startLen);
      } else if (end != std::string::npos) {
        head.erase(start, end + endLen - start);
      } else {
        head.erase(start, startLen);
      }
      // The text behind the removed part now begins at start, so the search resumes there and
      // misses no adjoining block. Each round removes a start marker, so the loop ends.
      pos = start;
    }
  }
  return head + tail;
}

// Looks for the requested file and then for default.htm, each time in the user's folder before the
// program's, then applies the block rules and sends the page in one reply.
void ServeWebMenuFile(WebRequestContext& ctx) {
  char flag[16];
  SMSIniGetProfileString("KORVEL", "WebMenu", "Yes", flag, sizeof flag);
  if (!IsTrueValue(flag)) {
    SendUnknownRequest(ctx);
    return;
  }
  std::string rel = WebMenuPath(ctx.target);
  bool loggedIn = ctx.userName[0] != '\0';
  std::string userHtml = loggedIn ? UserHtmlDirectory(ctx.userName) : "";
  std::string programHtml = ProgramHtmlDirectory();
  std::string chosen;
  if (loggedIn) chosen = RegularFileInside(userHtml, rel);
  if (chosen.empty()) chosen = RegularFileInside(programHtml, rel);
  if (chosen.empty()) {
    // rel itself is changed because the content type below is chosen from it: a missing "x.gif"
    // answered with default.htm must go out as text/html.
    rel = "default.htm";
    if (loggedIn) chosen = RegularFileInside(userHtml, rel);
    if (chosen.empty()) chosen = RegularFileInside(programHtml, rel);
  }
  std::string content;
  osf::File file;
  if (chosen.empty() || osf::OpenFile(chosen, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0 ||
      file.Size() < 0 || !file.ReadAll(content)) {
    SendWebNotFound(ctx);
    return;
  }
  MenuRights rights;
  rights.webOptions = ctx.webOptions;
  rights.adminFlag = ctx.adminFlag;
  rights.inboxFlag = ctx.inboxFlag;
  // Without a login or credit accounting showCredits stays false, and the credits block is cut
  // from the page.
  if (loggedIn && IsUserCreditEnabled(ctx.userName)) {
    rights.showCredits = true;
    rights.creditText = FormatCreditAmount(ChargeUserCredit(ctx.userName, nullptr, 0, kCreditCheck));
  }
  std::string body = ApplyMenuBlocks(content, rights);

  const char* type = "Content-Type: text/html\r\n";
  if (FindStringNoCase(rel.c_str(), ".gif")) {
    type = "Content-Type: image/gif\r\n";
  } else if (FindStringNoCase(rel.c_str(), ".jpg")) {
    type = "Content-Type: image/jpeg\r\n";
  }
  char length[48];
  // The length is that of the processed body, as removed markers and blocks change the file's
  // size. This text also carries the blank line that ends the headers, so it must come last.
  snprintf(length, sizeof length, "Content-Length: %u\r\n\r\n", static_cast<unsigned>(body.size()));
  std::string header = std::string(ctx.VersionText()) + " 200 OK\r\n" + ctx.ConnectionHeader() + type + length;
  SendWebReply(ctx, header, body);
  ctx.handled = 1;
}

}  // namespace gw
