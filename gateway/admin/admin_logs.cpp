// admin_logs: see admin_logs.h.
#include "gateway/admin/admin_logs.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/util/strutil.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/message_pages.h"
#include "platform/base/eventlog.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Shows the log files and the product's events to the administrator. A LogFile value is reduced to
// a bare name and tried in two folders; if that fails before anything is sent, the request ends in
// the list page instead. The list is gathered from the folders anew for each view. The event page
// handles Clear before it reads the store, so what it shows is the state after clearing.
constexpr char kLogTag[] = "ProcessAdminRequestLogFiles";
constexpr char kEventSource[] = "DudeZOV";
// Bounds the events read, before the source filter, so the page can hold fewer than this.
constexpr size_t kMaxEvents = 50000;
// Counts the whole entry: 19 characters of time, " - " and "Error: " take 29, which leaves 994 for
// the event's own text.
constexpr size_t kMaxEntryText = 1023;

using FolderGetter = void (*)(char*);

// One folder, the pattern looked for in it and up to two names to leave out; a null entry is an
// unused slot.
struct LogListing {
  FolderGetter folder;
  const char* pattern;
  const char* leftOut[2];
};

// SMSDEBUG.LOG fits both the first and the second pattern, so without its exclusion it would be
// listed twice when both getters name the same folder. The rows' order is the order of the list.
constexpr LogListing kLogListings[] = {
    {GetDebugLogDirectory, "*DEBUG.LOG", {nullptr, nullptr}},
    {GetLogDirectory, "SMS*.LOG", {"SMSDEBUG.LOG", nullptr}},
    {GetMMSCLogDirectory, "MMS*.LOG", {"MMSCDEBUG.LOG", "GASTROVDEBUG.LOG"}},
};

std::string Folder(FolderGetter get) {
  char dir[MAX_PATH];
  get(dir);
  return dir;
}

std::vector<std::string> ListedLogs() {
  std::vector<std::string> names;
  for (const LogListing& l : kLogListings) {
    for (const std::string& name : osf::ListFolderNoCase(Folder(l.folder), l.pattern)) {
      bool out = false;
      // The null test must come before strcasecmp, which needs two real strings.
      for (const char* skip : l.leftOut) out = out || (skip && strcasecmp(name.c_str(), skip) == 0);
      if (!out) names.push_back(name);
    }
  }
  return names;
}

// The bare log name of a LogFile value, or empty.
std::string BareLogName(std::string value) {
  size_t cut = value.find('\\');
  if (cut != std::string::npos) value.resize(cut);
  cut = value.find('/');
  if (cut != std::string::npos) value.resize(cut);
  // "../SMS.LOG" has been cut to ".." by now and is refused here. The length test comes first
  // because size() - 4 would wrap round for a shorter value; five is one character plus ".LOG".
  if (value.size() < 5 || value[0] == '.' || strcasecmp(value.c_str() + value.size() - 4, ".LOG") != 0) return "";
  return value;
}

// Opens name inside folder (links followed, the result inside it).
bool OpenLogIn(const std::string& folder, const std::string& name, osf::File& file) {
  std::string path = osf::FindFileNoCase(folder, name);
  char resolved[PATH_MAX];
  // The folder itself is resolved too, so that a log folder reached through a link is compared by
  // its real path. A folder that does not exist fails here.
  if (path.empty() || !realpath(folder.c_str(), resolved)) return false;
  std::string inside = ResolveInside(resolved, path);
  return !inside.empty() &&
         osf::OpenFile(inside, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) == 0;
}

// False means that nothing has been sent and the caller may still answer with the list page; after
// true the reply is finished.
bool ServeLogFile(AdminRequest& req, const std::string& name) {
  osf::File file;
  // The second folder is tried when the first attempt fails, so the private data folder wins if
  // both hold the name.
  if (!OpenLogIn(Folder(GetPrivateDataDirectory), name, file) && !OpenLogIn(Folder(GetLogDirectory), name, file)) {
    return false;
  }
  // Read once, so that Content-Length and the send call get the same number even if the log grows
  // meanwhile.
  int64_t size = file.Size();
  if (size < 0) return false;
  char header[300];
  snprintf(header, sizeof header,
           "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
           "no-cache\r\nConnection: close\r\nContent-Length: %u\r\n\r\n",
           static_cast<unsigned>(size == 0 ? 7 : size));
  WriteDebugLog(kLogTag, header);
  std::string head = header;
  // The extra lines go in right after the status line, at offset 17 for "HTTP/1.0 200 OK" and its
  // line end. The debug log has already been written and does not show them.
  head.insert(head.find("\r\n") + 2, AdminReplyExtraHeaders(req));
  if (size == 0) {
    head += "(Empty)";
    SendData(req.ctx.socket, req.ctx.session, head.data(), head.size());
  } else {
    SendAFileWhileConnected(req.ctx.socket, req.ctx.session, file, head.c_str(), size);
  }
  return true;
}

const char* TypeWord(EventType type) {
  switch (type) {
    case kEventError:
      return "Error: ";
    case kEventWarning:
      return "Warning: ";
    default:
      return "Info: ";
  }
}

}  // namespace

void ProcessAdminRequestLogFiles(AdminRequest& req) {
  char* request = req.ctx.request.data;
  std::string value = RequestValue(request, "LogFile", 1025);
  if (!value.empty()) {
    std::string name = BareLogName(value);
    if (!name.empty() && ServeLogFile(req, name)) return;
  }
  TemplateRef tpl = LoadPageTemplate("LOGFILES", kAdminTemplateFolder);
  if (!tpl) return SendAdminReply(req, kFileNotFound);
  PageValues pv;
  pv.lists.push_back({"LogFileList", ListedLogs(), -1, false});
  pv.Set("PostURL", "/ADMIN/LOGFILES");
  pv.Set("QuitURL", "/ADMIN");
  pv.Set("AdminToken", req.session.token);
  PageBuffer page;
  AppendPageBuffer(page, kMessagePageHeader);
  RenderTemplate(*tpl, pv, page);
  SendAdminPage(req, page);
}

void ProcessAdminRequestEventLog(AdminRequest& req) {
  char* request = req.ctx.request.data;
  // Loaded before Clear is handled, so a missing template leaves the events untouched.
  TemplateRef tpl = LoadPageTemplate("EVENTLOG", kAdminTemplateFolder);
  if (!tpl) return SendAdminReply(req, kFileNotFound);
  bool cleared = false;
  if (!RequestValue(request, "Clear", 64).empty()) {
    // A refused Clear is not an error for the browser: the page is shown with all its events and
    // the Cleared condition false.
    if (!req.post || !AdminFormTokenMatches(request, req.session)) {
      WriteDebugLog("ProcessAdminRequestEventLog", "Clear refused: not a POST with the form token");
    } else {
      cleared = ClearEvents();
    }
  }
  PageValues pv;
  PageList events{"EVENTLOG", {}, -1, true};
  for (const EventEntry& e : ReadEvents(kMaxEvents)) {
    if (strcasecmp(e.source.c_str(), kEventSource) != 0) continue;
    std::string text = e.time + " - " + TypeWord(e.type) + e.text;
    if (text.size() > kMaxEntryText) text.resize(kMaxEntryText);
    events.items.push_back(std::move(text));
  }
  pv.lists.push_back(std::move(events));
  pv.Set("PostURL", "/ADMIN/EVENTLOG");
  pv.Set("QuitURL", "/ADMIN");
  pv.Set("AdminToken", req.session.token);
  pv.SetCondition("Cleared", cleared);
  PageBuffer page;
  AppendPageBuffer(page,
                   "HTTP/1.0 200 OK\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\nContent-Type: "
                   "text/html\r\n\r\n");
  RenderTemplate(*tpl, pv, page);
  SendAdminPage(req, page);
}

}  // namespace gw
