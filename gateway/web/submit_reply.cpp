// submit_reply: the page that answers a queued send API request (see
// submit_reply.h).
#include "gateway/web/submit_reply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/file_line.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/util/text_escape.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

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
constexpr const char* kSubmitInfoForms[] = {kSubmitInfoPlaceholder, "@@submitinfo@@", "@@SUBMITINFO@@"};

// The first of those forms in text from from on, or npos.
size_t FindSubmitInfo(std::string_view text, size_t from) {
  size_t at = std::string_view::npos;
  for (const char* form : kSubmitInfoForms) at = std::min(at, text.find(form, from));
  return at;
}

bool HoldsSubmitInfo(const char* line) { return FindSubmitInfo(line, 0) != std::string_view::npos; }

std::string ContinueLine(const char* line, const char* url) {
  char buf[kLineSize];
  snprintf(buf, sizeof buf, "%s", line);
  ReplaceTextURLEncoded(buf, kContinuePlaceholder, url, sizeof buf);
  return std::string(buf) + "\r\n";
}

// A "@@SubmitInfo@@" line, split once where that is the same as replacing
// through ReplaceTextHTMLEscaped: one placeholder, no width after it, and
// a line that the line buffer does not cut.
struct SubmitInfoLine {
  std::string text;
  bool split = false;
  std::string before;
  std::string after;
};

SubmitInfoLine ParseSubmitInfoLine(std::string text) {
  SubmitInfoLine line;
  const size_t formSize = std::strlen(kSubmitInfoPlaceholder);
  size_t at = FindSubmitInfo(text, 0);
  if (text.size() < kSubmitInfoSize && text.find('\0') == std::string::npos && at != std::string::npos) {
    size_t rest = at + formSize;
    if (rest == text.size() || (text[rest] != ':' && FindSubmitInfo(text, rest) == std::string::npos)) {
      line.split = true;
      line.before = text.substr(0, at);
      line.after = text.substr(rest);
    }
  }
  line.text = std::move(text);
  return line;
}

void AppendSubmitInfoLines(std::string& body, const SubmitInfoLine& line, StringList* list) {
  uint32_t n = StringListCount(list);
  for (uint32_t i = 0; i < n; ++i) {
    const char* entry = StringListGet(list, i);
    if (line.split) {
      size_t start = body.size();
      body += line.before;
      body += HtmlEscape(entry ? entry : "");
      body += line.after;
      // The line buffer's cut.
      if (body.size() - start > kSubmitInfoSize - 1) body.resize(start + kSubmitInfoSize - 1);
    } else {
      char buf[kSubmitInfoSize];
      snprintf(buf, sizeof buf, "%s", line.text.c_str());
      ReplaceTextHTMLEscaped(buf, kSubmitInfoPlaceholder, entry, sizeof buf);
      body += buf;
    }
    body += "\r\n";
  }
}

// The template's lines sorted out once: runs of plain lines joined with
// their CR LF, the continue lines and the submit-info lines.
struct TemplatePart {
  enum Kind { kPlain, kContinue, kSubmitInfo } kind;
  std::string text;
  SubmitInfoLine info;
  std::string safeLine;  // kContinue: the line for the safe continue URL
};
using TemplateParts = std::vector<TemplatePart>;

TemplateParts ParseTemplate(const std::vector<std::string>& lines) {
  TemplateParts parts;
  for (const std::string& text : lines) {
    const char* line = text.c_str();
    if (FindStringNoCase(line, kContinuePlaceholder)) {
      parts.push_back({TemplatePart::kContinue, text, {}, ContinueLine(line, kSafeContinueURL)});
    } else if (HoldsSubmitInfo(line)) {
      parts.push_back({TemplatePart::kSubmitInfo, {}, ParseSubmitInfoLine(text), {}});
    } else {
      if (parts.empty() || parts.back().kind != TemplatePart::kPlain) parts.push_back({TemplatePart::kPlain, {}, {}, {}});
      parts.back().text += line;
      parts.back().text += "\r\n";
    }
  }
  return parts;
}

// The template as last read, kept while the file is unchanged.
struct TemplateCache {
  std::mutex lock;
  std::string path;
  osf::FileStamp stamp;
  std::shared_ptr<const TemplateParts> parts;
};

TemplateCache& SubmitTemplate() {
  static TemplateCache cache;
  return cache;
}

// The template at path (each line as read, up to kLineSize - 1 bytes), or
// null when it does not open.
std::shared_ptr<const TemplateParts> TemplateAt(const std::string& path) {
  osf::FileStamp stamp;
  if (!osf::StampFileWatched(path, stamp)) return nullptr;
  TemplateCache& cache = SubmitTemplate();
  {
    std::lock_guard<std::mutex> g(cache.lock);
    if (cache.parts && cache.path == path && cache.stamp == stamp) return cache.parts;
  }
  osf::File file;
  if (osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0) return nullptr;
  std::vector<std::string> lines;
  char line[kLineSize];
  while (ReadFileLine(file, line, sizeof line)) lines.emplace_back(line);
  auto parts = std::make_shared<const TemplateParts>(ParseTemplate(lines));
  std::lock_guard<std::mutex> g(cache.lock);
  // Stamped before the read: a change during it shows as a new stamp.
  if (osf::IsSettled(stamp)) {
    cache.path = path;
    cache.stamp = stamp;
    cache.parts = parts;
  }
  return parts;
}

bool BodyFromTemplate(WebRequestContext& ctx, const char* url, std::string& body) {
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  std::string path = osf::FindFileNoCaseCached(dir, "HTML/SUBMITOK.HTM");
  if (path.empty()) return false;
  auto parts = TemplateAt(path);
  if (!parts) return false;
  for (const TemplatePart& part : *parts) {
    switch (part.kind) {
      case TemplatePart::kPlain:
        body += part.text;
        break;
      case TemplatePart::kContinue:
        // Most requests name no continue URL and get the safe one.
        body += url == kSafeContinueURL ? part.safeLine : ContinueLine(part.text.c_str(), url);
        break;
      case TemplatePart::kSubmitInfo:
        if (ctx.submitted) AppendSubmitInfoLines(body, part.info, ctx.submitted);
        break;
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
    static const SubmitInfoLine kBareLine = ParseSubmitInfoLine(kSubmitInfoPlaceholder);
    AppendSubmitInfoLines(body, kBareLine, ctx.submitted);
    body += "<p>\r\n</BODY></HTML>\r\n";
  }
  std::string header = std::string(ctx.VersionText()) + " 200 OK\r\n" + ctx.ConnectionHeader() +
                       "Content-Type: text/html\r\n" + kNoCacheLines + "\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
  SendWebReply(ctx, header, body);
  ctx.handled = 1;
}

}  // namespace gw
