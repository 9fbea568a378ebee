// admin_files: content types and WEBADMIN files (see admin_files.h).
#include "gateway/admin/admin_files.h"

#include <cstring>

#include "core/debug_log.h"
#include "core/page_files.h"
#include "core/util/strutil.h"
#include "gateway/admin/admin_request.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Answers requests for the static files of the administration pages: the file is located by the
// shared page lookup, read whole, freed of its block markers and sent as one reply. The markers
// are removed before the headers are built, because Content-Length must count the text as it is
// sent.
constexpr char kStartHeavy[] = "<!@@StartBlockHeavy@@>";
constexpr char kEndHeavy[] = "<!@@EndBlockHeavy@@>";

void SendNotFound(AdminRequest& req, const std::string& path) {
  WriteDebugLogF("ProcessAdminRequest", "Not found:  %s", path.c_str());
  SendAdminReply(req, "HTTP/1.0 404 Not Found\r\n\r\n");
}

}  // namespace

std::string RemoveHeavyBlockMarkers(std::string text) {
  size_t pos = 0;
  while ((pos = text.find(kStartHeavy, pos)) != std::string::npos) {
    size_t end = text.find(kEndHeavy, pos + sizeof kStartHeavy - 1);
    // The end marker goes first because it lies behind pos; erasing it leaves pos valid for the
    // start marker. pos is not advanced afterwards, so a start marker that moves up to it is still
    // found.
    if (end != std::string::npos) text.erase(end, sizeof kEndHeavy - 1);
    text.erase(pos, sizeof kStartHeavy - 1);
  }
  return text;
}

std::string ResolvedWebAdminFolder() { return ResolvedPageFolder(kAdminTemplateFolder); }

void ServeAdminStaticFile(AdminRequest& req, const std::string& rest) {
  std::string shown = "WEBADMIN/" + rest;
  // The cut affects only the log lines; the lookup below uses the full rest.
  if (shown.size() > 261) shown.resize(261);
  WriteDebugLogF("ProcessAdminRequest", "%s", WithoutControlChars(shown).c_str());
  std::string path = FindPageFile(kAdminTemplateFolder, rest);
  osf::File file;
  std::string text;
  if (path.empty() ||
      osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0 ||
      !file.ReadAll(text)) {
    return SendNotFound(req, WithoutControlChars(shown));
  }
  text = RemoveHeavyBlockMarkers(std::move(text));
  std::string type = PageFileContentType(path);
  std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                      "\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n";
  reply += text;
  SendAdminReply(req, reply);
}

}  // namespace gw
