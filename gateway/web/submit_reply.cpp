// submit_reply: the page that answers a queued send API request (see
// submit_reply.h).
#include "gateway/web/submit_reply.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/core/util/file_line.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/template.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

namespace {

constexpr const char* kContinuePlaceholder = "@@ContinueURL@@";
constexpr const char* kSubmitInfoPlaceholder = "@@SubmitInfo@@";
constexpr const char* kSafeContinueURL = "javascript:history.back()";
constexpr size_t kLineSize = 2048;
constexpr size_t kSubmitInfoSize = 1024;

const char* SafeContinueURL(const char* url) {
  if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) return url;
  return kSafeContinueURL;
}

// The forms of the placeholder that ReplaceTextHTMLEscaped replaces.
bool HoldsSubmitInfo(const char* line) {
  return strstr(line, kSubmitInfoPlaceholder) || strstr(line, "@@submitinfo@@") || strstr(line, "@@SUBMITINFO@@");
}

std::string ContinueLine(const char* line, const char* url) {
  char buf[kLineSize];
  snprintf(buf, sizeof buf, "%s", line);
  ReplaceTextURLEncoded(buf, kContinuePlaceholder, url, sizeof buf);
  return std::string(buf) + "\r\n";
}

void AppendSubmitInfoLines(std::string& body, const char* line, StringList* list) {
  uint32_t n = StringListCount(list);
  for (uint32_t i = 0; i < n; ++i) {
    char buf[kSubmitInfoSize];
    snprintf(buf, sizeof buf, "%s", line);
    ReplaceTextHTMLEscaped(buf, kSubmitInfoPlaceholder, StringListGet(list, i), sizeof buf);
    body += buf;
    body += "\r\n";
  }
}

// The template's lines as last read, kept while the file is unchanged.
struct TemplateCache {
  std::mutex lock;
  std::string path;
  osf::FileStamp stamp;
  std::shared_ptr<const std::vector<std::string>> lines;
};

TemplateCache& SubmitTemplate() {
  static TemplateCache cache;
  return cache;
}

// The lines of the template at path (each as read, up to kLineSize - 1
// bytes), or null when it does not open.
std::shared_ptr<const std::vector<std::string>> TemplateLines(const std::string& path) {
  osf::FileStamp stamp;
  if (!osf::StampFileWatched(path, stamp)) return nullptr;
  TemplateCache& cache = SubmitTemplate();
  {
    std::lock_guard<std::mutex> g(cache.lock);
    if (cache.lines && cache.path == path && cache.stamp == stamp) return cache.lines;
  }
  osf::File file;
  if (osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0) return nullptr;
  auto lines = std::make_shared<std::vector<std::string>>();
  char line[kLineSize];
  while (ReadFileLine(file, line, sizeof line)) lines->emplace_back(line);
  std::lock_guard<std::mutex> g(cache.lock);
  // Stamped before the read: a change during it shows as a new stamp.
  if (osf::IsSettled(stamp)) {
    cache.path = path;
    cache.stamp = stamp;
    cache.lines = lines;
  }
  return lines;
}

bool BodyFromTemplate(WebRequestContext& ctx, const char* url, std::string& body) {
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  std::string path = osf::FindFileNoCaseCached(dir, "HTML/SUBMITOK.HTM");
  if (path.empty()) return false;
  auto lines = TemplateLines(path);
  if (!lines) return false;
  for (const std::string& text : *lines) {
    const char* line = text.c_str();
    if (FindStringNoCase(line, kContinuePlaceholder)) {
      body += ContinueLine(line, url);
    } else if (HoldsSubmitInfo(line)) {
      if (ctx.submitted) AppendSubmitInfoLines(body, line, ctx.submitted);
    } else {
      body += text;
      body += "\r\n";
    }
  }
  return true;
}

}  // namespace

void SendSubmitReply(WebRequestContext& ctx) {
  if (ctx.handled) return;
  const char* url = SafeContinueURL(ctx.continueURL);
  std::string body;
  if (!BodyFromTemplate(ctx, url, body)) {
    body = "<HTML>\r\n<HEAD><TITLE>Message Submitted</TITLE></HEAD>\r\n<BODY>\r\n<p>Message Submitted<p>\r\n";
    body += ContinueLine("<a href=\"@@ContinueURL@@\">Continue</a>", url);
    AppendSubmitInfoLines(body, kSubmitInfoPlaceholder, ctx.submitted);
    body += "<p>\r\n</BODY></HTML>\r\n";
  }
  char length[48];
  snprintf(length, sizeof length, "Content-Length: %u\r\n\r\n", static_cast<unsigned>(body.size()));
  std::string header = std::string(ctx.VersionText()) + " 200 OK\r\n" + ctx.ConnectionHeader() +
                       "Content-Type: text/html\r\n" + kNoCacheLines + "\r\n" + length;
  SendWebReply(ctx, header, body);
  ctx.handled = 1;
}

}  // namespace gw
