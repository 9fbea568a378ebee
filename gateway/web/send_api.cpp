// send_api: the send API's entry, the choice of the message kind, its
// error pages and the internal account's send URL (see send_api.h).
#include "gateway/web/send_api.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/debug_log.h"
#include "core/http_message.h"
#include "core/mime_parts.h"
#include "core/passwords.h"
#include "core/process_frame.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "gateway/web/send_kinds.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_menu.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessConnection";

bool HasParameter(char* request, const char* name) {
  char value[2];
  return GetRequestParameter(request, name, value, sizeof value) != 0;
}

// The request as the debug log may show it: credentials of the header
// block and secret parameter values masked.
std::string MaskedRequest(const std::string& request) {
  size_t bodyAt = request.find("\r\n\r\n");
  std::string head = request.substr(0, bodyAt == std::string::npos ? request.size() : bodyAt + 4);
  std::string body = bodyAt == std::string::npos ? "" : request.substr(bodyAt + 4);
  std::string out;
  size_t lineStart = 0;
  while (lineStart < head.size()) {
    size_t end = head.find('\n', lineStart);
    end = end == std::string::npos ? head.size() : end + 1;
    std::string line = head.substr(lineStart, end - lineStart);
    if (StartsWithNoCase(line.c_str(), "Authorization:") || StartsWithNoCase(line.c_str(), "Proxy-Authorization:")) {
      line = line.substr(0, line.find(':') + 1) + " ****\r\n";
    }
    out += lineStart == 0 ? MaskRequestTarget(line.c_str()) : line;
    lineStart = end;
  }
  return out + MaskRequestTarget(body.c_str());
}

// Turns a multipart/form-data body into form parameters, the uploaded
// files saved in <private data>TEMP/ (their names into uploads).
void ParseMultipartRequest(WebRequestContext& ctx, std::vector<std::string>& uploads) {
  char privateDir[MAX_PATH];
  GetPrivateDataDirectory(privateDir);
  std::string request(ctx.request.data, ctx.request.length);
  if (!ParseMultipart(request, std::string(privateDir) + "TEMP/", &uploads)) return;
  char* block = static_cast<char*>(GWmalloc(request.size() + 1));
  if (!block) return;
  std::memcpy(block, request.data(), request.size());
  block[request.size()] = '\0';
  RequestParamScope::Forget();
  ctx.request.FreeData();
  ctx.request.data = block;
  ctx.request.length = request.size();
  WriteDebugLog("ParseMultipart", MaskedRequest(request).c_str());
}

}  // namespace

std::string PageBody(const char* title, const std::string& heading, const std::string& text) {
  return std::string("<HTML><HEAD><TITLE>\r\n") + title + "\r\n</TITLE></HEAD><BODY><H1>\r\n" + heading +
         "\r\n</H1>\r\n" + text + "\r\n</BODY></HTML>\r\n";
}

void SendInvalidParameterPage(WebRequestContext& ctx, const std::string& errorText) {
  SendWebErrorPage(ctx, "400 Bad Request",
                   PageBody("Invalid Parameter", "Error:  Invalid Parameter", HtmlEscape(errorText)));
}

void SelectSendKind(WebRequestContext& ctx, SendParameters& p) { ChooseSendKind(ctx.request.data).submit(ctx, p); }

void ProcessSendAPIRequest(WebRequestContext& ctx) {
  // The account's folders are looked at once per request, not again by
  // each of the list, quota and credit lookups.
  osf::LookupStampScope lookups;
  std::vector<std::string> uploads;
  if (FindStringNoCase(ctx.request.data, "multipart/form-data") ||
      FindStringNoCase(ctx.request.data, "multipart\\form-data")) {
    ParseMultipartRequest(ctx, uploads);
  }
  char* r = ctx.request.data;
  if (!HasParameter(r, "Phone") && !HasParameter(r, "PhoneNumber") && !HasParameter(r, "ReceiptMessageId")) {
    ServeWebMenuFile(ctx);
    return;
  }
  auto p = std::make_unique<SendParameters>();
  p->uploads = std::move(uploads);
  ParseSendParameters(ctx, *p);
  if (ctx.handled || !p->valid) return;
  SelectSendKind(ctx, *p);
  if (!ctx.handled) {
    // Every kind ends with a reply; this only guards against a silent one.
    SendWebErrorPage(ctx, "500 Internal Error",
                     PageBody("Internal Error", "Error:  Internal Error", "The request could not be completed."));
  }
}

LocalSendRequest LocalSystemSendURL(LocalSendUse use, bool withSender) {
  LocalSendRequest out;
  char buf[256];
  SMSIniGetProfileString("KORVEL", "IPAddress", "127.0.0.1", buf, sizeof buf);
  out.host = buf[0] ? buf : "127.0.0.1";
  SMSIniGetProfileString("KORVEL", "WebPort", "8800", buf, sizeof buf);
  unsigned port = static_cast<unsigned>(std::strtoul(buf, nullptr, 10));
  out.port = port && port < 65536 ? port : 8800;
  if (use == LocalSendUse::Text) {
    out.target = "/?PhoneNumber=@@PhoneNumberURL@@&Text=@@SMSTextURL@@";
    if (withSender) out.target += "&Sender=@@Sender@@";
  } else {
    out.target = "/?PhoneNumber=@@PhoneNumberURL@@&MMSURL=@@MMSURL@@";
  }
  out.user = kInternalAccountName;
  out.password = GetInternalPassword();
  return out;
}

}  // namespace gw
