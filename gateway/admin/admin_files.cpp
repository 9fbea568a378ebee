// admin_files: content types and WEBADMIN files (see admin_files.h).
#include "gateway/admin/admin_files.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "gateway/admin/admin_request.h"
#include "gateway/core/content_types.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/util/fileutil.h"
#include "gateway/core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

namespace {

constexpr char kStartHeavy[] = "<!@@StartBlockHeavy@@>";
constexpr char kEndHeavy[] = "<!@@EndBlockHeavy@@>";

void SendNotFound(AdminRequest& req, const std::string& path) {
  WriteDebugLogF("ProcessAdminRequest", "Not found:  %s", path.c_str());
  SendAdminReply(req, "HTTP/1.0 404 Not Found\r\n\r\n");
}

bool HasUnsafePart(const std::string& rest) {
  if (rest.empty() || rest[0] == '/' || rest[0] == '\\' || rest.find(':') != std::string::npos) return true;
  if (rest.find('\0') != std::string::npos) return true;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of("/\\", pos);
    if (end == std::string::npos) end = rest.size();
    if (rest.compare(pos, end - pos, "..") == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Each path component looked up without regard to case.
std::string FindPathNoCase(std::string dir, const std::string& rest) {
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(pos, end - pos);
    if (!part.empty()) {
      std::string found = osf::FindFileNoCase(dir + "/", part);
      if (found.empty()) return "";
      dir = found;
    }
    pos = end + 1;
  }
  return dir;
}

}  // namespace

std::string RemoveHeavyBlockMarkers(std::string text) {
  size_t pos = 0;
  while ((pos = text.find(kStartHeavy, pos)) != std::string::npos) {
    size_t end = text.find(kEndHeavy, pos + sizeof kStartHeavy - 1);
    if (end != std::string::npos) text.erase(end, sizeof kEndHeavy - 1);
    text.erase(pos, sizeof kStartHeavy - 1);
  }
  return text;
}

std::string ResolvedWebAdminFolder() {
  char program[MAX_PATH];
  GetRealProgramDirectory(program);
  std::string dir = osf::FindFileNoCase(program, kAdminTemplateFolder);
  char resolved[PATH_MAX];
  if (dir.empty() || !realpath(dir.c_str(), resolved)) return "";
  return resolved;
}

void ServeAdminStaticFile(AdminRequest& req, const std::string& rest) {
  std::string webadmin = ResolvedWebAdminFolder();
  std::string shown = "WEBADMIN/" + rest;
  if (shown.size() > 261) shown.resize(261);
  WriteDebugLogF("ProcessAdminRequest", "%s", WithoutControlChars(shown).c_str());
  if (webadmin.empty() || HasUnsafePart(rest)) return SendNotFound(req, WithoutControlChars(shown));
  std::string found = FindPathNoCase(webadmin, rest);
  std::string path = found.empty() ? "" : ResolveInside(webadmin, found);
  osf::File file;
  std::string text;
  if (path.empty() ||
      osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0 ||
      !file.ReadAll(text)) {
    return SendNotFound(req, WithoutControlChars(shown));
  }
  text = RemoveHeavyBlockMarkers(std::move(text));
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  std::string type = dot == std::string::npos ? "application/octet-stream" : GetContentTypeForExtension(name.substr(dot));
  std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                      "\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n";
  reply += text;
  SendAdminReply(req, reply);
}

}  // namespace gw
