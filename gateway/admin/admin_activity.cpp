// admin_activity: see admin_activity.h.
#include "gateway/admin/admin_activity.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/http_message.h"
#include "core/request_params.h"
#include "core/util/file_line.h"
#include "core/util/strutil.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/message_lists.h"
#include "gateway/admin/message_pages.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Builds the recent-activity page by walking back in time an hour at a step, loading the logs of a
// day when the walk enters it and collecting the lines filed under each hour.
// ProcessAdminRequestActivity settles the filter first, from the cookie or from the submitted
// form, and hands the same text to CollectActivityEntries and to the check box conditions. That
// filter is one string of words ending in '-', searched for a word wherever something may be
// hidden. The collected entries are sorted at the end, since within an hour they arrive log by
// log.
constexpr int kMaxHours = 168;
constexpr size_t kEntryStop = 10000;
constexpr int64_t kTailBytes = 1048576;
constexpr size_t kLineSize = 1001;
constexpr size_t kCookieSize = 2048;
constexpr char kCookieName[] = "recentactivityfilter=";

struct ActivityLog {
  const char* name;
  const char* label;  // null: the MMSC log, lines kept as read
  const char* filterWord;
};

// The position in this table is also the index into the days array of CollectActivityEntries, and
// it decides which log's lines are collected first within an hour.
constexpr ActivityLog kLogs[] = {
    {"SMSOUT", "SMSOut", "smsout-"},
    {"SMSIN", "SMSIn", "smsin-"},
    {"SMSWEB", "SMSSubmit", "smssubmit-"},
    {"MMSC", nullptr, nullptr},
};

// MMSC event types and the word that hides them (compared on the type's
// first characters).
struct MMSCType {
  const char* prefix;
  const char* filterWord;
};
constexpr MMSCType kMMSCTypes[] = {
    {"MMSOUT", "mmsout-"}, {"MMSIN", "mmsin-"}, {"SMTPIN", "mmsin-"}, {"MMSRETRIEVE", "mmsretrieve-"}};

// Check box conditions and the word each stands for.
constexpr const char* kFilterConditions[][2] = {
    {"HideSMSOut", "smsout-"}, {"HideSMSIn", "smsin-"},   {"HideSMSSubmit", "smssubmit-"},
    {"HideMMSOut", "mmsout-"}, {"HideMMSIn", "mmsin-"}, {"HideMMSRetrieve", "mmsretrieve-"}};

// A null word hides nothing, so the MMSC log is read whatever the filter says and EntryOf drops
// its lines one by one. Substring search is enough for joined words because each ends in '-' and
// none is the tail of another.
bool Hidden(const std::string& filter, const char* word) { return word && FindStringNoCase(filter.c_str(), word); }

// The lines of one day's log, last 1 MB, grouped by hour.
using HourLines = std::map<int, std::vector<std::string>>;

// A missing or unopenable log gives an empty map, so a day without traffic adds no entries and is
// no error.
HourLines ReadDayLog(const std::string& folder, const char* name, const struct tm& day) {
  HourLines hours;
  char fileName[64];
  snprintf(fileName, sizeof fileName, "%s-%04u%02u%02u.LOG", name, static_cast<unsigned>(day.tm_year + 1900),
           static_cast<unsigned>(day.tm_mon + 1), static_cast<unsigned>(day.tm_mday));
  std::string path = osf::FindFileNoCase(folder, fileName);
  osf::File f;
  if (path.empty() ||
      osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, f) != 0) {
    return hours;
  }
  std::vector<char> line(kLineSize);
  int64_t size = f.Size();
  if (size > kTailBytes) {
    f.Seek(size - kTailBytes);
    ReadFileLine(f, line.data(), line.size());
  }
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%04u-%02u-%02u ", static_cast<unsigned>(day.tm_year + 1900),
           static_cast<unsigned>(day.tm_mon + 1), static_cast<unsigned>(day.tm_mday));
  while (ReadFileLine(f, line.data(), line.size()) != 0) {
    const char* l = line.data();
    // The prefix takes 11 characters including its blank, so the hour stands at 11 and 12 and the
    // colon at 13: "2024-03-05 17:20:01,..." is filed under 17. The tests run left to right, so a
    // line shorter than this fails before a character beyond its end is looked at.
    if (strncasecmp(l, prefix, 11) != 0 || !isdigit(static_cast<unsigned char>(l[11])) ||
        !isdigit(static_cast<unsigned char>(l[12])) || l[13] != ':') {
      continue;
    }
    hours[(l[11] - '0') * 10 + (l[12] - '0')].push_back(l);
  }
  return hours;
}

// The entry a log line gives; empty when it is dropped.
std::string EntryOf(const ActivityLog& log, const std::string& line, const std::string& filter) {
  size_t comma = line.find(',');
  if (log.label) {
    if (comma == std::string::npos) return "";
    // With the label SMSOut, "2024-03-05 17:20:01,abc" becomes "2024-03-05 17:20:01,SMSOut,abc",
    // which puts the kind in the same field as in an MMSC line.
    return line.substr(0, comma) + "," + log.label + "," + line.substr(comma + 1);
  }
  // Without a second field there is no event type to compare, so the line is kept whatever the
  // filter says.
  if (comma == std::string::npos) return line;
  size_t type = line.find_first_not_of(" \t", comma + 1);
  if (type == std::string::npos) return line;
  for (const MMSCType& t : kMMSCTypes) {
    if (strncasecmp(line.c_str() + type, t.prefix, strlen(t.prefix)) == 0 && Hidden(filter, t.filterWord)) return "";
  }
  return line;
}

std::string FilterCookie(const char* request) {
  std::vector<char> cookie(kCookieSize);
  if (!GetHeaderValue(request, "Cookie:", cookie.data(), cookie.size())) return "";
  const char* at = FindAfterStringNoCase(cookie.data(), kCookieName);
  if (!at) return "";
  const char* end = strchr(at, ';');
  return std::string(at, end ? static_cast<size_t>(end - at) : strlen(at));
}

// The filter the page's form asks for: its Hide values joined.
std::string FormFilter(char* request) {
  std::string filter;
  char value[64];
  for (int n = 1; n <= 16; ++n) {
    if (!GetRequestParameterN(request, "Hide", n, value, sizeof value)) break;
    for (const auto& c : kFilterConditions) {
      // The table's own spelling is appended, not the submitted value, so the text that later goes
      // into the Set-Cookie line consists of known words only. Hide values "smsin-" and "MMSOUT-"
      // give "smsin-mmsout-"; a repeated value adds nothing.
      if (strcasecmp(value, c[1]) == 0 && filter.find(c[1]) == std::string::npos) filter += c[1];
    }
  }
  return filter;
}

}  // namespace

std::vector<std::string> CollectActivityEntries(const std::string& filter) {
  char dir[MAX_PATH];
  GetLogDirectory(dir);
  const std::string folder = dir;
  std::vector<std::string> entries;
  time_t at = WallClockSeconds();
  int cachedDay = -1;
  HourLines days[std::size(kLogs)];
  for (int hour = 0; hour < kMaxHours && entries.size() < kEntryStop; ++hour, at -= 3600) {
    struct tm tm {};
    localtime_r(&at, &tm);
    // The date as one number, 20240305 for 5 March 2024. The walk only goes backwards, so
    // remembering a single day is enough, and the initial -1 makes the first hour load its logs.
    int dayKey = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    if (dayKey != cachedDay) {
      for (size_t k = 0; k < std::size(kLogs); ++k) {
        // A hidden log is not opened at all, but its slot must still be emptied.
        days[k] = Hidden(filter, kLogs[k].filterWord) ? HourLines{} : ReadDayLog(folder, kLogs[k].name, tm);
      }
      cachedDay = dayKey;
    }
    for (size_t k = 0; k < std::size(kLogs); ++k) {
      auto it = days[k].find(tm.tm_hour);
      if (it == days[k].end()) continue;
      for (const std::string& line : it->second) {
        std::string entry = EntryOf(kLogs[k], line, filter);
        if (!entry.empty()) entries.push_back(std::move(entry));
      }
    }
  }
  // Within an hour the lines come in file order and log after log, so the order by time is made
  // only here. Entries that compare equal keep the order in which they were collected.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return CompareEntriesDescending(a, b) < 0; });
  return entries;
}

void ProcessAdminRequestActivity(AdminRequest& req) {
  char* request = req.ctx.request.data;
  std::string filter = FilterCookie(request);
  std::string setCookie;
  // SetFilter tells a submitted form with no box ticked from a plain view of the page. The first
  // gives an empty filter and a cookie with an empty value, so everything is shown again; the
  // second keeps what the cookie says.
  if (!RequestValue(request, "SetFilter", 16).empty()) {
    filter = FormFilter(request);
    setCookie = std::string("Set-Cookie: ") + kCookieName + filter + "; Path=/ADMIN; HttpOnly; SameSite=Strict" +
                (req.ctx.session ? "; Secure" : "") + "\r\n";
  }
  TemplateRef tpl = LoadPageTemplate("ACTIVITY", kAdminTemplateFolder);
  if (!tpl) return SendAdminReply(req, kFileNotFound);
  PageValues pv;
  pv.lists.push_back({"LOGENTRY", CollectActivityEntries(filter), -1, true});
  for (const auto& c : kFilterConditions) pv.SetCondition(c[0], Hidden(filter, c[1]));
  pv.Set("PostURL", "/ADMIN/ACTIVITY");
  pv.Set("QuitURL", "/ADMIN");
  pv.Set("AdminToken", req.session.token);
  PageBuffer page;
  // setCookie is either empty or a whole header line with its line end, so it can stand between
  // the other headers without further checks.
  AppendPageBuffer(page, "HTTP/1.0 200 OK\r\n" + setCookie +
                             "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\nContent-Type: "
                             "text/html\r\n\r\n");
  RenderTemplate(*tpl, pv, page, 2048);
  SendAdminPage(req, page);
}

}  // namespace gw
