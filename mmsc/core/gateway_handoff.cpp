// gateway_handoff: text SMS and queue folders (see gateway_handoff.h).
#include "mmsc/core/gateway_handoff.h"

#include <algorithm>
#include <cstdio>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/passwords.h"
#include "core/queue_paths.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr size_t kURLMax = 4095;

// The loop stops once the value passes 65535, so a long digit string cannot overflow: "99999999"
// stops at 99999 and gives the default port. Text after the digits is ignored, so "8080x" gives
// 8080.
unsigned GatewayWebPort() {
  char value[32];
  SMSIniGetProfileString("KORVEL", "WebPort", "8800", value, sizeof value);
  const char* p = core::SkipBlanks(value);
  unsigned port = 0;
  for (; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + unsigned(*p - '0');
  return port == 0 || port > 65535 ? kDefaultGatewayWebPort : port;
}

std::string GatewayHost() {
  char value[1025];
  SMSIniGetProfileString("KORVEL", "IPAddress", "127.0.0.1", value, sizeof value);
  std::string host = core::WithoutControlChars(core::SkipBlanks(value));
  core::TrimTrailingWhitespace(host);
  // The default passed to the INI call does not cover a value made only of blanks; this test does.
  return host.empty() ? "127.0.0.1" : host;
}

bool MakeFolder(const std::string& path) { return osf::IsDirectory(path) || osf::MakeDirs(path); }

}  // namespace

// The result carries the internal password in clear text, so it must not be written to a log.
std::string LocalSystemSendURL(const std::string& query) {
  std::string password = core::GetInternalPassword();
  // FetchLocalSystemURL answers false for the empty URL without any request, so a missing password
  // reaches SendTextSMS as an ordinary failure.
  if (password.empty()) return "";
  std::string url = "http://" + std::string(core::kInternalAccountName) + ":" + password + "@" + GatewayHost() + ":" +
                    std::to_string(GatewayWebPort()) + "/";
  std::fill(password.begin(), password.end(), '\0');
  if (!query.empty()) url += "?" + query;
  if (url.size() > kURLMax) url.resize(kURLMax);
  return url;
}

bool FetchLocalSystemURL(const std::string& url) {
  if (url.empty()) return false;
  char* response = nullptr;
  size_t header = 0, body = 0;
  int rc = core::RetrieveURL(url.c_str(), nullptr, &response, nullptr, &header, &body, 0, 0, nullptr,
                             kSendTextSMSSeconds, nullptr);
  // The response is released whatever the result code, since only success or failure matters here.
  if (response) core::GWfree(response);
  return rc == 1;
}

// Null phone number or text is sent as an empty value, but a null or empty sender leaves the whole
// parameter out.
std::string TextSMSURL(const char* sender, const char* phoneNumber, const char* text) {
  std::string query = "PhoneNumber=" + core::UrlEncode(phoneNumber ? phoneNumber : "");
  query += "&Text=" + core::UrlEncode(text ? text : "");
  if (sender && *sender) query += "&Sender=" + core::UrlEncode(sender);
  return LocalSystemSendURL(query);
}

// Blocks the caller until the request ends or times out. The outcome is not returned, so a caller
// that needs it must use TextSMSURL with FetchLocalSystemURL.
void SendTextSMS(const char* sender, const char* phoneNumber, const char* text) {
  if (!FetchLocalSystemURL(TextSMSURL(sender, phoneNumber, text)))
    core::WriteDebugLog("SendTextSMS", "Internal Error - Unable to connect to SMS Gateway to send message");
}

std::string GetOutboundQueueDirectory(const char* subName, uint32_t count) {
  std::string base = core::GetQueueBaseDirectory();
  MakeFolder(base);
  uint32_t max = core::MaxQDirEntries();
  std::string folder = core::SafeFolderName(std::string("MMSQ__") + (subName ? subName : ""));
  // With a maximum of 1000, count 999 stays in the plain folder, 1000 to 1999 go to "###1" and
  // 2500 goes to "###2". The division needs a maximum above 0.
  if (count >= max) {
    char bucket[24];
    std::snprintf(bucket, sizeof bucket, "###%u", count / max);
    if (MakeFolder(base + folder + bucket)) return base + folder + bucket + "/";
  }
  // Reached for a small count, or when the numbered folder could not be made. The base folder
  // returned last is not checked, so a caller can still fail when it writes there.
  if (MakeFolder(base + folder)) return base + folder + "/";
  return base;
}

}  // namespace mmsc
