/*
 * Sends queued WAP pushes to the push proxy gateway as PAP documents over HTTP or HTTPS.
 * ThreadProcessPPGQ runs a pass over the queue folder until shutdown, and ProcessPPGQueueFile
 * checks one file and hands its fields to DeliverWAPPushViaPAP. That builds body and head, makes
 * one connection per try and has the answer parsed and judged. The outcome decides whether the
 * file is deleted, moved to the error folder or kept with a higher retry count, so the retry state
 * lives in the file and not in memory. The state shared here is the test URL, under a lock, and
 * the atomic response wait.
 */
#include "mmsc/delivery/pap_push.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/util/base64.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/xml_tags.h"
#include "core/version.h"
#include "core/wap/wap_push.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/delivery/push_queue.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "DeliverWAPPushViaPAP";
constexpr const char* kThreadTag = "ThreadProcessPPGQ";
constexpr int kDefaultResponseSeconds = 60;
constexpr unsigned kQuickTries = 3;        // sends before the once-a-minute pace
constexpr int64_t kRetryPaceSeconds = 60;
// Counted from the first attempt noted in the file, not from when the file was queued.
constexpr int64_t kGiveUpSeconds = 24 * 3600;
constexpr uint64_t kScanPauseMs = 5000;
constexpr const char* kPAPDTD = "http://www.wapforum.org/DTD/pap_2.0.dtd";

std::atomic<int> g_responseSeconds{kDefaultResponseSeconds};
std::mutex g_urlLock;
// When set, it replaces the configured URL, even if it is empty; nullopt means the configuration
// is used.
std::optional<std::string> g_testURL;

// The buffer has one octet more than size for the NUL; a missing key gives an empty text.
std::string SectionValue(const char* section, const char* key, size_t size) {
  std::vector<char> value(size + 1, '\0');
  MMSCIniGetProfileString(section, key, "", value.data(), static_cast<int>(value.size()));
  return value.data();
}

// Zero-padded to eight digits: 26 gives "0000001A" or, in lower case, "0000001a".
std::string Hex8(uint32_t value, bool upper) {
  char text[12];
  std::snprintf(text, sizeof text, upper ? "%08X" : "%08x", value);
  return text;
}

// Empty text passes as well.
bool IsHexText(std::string_view text) {
  for (char c : text)
    if (!core::IsHexDigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The HTTP status of a response text: the number after the first blank.
int StatusOf(std::string_view response) {
  // Just the first line is looked at, so a blank in a later header line cannot be taken for the
  // one before the status.
  size_t lineEnd = response.find_first_of("\r\n");
  std::string_view line = response.substr(0, lineEnd);
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos || !core::StartsWithNoCase(std::string(line.substr(0, 5)).c_str(), "HTTP/"))
    return 0;
  size_t i = blank;
  while (i < line.size() && line[i] == ' ') ++i;
  int status = 0, digits = 0;
  while (i < line.size() && digits < 3 && line[i] >= '0' && line[i] <= '9') {
    status = status * 10 + (line[i++] - '0');
    ++digits;
  }
  // Fewer than three digits or a value below 100 gives 0, which JudgePAPResponse treats as a
  // reason to retry. "HTTP/1.0 200 OK" gives 200, "HTTP/1.0 99" gives 0.
  return digits == 3 && status >= 100 ? status : 0;
}

}  // namespace

std::string PPGURL() {
  {
    // The lock covers just the test URL and is released before the configuration is read.
    std::lock_guard<std::mutex> hold(g_urlLock);
    if (g_testURL) return *g_testURL;
  }
  return GetWAPPPGURL();
}

void SetPPGURLForTests(std::optional<std::string> url) {
  std::lock_guard<std::mutex> hold(g_urlLock);
  g_testURL = std::move(url);
}

// Zero or a negative number brings back the default of 60 seconds.
void SetPAPResponseSecondsForTests(int seconds) {
  g_responseSeconds = seconds > 0 ? seconds : kDefaultResponseSeconds;
}

// Reads the HTTP status and, when the body holds a PAP document, the code of the first
// response-result or badmessage-response tag that has one. An answer without a blank line after
// its head counts as having no body.
PAPResponse ParsePAPResponse(std::string_view response) {
  PAPResponse r;
  r.status = StatusOf(response);
  size_t bodyAt = response.find("\r\n\r\n");
  std::string_view body = bodyAt == std::string_view::npos ? std::string_view() : response.substr(bodyAt + 4);
  if (body.find("<pap") == std::string_view::npos) return r;
  r.papDocument = true;
  size_t pos = 0;
  for (;;) {
    std::string tag = core::GetNextXMLTag(body, pos);
    if (tag.empty()) break;
    if (!core::EqualNoCase(tag, "response-result") && !core::EqualNoCase(tag, "badmessage-response")) continue;
    std::string name, value;
    // Attributes are numbered from 1 and asked for until there are no more; a tag without a code
    // lets the search go on to the next tag.
    for (int n = 1; core::GetXMLTagAttribute(body, pos, n, name, value); ++n) {
      if (!core::EqualNoCase(name, "code")) continue;
      int code = 0;
      size_t digits = 0;
      for (char c : value) {
        // At most six digits are taken, so a long number cannot overflow the int.
        if (c < '0' || c > '9' || digits >= 6) break;
        code = code * 10 + (c - '0');
        ++digits;
      }
      r.papCode = digits ? code : 0;  // no number: a broken document
      return r;
    }
  }
  return r;
}

// The order of the tests matters: a PAP code outside 1000-1999 rejects the push even under HTTP
// 200, and a 4xx status rejects it whatever the code says. 408 and 429 are passing conditions and
// lead to a retry, as do 5xx, 3xx and status 0.
PushOutcome JudgePAPResponse(const PAPResponse& r) {
  if (r.papCode != 0 && (r.papCode < 1000 || r.papCode > 1999)) return PushOutcome::kRejected;
  if (r.status >= 400 && r.status < 500 && r.status != 408 && r.status != 429) return PushOutcome::kRejected;
  if (r.status >= 200 && r.status < 300) {
    // A 2xx without a PAP document counts as delivered. With a document the code must be 1000 or
    // 1001, so 200 with code 1500, or with no readable code, is retried.
    if (!r.papDocument || r.papCode == 1000 || r.papCode == 1001) return PushOutcome::kDelivered;
  }
  return PushOutcome::kRetry;
}

// Body and head must both use the boundary of the same push id. The boundary begins with two
// dashes of its own, so the delimiter lines in the body start with four.
std::string PAPBoundary(uint32_t pushId) { return "--mime-boundary-wap-push-" + Hex8(pushId, true); }

// Builds the two parts of the multipart body: the control document with id and address, then the
// content. Values go in as given, so the caller strips control characters first.
std::string BuildPAPBody(const PAPPush& p) {
  // Kept apart from the body because its size is needed for the Content-Length line that precedes
  // it.
  std::string control = "<?xml version=\"1.0\"?>\r\n";
  control += "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n";
  control += std::string("          \"") + kPAPDTD + "\"\r\n";
  control += "          [<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n";
  control += "<pap>\r\n";
  control += "   <push-message push-id=\"" + Hex8(p.pushId, false) + "@" + p.hostName + "\">\r\n";
  // For number 123 and domain "gw" the value is "WAPPUSH=123/TYPE=PLMN@gw"; without a domain the
  // "@" is left out too.
  control += "      <address address-value=\"WAPPUSH=" + p.number + "/TYPE=PLMN" +
             (p.addressDomain.empty() ? "" : "@" + p.addressDomain) + "\"></address>\r\n";
  control += "   </push-message>\r\n";
  control += "</pap>\r\n";
  std::string boundary = PAPBoundary(p.pushId);
  std::string body = "--" + boundary + "\r\nContent-Type: application/xml\r\nContent-Length: " +
                     std::to_string(control.size()) + "\r\n\r\n" + control;
  body += "--" + boundary + "\r\nContent-Type: " + p.contentType + "\r\n";
  // The MMS user agent's id is sent as its short number 4, any other id as text; an empty id gives
  // no header.
  if (!p.applicationId.empty())
    body += "X-Wap-Application-id: " +
            (core::EqualNoCase(p.applicationId, "x-wap-application:mms.ua") ? std::string("4") : p.applicationId) +
            "\r\n";
  body += "Content-Length: " + std::to_string(p.content.size()) + "\r\n\r\n";
  // Appended by range, so NUL octets in the binary content are kept.
  body.append(p.content.begin(), p.content.end());
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

// Splits the configured URL into host, port and path; "gw:8080/pap" gives host "gw", port 8080 and
// path "pap". False means another scheme or an empty host.
bool ParsePPGURL(const std::string& configured, PAPTarget& out) {
  std::string url = configured;
  while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.pop_back();
  // A URL without a scheme is taken as plain HTTP.
  if (url.find("://") == std::string::npos) url = "http://" + url;
  out = PAPTarget{};
  std::string rest;
  if (core::StartsWithNoCase(url.c_str(), "http://")) {
    rest = url.substr(7);
  } else if (core::StartsWithNoCase(url.c_str(), "https://")) {
    out.https = true;
    rest = url.substr(8);
  } else {
    return false;
  }
  size_t end = rest.find('/');
  // A backslash ends the host just when there is no '/' at all.
  if (end == std::string::npos) end = rest.find('\\');
  std::string host = rest.substr(0, end);
  // Stored without its leading slash, which BuildPAPHead puts back.
  out.path = end == std::string::npos ? "" : rest.substr(end + 1);
  size_t colon = host.find(':');
  unsigned port = 0;
  if (colon != std::string::npos) {
    port = static_cast<unsigned>(std::strtoul(host.c_str() + colon + 1, nullptr, 10));
    host.resize(colon);
  }
  out.host = host;
  // Port text that is missing, no number or above 65535 falls back to the scheme's default:
  // "gw:70000" becomes port 80, or 443 with https.
  out.port = port == 0 || port > 65535 ? (out.https ? 443 : 80) : port;
  return !host.empty();
}

std::string BuildPAPHead(const PAPTarget& t, const std::string& user, const std::string& password,
                         const std::string& boundary, size_t bodyLength) {
  std::string head = "POST /" + t.path + " HTTP/1.0\r\n";
  head += std::string("User-Agent: ") + core::ProgramBanner() + "\r\n";
  head += "Accept: */*\r\nConnection: Close\r\n";
  // Without a user no credentials are sent, even if a password is configured.
  if (!user.empty())
    head += "Authorization: Basic " + core::Base64EncodeString((user + ":" + password).c_str()) + "\r\n";
  // Port 80 alone is left out, so an HTTPS target shows ":443".
  head += "Host: " + t.host + (t.port != 80 ? ":" + std::to_string(t.port) : "") + "\r\n";
  head += "Content-Type: multipart/related; boundary=\"" + boundary + "\"; type=\"application/xml\"\r\n";
  head += "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
  return head;
}

// Makes one attempt to send the push. Local failures such as a missing URL, no connection or
// failed TLS give kRetry, so that a configuration or network fault does not cost the message;
// kRejected comes solely from the gateway's answer.
PushOutcome DeliverWAPPushViaPAP(const std::string& number, const std::string& contentType,
                                 const std::string& applicationId, const std::string& dataHex) {
  PAPPush push;
  // Drawn anew on each call, so a retried push goes out under another push-id.
  push.pushId = core::GetSecureRandomID();
  std::string url = PPGURL();
  if (url.empty()) return PushOutcome::kRetry;
  push.addressDomain = core::WithoutControlChars(SectionValue("WAPPPG", "PushAddressDomain", 250));
  std::string user = SectionValue("WAPPPG", "User", 100), password = SectionValue("WAPPPG", "Password", 100);
  PAPTarget target;
  if (!ParsePPGURL(url, target)) {
    core::WriteDebugLogF(kTag, "Push proxy gateway URL not served: %s", core::MaskURLPasswords(url).c_str());
    return PushOutcome::kRetry;
  }
  core::WriteDebugLog(kTag, core::MaskURLPasswords(url).c_str());
  push.number = core::WithoutControlChars(number);
  push.contentType = core::WithoutControlChars(contentType);
  push.applicationId = core::WithoutControlChars(applicationId);
  push.hostName = GetMMSCHostName();
  // Two characters make one octet, hence the limit of half the text's length.
  push.content = DecodeHexText(dataHex, false, dataHex.size() / 2);
  std::string body = BuildPAPBody(push);
  std::string head = BuildPAPHead(target, user, password, PAPBoundary(push.pushId), body.size());

  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return PushOutcome::kRetry;
  BindSocketToLocalAddress(sock, 0);
  // A host of digits and dots alone is a numeric address; anything else is logged as a name to
  // look up.
  if (target.host.find_first_not_of("0123456789.") != std::string::npos)
    core::WriteDebugLogF(kTag, "Looking up %s", target.host.c_str());
  if (core::InetServerConnect(sock, target.host.c_str(), target.port) != 0) {
    core::WriteDebugLogF(kTag, "Unable to connect to %s:%u", target.host.c_str(), target.port);
    close(sock);
    return PushOutcome::kRetry;
  }
  // Stays null for plain HTTP; the send, receive and close calls below take it along with the
  // socket either way.
  SSLSession session = nullptr;
  // TLS is set up before the request is sent, because the head may carry the password.
  if (target.https) {
    char info[kSslTextSize] = "";
    session = core::StartClientTLS(sock, target.host.c_str(), true, info);
    if (!session) {
      core::WriteDebugLogF(kTag, "TLS with %s failed: %s", target.host.c_str(), info);
      core::CloseConnection(sock, session);
      return PushOutcome::kRetry;
    }
  }
  // The head is logged from a copy in which the credentials are replaced by "****", as Base64
  // hides nothing. The 21 below is the length of "Authorization: Basic ".
  std::string shown = head;
  size_t auth = shown.find("Authorization: Basic ");
  if (auth != std::string::npos) {
    size_t from = auth + 21, to = shown.find("\r\n", from);
    shown.replace(from, to - from, "****");
  }
  core::WriteDebugLog(kTag, shown.c_str());
  std::string request = head + body;
  // Remains kRetry when sending fails or no answer comes. The gateway may have taken the push by
  // then, so a phone can get it twice.
  PushOutcome outcome = PushOutcome::kRetry;
  bool answered = false;
  if (core::SendData(sock, session, request.data(), request.size())) {
    char* response = nullptr;
    // A gateway dripping its answer is not waited for past twice the wait.
    int seconds = g_responseSeconds.load();
    size_t length = core::HttpResponseWait(sock, session, &response, 0, seconds, 2 * seconds);
    if (length && response) {
      answered = true;
      std::string_view text(response, length);
      outcome = JudgePAPResponse(ParsePAPResponse(text));
      if (outcome != PushOutcome::kDelivered)
        core::WriteDebugLogF(kTag, "got unknown response %.*s", static_cast<int>(std::min<size_t>(length, 2048)),
                             response);
    } else {
      core::WriteDebugLog(kTag, "No response from the push proxy gateway");
    }
    // Freed whenever it was set, even if the length came back as 0.
    if (response) core::GWfree(response);
  }
  if (session || !answered) {
    core::CloseConnection(sock, session);  // a gateway that said nothing is not waited for again
  } else {
    core::CloseSocketGracefully(sock);
  }
  return outcome;
}

// Handles one queue file: unusable files are sorted out first, then the retry times are checked,
// and a connection is made last.
PPGFileResult ProcessPPGQueueFile(const std::string& path) {
  PushQueueFile f;
  if (!OpenPushQueueFile(path, f)) return PPGFileResult::kSkipped;
  std::string folder = GetPPGQueueDirectory();
  if (f.tooLong) {
    MoveToErrorFolder(f, folder, "OUTPPGQ", "a line longer than 64 KB");
    return PPGFileResult::kError;
  }
  std::string number = f.Get("PhoneNumber");
  if (number.empty()) {
    // A push without a number has nobody to go to, so it is deleted rather than kept in the error
    // folder.
    f.file.Close();
    osf::RemoveFile(path);
    return PPGFileResult::kDeleted;
  }
  std::string data = f.Get("Data");
  if (!IsHexText(data)) {
    MoveToErrorFolder(f, folder, "OUTPPGQ", "Data is no hexadecimal text");
    return PPGFileResult::kError;
  }
  int64_t now = WallClockSeconds();
  // The first three tries go out on any pass; after that a file waits 60 seconds from its last
  // try. With a last try at 1000 it is due again at 1060.
  if (f.retryCount >= kQuickTries && f.lastRetry && now < *f.lastRetry + kRetryPaceSeconds)
    return PPGFileResult::kNotDue;
  // Applies just after a failed try, so a file that lay in the queue for days while the centre was
  // down still gets its first attempt.
  if (f.retryCount > 0 && f.firstAttempt && now - *f.firstAttempt > kGiveUpSeconds) {
    MoveToErrorFolder(f, folder, "OUTPPGQ", "not accepted within 24 hours");
    return PPGFileResult::kError;
  }
  switch (DeliverWAPPushViaPAP(number, f.Get("ContentType"), f.Get("XWapApplicationId"), data)) {
    case PushOutcome::kDelivered:
      f.file.Close();
      osf::RemoveFile(path);
      return PPGFileResult::kDelivered;
    case PushOutcome::kRejected:
      MoveToErrorFolder(f, folder, "OUTPPGQ", "refused by the push proxy gateway");
      return PPGFileResult::kError;
    case PushOutcome::kRetry:
      break;
  }
  // Reached for kRetry alone. The time noted is the one taken before the attempt, so the pace
  // counts from the start of a try and not from its end.
  RewriteRetryLines(f, f.retryCount + 1, now);
  return PPGFileResult::kRetry;
}

// Files are sent one after another, so a slow answer holds up those behind it. Shutdown is checked
// between files, and a delivery under way is finished first.
void ProcessPPGQueuePass() {
  std::string folder = GetPPGQueueDirectory();
  for (const std::string& name : ListPushQueue(folder, "req")) {
    if (core::ShutdownFlag.load()) break;
    ProcessPPGQueueFile(folder + name);
  }
}

void ThreadProcessPPGQ() {
  core::WriteDebugLog(kThreadTag, "Thread started");
  while (!core::ShutdownFlag.load()) {
    ProcessPPGQueuePass();
    // The five seconds run from the end of a pass, and shutdown cuts them short.
    core::SleepWatchingShutdown(kScanPauseMs);
  }
  core::WriteDebugLog(kThreadTag, "Thread ended");
}

}  // namespace mmsc
