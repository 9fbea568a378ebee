// page_reply: see page_reply.h.
#include "mmsc/web/page_reply.h"

#include <cstring>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/http_serve.h"
#include "core/page_files.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"

namespace mmsc {

void SendTemplatePage(const WebRequest& req, const char* folder, const std::string& name, core::PageValues values,
                      const std::string& errorText, const char* notFound) {
  SendTemplatePage(req, folder, name, std::move(values), errorText, notFound, PageReplyOptions{});
}

// notFound is a complete reply of its own, status line included, so the template is loaded before
// anything is sent.
void SendTemplatePage(const WebRequest& req, const char* folder, const std::string& name, core::PageValues values,
                      const std::string& errorText, const char* notFound, const PageReplyOptions& options) {
  core::TemplateRef tpl = core::LoadPageTemplate(name, folder);
  if (!tpl) {
    core::SendData(req.socket, req.session, notFound, std::strlen(notFound));
    return;
  }
  values.Set("ErrorMessage", errorText);
  values.SetCondition("Error", !errorText.empty());
  core::PageBuffer page;
  // extraHeaders sits right before the empty line. A line in it without its own CR LF would use up
  // that empty line and leave the header block open.
  core::AppendPageBuffer(page, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n" + options.extraHeaders + "\r\n");
  core::RenderTemplate(*tpl, values, page, options.lineLimit);
  // Header and page share one buffer that has not gone out yet, so a failed build can still be
  // answered with a different status.
  if (page.failed) {
    static const char kFailed[] = "HTTP/1.0 500 Internal Error\r\nContent-Length: 0\r\n\r\n";
    core::SendData(req.socket, req.session, kFailed, sizeof kFailed - 1);
    return;
  }
  core::SendData(req.socket, req.session, page.data, page.length);
}

std::string RestAfterFirstSegment(const std::string& target) {
  // For "/MMSCUSER/img/a.gif" start is 1, the next slash is at 9 and the result is "img/a.gif";
  // "/MMSCUSER" has no second slash and gives "".
  size_t start = !target.empty() && target[0] == '/' ? 1 : 0;
  size_t slash = target.find('/', start);
  return slash == std::string::npos ? "" : target.substr(slash + 1);
}

void SendPageFolderFile(const WebRequest& req, const char* folder, const char* tag) {
  char target[1024];
  core::RequestTarget(req.text, target, sizeof target);
  std::string rest = RestAfterFirstSegment(target);
  // Only the log uses shown, stripped of control characters and cut to 261 bytes; the lookup below
  // takes rest as it came.
  std::string shown = core::WithoutControlChars(std::string(folder) + "/" + rest);
  if (shown.size() > 261) shown.resize(261);
  std::string path = core::FindPageFile(folder, rest);
  osf::File file;
  if (path.empty() ||
      osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0) {
    core::WriteDebugLogF(tag, "Not found:  %s", shown.c_str());
    core::SendData(req.socket, req.session, kPageNotFound, std::strlen(kPageNotFound));
    return;
  }
  // A negative SizeAtOpen falls back to Size(). The same number goes into Content-Length and the
  // send call, so the two agree.
  int64_t size = file.SizeAtOpen() >= 0 ? file.SizeAtOpen() : file.Size();
  std::string header = "HTTP/1.0 200 OK\r\nContent-Type: " + core::PageFileContentType(path) +
                       "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  core::WriteDebugLog(tag, header.c_str());
  core::SendAFileWhileConnected(req.socket, req.session, file, header.c_str(), size);
}

}  // namespace mmsc
