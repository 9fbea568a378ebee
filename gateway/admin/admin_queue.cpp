// admin_queue: see admin_queue.h.
#include "gateway/admin/admin_queue.h"

#include <errno.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/debug_log.h"
#include "core/mmsc_paths.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/string_list.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/message_lists.h"
#include "gateway/admin/message_pages.h"
#include "gateway/delivery/queue_folders.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/routing/route_cache.h"
#include "gateway/routing/routing_db.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"

namespace gw {

using namespace core;

namespace {

// Shows the SMS and MMS messages that wait to be sent as one list and deletes those the user
// picks. ProcessAdminRequestQueue hands the deletion to the shared request steps as a callback,
// and builds the page only when those steps have not answered already. The suffix of a message's
// name, .REQ or .MMS, decides how it is deleted, and .MMS selects its renderer. Names that a
// sender held during deletion travel in one vector from the callback to the page, which reports
// them.
constexpr char kTag[] = "ProcessAdminRequestQueue";
constexpr size_t kLineLimit = 8192;
constexpr size_t kMaxShownRecipients = 5;
constexpr size_t kMaxRouteNames = 5;
constexpr size_t kMaxInfoText = 500;

// The length test comes first, because the pointer arithmetic would start before the string for a
// name shorter than the suffix.
bool EndsNoCase(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Replaces what follows the last dot, so "A1.MMS" gives "A1.INI"; a name without a dot gets the
// ending added.
std::string WithIni(const std::string& path) {
  size_t dot = path.rfind('.');
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ".INI";
}

// Keeps the trailing slash, so a file name can be appended directly. Without any slash, rfind
// gives npos, adding 1 wraps it to 0, and the result is empty.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Deletes one queued SMS under its lock; false when a sender holds it.
bool DeleteQueuedSMS(const std::string& qdir, const std::string& id) {
  std::string path = qdir + id;
  osf::File file;
  // Opening for writing while sharing only reading is what takes the lock, so the file must stay
  // open until it has been removed.
  int rc = osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false, file);
  if (rc == EWOULDBLOCK) return false;
  // Every other failure to open counts as done, so the page does not report the message as held.
  if (rc != 0) return true;  // gone already
  // The counter and the route entry change only when this call removed the file; otherwise one
  // message could be subtracted twice.
  if (RemoveOpenQueueFile(file, path)) {
    if (!IsMMSQFolder(FolderOf(path))) SubtractStatCounter(STAT_SMSQSIZE, 1);
    // The key is the id relative to the queue directory, the same form that SMSRouteInfo looks up.
    RouteCacheRemove(id.c_str());
  }
  return true;
}

// The messages that could not be deleted, for the page.
std::vector<std::string> DeleteQueued(const std::vector<std::string>& ids) {
  std::vector<std::string> held;
  const std::string qdir = GetQueueBaseDirectory();
  const std::string vaspq = GetVASPQDirectory();
  for (const std::string& id : ids) {
    if (EndsNoCase(id, ".REQ")) {
      if (!DeleteQueuedSMS(qdir, id)) {
        WriteDebugLogF(kTag, "%s is being sent; not deleted", id.c_str());
        held.push_back(id);
      }
    } else if (EndsNoCase(id, ".MMS")) {
      // The message goes before its record. RenderMMS needs both files, so the entry drops out of
      // the list as soon as the first is gone.
      osf::RemoveFile(vaspq + id);
      osf::RemoveFile(vaspq + WithIni(id));
    } else {
      WriteDebugLogF(kTag, "DeleteMsg: %s is not a queued message", id.c_str());
    }
  }
  return held;
}

std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// One MMS of the VASP queue; false when its record has gone.
bool RenderMMS(const std::string& id, PageRow& row, std::vector<PageList>& lists) {
  const std::string vaspq = GetVASPQDirectory();
  // WithIni produces an upper-case ending, so the lookup ignores case to find a record stored as
  // ".ini" as well.
  std::string ini = osf::FindFileNoCase(FolderOf(vaspq + id), GetFileNameFromPath(WithIni(id)));
  if (ini.empty() || !osf::FileExists(vaspq + id)) return false;
  std::string sender = Cut(ini::GetStringDefault(ini, "Routing", "SenderAddress", ""), 249);
  // Text that is not a number parses as 0, and then no retry line is shown.
  unsigned retries = static_cast<unsigned>(strtoul(ini::GetStringDefault(ini, "Routing", "RetryCount", "0").c_str(),
                                                   nullptr, 10));
  std::string lastError = ini::GetStringDefault(ini, "Routing", "LastErrorInfo", "");
  std::string routes, shown;
  size_t routeCount = 0, recipients = 0;
  for (auto& [key, value] : ini::GetSection(ini, "Recipients")) {
    (void)key;
    std::string address = value;
    // For "+4512345678/TYPE=VASP:north" the type starts at 11 and "/TYPE=VASP:" is 11 characters
    // long, so the route is "north" from position 22. The address is then cut back to the bare
    // number, whatever its type.
    if (const char* type = FindStringNoCase(address.c_str(), "/TYPE=")) {
      size_t at = static_cast<size_t>(type - address.c_str());
      if (StartsWithNoCase(type, "/TYPE=VASP:") && routeCount < kMaxRouteNames) {
        std::string route = address.substr(at + 11);
        // The extra 1 counts the comma, so the joined names never exceed kMaxInfoText.
        if (!route.empty() && routes.find(route) == std::string::npos &&
            routes.size() + route.size() + 1 <= kMaxInfoText) {
          routes += (routes.empty() ? "" : ",") + route;
          ++routeCount;
        }
      }
      address.resize(at);
    }
    if (recipients < kMaxShownRecipients) shown += (shown.empty() ? "" : ", ") + address;
    // Counting goes on after the fifth recipient because the total is needed below: five are
    // listed by address, six become "6 recipients".
    ++recipients;
  }
  if (recipients > kMaxShownRecipients) shown = std::to_string(recipients) + " recipients";
  std::vector<std::string> routeLines;
  if (retries) {
    char text[64];
    snprintf(text, sizeof text, "Retry - %2u attempt(s)", retries);
    std::string retry = text;
    if (!lastError.empty()) retry += " - " + lastError;
    // The text is cut before it is escaped, so the cut cannot split an escape sequence; the line
    // break is added afterwards so that it stays a tag.
    routeLines.push_back(HtmlEscape(Cut(retry, kMaxInfoText)) + "<br/>");
  }
  routeLines.push_back(HtmlEscape(routes));
  row.push_back({"SENDER", sender, false, {}});
  row.push_back({"RECIP", Cut(shown, kMaxInfoText), false, {}});
  row.push_back({"SUBMITUSER", "", false, {}});
  lists.push_back({"ROUTEINFO", std::move(routeLines), -1, false, true});
  lists.push_back({"MSGTEXT", {"MMS Message"}, -1, false, false});
  return true;
}

// A stored route wins over a computed one, with its tabs turned into commas so that both kinds
// read alike. A missing or empty stored value falls back to the routes worked out from the
// message's own fields.
std::string SMSRouteInfo(const std::string& id, const SMSMessageRecord& r) {
  std::string value;
  if (RoutingDbLookup(id.c_str(), &value) && !value.empty()) {
    for (char& c : value) {
      if (c == '\t') c = ',';
    }
    return value;
  }
  StringList* routes = nullptr;
  GetMessageRoutes(r.SubmitUser, r.Sender, r.PhoneNumber, r.Binary, r.ServiceType, routes);
  std::string joined;
  for (uint32_t i = 0; i < StringListCount(routes); ++i) {
    joined += (joined.empty() ? "" : ",") + std::string(StringListGet(routes, i));
  }
  // The names were copied into the joined string above, so the list can be released here; it must
  // not be used afterwards.
  StringListFree(routes);
  return joined;
}

// One queued SMS; false when its file has gone.
bool RenderSMS(const std::string& id, PageRow& row, std::vector<PageList>& lists) {
  osf::File f;
  // Reading shares both reading and writing, unlike the open in DeleteQueuedSMS, since showing a
  // row needs no exclusive hold.
  if (osf::OpenFile(GetQueueBaseDirectory() + id, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite,
                    osf::kOpenExisting, false, f) != 0) {
    return false;
  }
  auto record = std::make_unique<SMSMessageRecord>();
  LoadSMSMessage(f, *record);
  f.Close();
  SMSText t = SMSDisplayText(*record);
  std::vector<std::string> routeLines, textLines;
  if (record->RetryCount) {
    char text[64];
    snprintf(text, sizeof text, "Retry: %u attempt%s", static_cast<unsigned>(record->RetryCount),
             record->RetryCount == 1 ? "" : "s");
    routeLines.push_back(std::string(text) + "<br/>");
  }
  routeLines.push_back(HtmlEscape(SMSRouteInfo(id, *record)));
  if (!t.udhLine.empty()) textLines.push_back(HtmlEscape(t.udhLine) + "<br/>");
  textLines.push_back(HtmlEscape(t.text));
  row.push_back({"SENDER", record->Sender, false, {}});
  row.push_back({"RECIP", record->PhoneNumber, false, {}});
  row.push_back({"SUBMITUSER", record->SubmitUser, false, {}});
  lists.push_back({"ROUTEINFO", std::move(routeLines), -1, false, true});
  lists.push_back({"MSGTEXT", std::move(textLines), -1, false, true});
  return true;
}

void BuildQueuePage(MessagePageRequest& req, size_t topMsg, const std::vector<std::string>& held) {
  // Loaded before the queues are listed, so a missing template costs no scan of the folders.
  TemplateRef tpl = LoadPageTemplate("MSGQ", kAdminTemplateFolder);
  if (!tpl) return SendMessagePageReply(req, kFileNotFound);
  MessageList list;
  ListOutboundQueueMessages(list);
  ListVASPQueueMessages(list);
  // Both queues are collected before the one sort, so that SMS and MMS are interleaved instead of
  // standing in two blocks.
  SortMessageList(list, false);
  PageValues pv;
  pv.Set("PostURL", "/ADMIN/Q");
  pv.Set("QuitURL", "/ADMIN/Q");
  std::string heldText;
  for (const std::string& id : held) heldText += (heldText.empty() ? "" : ", ") + id;
  pv.Set("DeleteResult", heldText.empty() ? "" : "Being sent, not deleted: " + heldText);
  pv.SetCondition("DeleteResult", !heldText.empty());
  SendMessageListPage(req, *tpl, pv, list, topMsg, kLineLimit,
                      [](const MessageListEntry& e, PageRow& row, std::vector<PageList>& lists) {
                        // A message may be sent or deleted between listing and rendering; the
                        // renderers return false for that case.
                        return EndsNoCase(e.path, ".MMS") ? RenderMMS(e.path, row, lists)
                                                          : RenderSMS(e.path, row, lists);
                      });
}

}  // namespace

void ProcessAdminRequestQueue(AdminRequest& admin) {
  MessagePageRequest req{admin.ctx, "", &admin.session, AdminReplyExtraHeaders(admin)};
  std::vector<std::string> held;
  size_t topMsg = 0;
  // Captures the vector by reference, so it must be declared outside and outlive the request steps
  // that call this.
  auto remove = [&held](const std::vector<std::string>& ids) { held = DeleteQueued(ids); };
  // True means that the request has been answered, and a second reply must not follow. Deletion
  // happens in here, before the page lists the queues, so the list shows what is left.
  if (RunMessageRequestSteps(req, remove, GetMMSInDirectory(), topMsg)) return;
  BuildQueuePage(req, topMsg, held);
}

}  // namespace gw
