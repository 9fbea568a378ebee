/*
 * Posts each stored MMS as a multipart form to a web address and deletes the message once the
 * answer settles it. ThreadProcess2WayMMS calls TwoWayMMSStep over and over; a step reads the
 * settings and starts a pass, which hands each header file to ProcessHeaderFile. There the header
 * text becomes fields, the fields and parts become a body, and the PostOutcome of Post decides
 * between removal and keeping. A kept message stays on disk and is read and built anew by a later
 * pass. The only state carried between passes is the map of 5xx times, guarded by retryLock.
 */
#include "gateway/inbound/twoway_mms.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/mms_decode.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/util/values.h"
#include "core/wait_knobs.h"
#include "gateway/inbound/twoway_command.h"
#include "gateway/inbound/twoway_run.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/base/spawn.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcess2WayMMS";
constexpr size_t kMaxFieldValue = 249;
constexpr int kResponseSeconds = 120;
constexpr int64_t kServerErrorRetrySeconds = 60;

// size is the longest value wanted; the extra byte holds the terminator. A missing key gives an
// empty string, which the callers treat as not set.
std::string KorvelValue(const char* key, size_t size) {
  std::vector<char> value(size + 1, '\0');
  SMSIniGetProfileString("KORVEL", key, "", value.data(), static_cast<int>(value.size()));
  return value.data();
}

std::string FieldValue(const std::string& value) {
  return CleanMMSHeaderText(value.substr(0, kMaxFieldValue));
}

// The lower-case copy serves only to find the marker; the cut is made in the text with its own
// case. "+4915/TYPE=PLMN" gives "+4915".
std::string Address(const std::string& value) {
  std::string text = FieldValue(value);
  size_t type = ToLowerText(text).find("/type=");
  return type == std::string::npos ? text : text.substr(0, type);
}

// A file name fit for a quoted form-data parameter.
std::string QuotedFileName(const std::string& path) {
  std::string out;
  for (char c : GetFileNameFromPath(path)) {
    auto u = static_cast<uint8_t>(c);
    // A quote would end the filename parameter early and a line break would start a new header
    // line, so both are dropped. Bytes from 0x80 up stay, which keeps UTF-8 names whole.
    if (c != '"' && u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

// When a message last had a 5xx answer (header path -> wall seconds).
std::mutex retryLock;
// Held in memory only, so after a restart a message that had a 5xx answer is tried again at once.
std::map<std::string, int64_t> serverErrorTimes;

bool WaitingAfterServerError(const std::string& path) {
  std::lock_guard<std::mutex> hold(retryLock);
  auto it = serverErrorTimes.find(path);
  // The second comparison covers a clock that was set back: a time noted in the future no longer
  // holds the message. Noted at 1000, the message waits at 1059, is posted at 1060, and is posted
  // at 990 too.
  return it != serverErrorTimes.end() && WallClockSeconds() - it->second < kServerErrorRetrySeconds &&
         WallClockSeconds() >= it->second;
}

// Called after each post, whatever its outcome. A failed connection therefore also erases an
// earlier 5xx time, and the next pass tries again without the minute's wait.
void NoteServerError(const std::string& path, bool failed) {
  std::lock_guard<std::mutex> hold(retryLock);
  if (failed) {
    serverErrorTimes[path] = WallClockSeconds();
  } else {
    serverErrorTimes.erase(path);
  }
}

// kHandled lets the message be deleted; kKept leaves it for the next pass; kServerError leaves it
// and starts the waiting time.
enum class PostOutcome { kHandled, kKept, kServerError };

// Makes one connection per message and sends one request on it. A URL without a scheme is treated
// as plain http.
PostOutcome Post(const std::string& url, const std::string& body) {
  std::string rest = url;
  bool secure = false;
  if (StartsWithNoCase(rest.c_str(), "https://")) {
    secure = true;
    rest = rest.substr(8);
  } else if (StartsWithNoCase(rest.c_str(), "http://")) {
    rest = rest.substr(7);
  }
  size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  std::string host;
  unsigned port = 0;
  ParseHostAndPort(hostPort.c_str(), host, port, secure);
  // A port still 0 after parsing takes the default of the scheme.
  if (port == 0) port = secure ? 443 : 80;

  // Close-on-exec keeps the socket out of programs that this process starts meanwhile.
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SSLSession session = nullptr;
  if (sock < 0) {
    WriteDebugLog(kTag, "general socket error");
    return PostOutcome::kKept;
  }
  if (InetServerConnect(sock, host.c_str(), port) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to server %s", host.c_str());
    CloseConnection(sock, session);
    return PostOutcome::kKept;
  }
  if (secure) {
    char info[kSslTextSize] = "";
    session = StartClientTLS(sock, host.c_str(), true, info);
    if (!session) {
      if (info[0]) WriteDebugLog(kTag, info);
      WriteDebugLogF(kTag, "Unable to negotiate SSL/TLS connection with server %s", host.c_str());
      CloseConnection(sock, session);
      return PostOutcome::kKept;
    }
    WriteDebugLog(kTag, "SSL OK");
    if (info[0]) WriteDebugLog(kTag, info);
  }
  std::string head = "POST /" + path + " HTTP/1.1\r\nHost: " + host;
  // Only port 80 is left out, so an https post on 443 names its port in the Host line.
  if (port != 80) head += ":" + std::to_string(port);
  head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  head += std::string("Content-Type: multipart/form-data; boundary=\"") + kTwoWayMMSBoundary + "\"\r\n";
  head += "Connection: close\r\n\r\n";
  WriteDebugLog(kTag, head.c_str());
  WriteDebugLogF(kTag, "%zu bytes of form data", body.size());
  SendData(sock, session, head.data(), head.size());
  SendData(sock, session, body.data(), body.size());

  char* response = nullptr;
  size_t length = HttpResponseWait(sock, session, &response, 0, kResponseSeconds);
  PostOutcome outcome = PostOutcome::kHandled;
  // Silence does not tell whether the server took the message. It is kept, so the server can
  // receive the same message twice.
  if (length == 0 || !response) {
    WriteDebugLog(kTag, "2Way MMS Post - timeout waiting for response");
    outcome = PostOutcome::kKept;
  } else {
    std::string answer(response, length);
    // "HTTP/1.1 503 Busy" gives the status "503 Busy", and its first digit decides. An answer
    // without a blank in its first line gives an empty status, which counts as handled.
    std::string statusLine = answer.substr(0, answer.find_first_of("\r\n"));
    size_t blank = statusLine.find(' ');
    size_t at = statusLine.find_first_not_of(' ', blank == std::string::npos ? statusLine.size() : blank);
    std::string status = at == std::string::npos ? "" : statusLine.substr(at);
    if (!status.empty() && status[0] == '2') {
      WriteDebugLog(kTag, "OK");
    } else {
      WriteDebugLogF(kTag, "2Way MMS Post - got unknown response - HTTP Status: %s", status.c_str());
      WriteDebugLog(kTag, answer.c_str());
      // Other statuses leave the outcome at kHandled: after a 404 the message is removed, not
      // posted again.
      if (!status.empty() && status[0] == '5') outcome = PostOutcome::kServerError;
    }
  }
  if (response) GWfree(response);
  if (session) {
    CloseConnection(sock, session);
  } else {
    CloseSocketGracefully(sock);
  }
  return outcome;
}

// An empty value leaves the whole field out of the form. The value is written as it is, so callers
// must pass text already cleaned of line breaks, as FieldValue does.
void AppendField(std::string& body, const char* name, const std::string& value) {
  if (value.empty()) return;
  body += std::string("--") + kTwoWayMMSBoundary + "\r\n";
  body += std::string("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n";
  body += value + "\r\n";
}

// One header file: true when it is handled (to be removed).
bool ProcessHeaderFile(const std::string& path, const std::string& url) {
  osf::File file;
  // The file stays open until the post is over, so the sharing mode guards the message for the
  // whole exchange and not just while it is read.
  if (osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false, file) !=
      0)
    return false;
  std::string text;
  if (!file.ReadAll(text)) return false;
  MMSHeaderText header = ParseMMSHeaderText(text);
  TwoWayMMSFields fields = ReadTwoWayMMSFields(header);
  bool handled = true;
  // handled stays true here, so a header with none of the three is deleted like a posted one.
  if (fields.from.empty() && fields.phoneNumber.empty() && fields.subject.empty()) {
    WriteDebugLogF(kTag, "Nothing to post in %s", path.c_str());
  } else if (WaitingAfterServerError(path)) {
    return false;
  } else {
    PostOutcome outcome = Post(url, BuildTwoWayMMSBody(path, header, fields));
    NoteServerError(path, outcome == PostOutcome::kServerError);
    handled = outcome == PostOutcome::kHandled;
  }
  if (!handled) return false;
  // Emptied before it is removed: should the removal fail, the file left behind has no sender,
  // recipient or subject and is not posted a second time.
  EmptyFile(file);
  file.Close();
  osf::RemoveFile(path);
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // The part folder is the header path without its extension: "in/ab12.hdr" has "in/ab12". The dot
  // must follow the last slash, or a dot in a folder name would make this delete the wrong tree.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) DeleteDirectoryTree(path.substr(0, dot));
  return true;
}

}  // namespace

// Lines are taken in file order and a later line of the same kind usually replaces an earlier one.
// The kMMSRecipientLine value wins over To in either order, since To fills phoneNumber only while
// it is empty.
TwoWayMMSFields ReadTwoWayMMSFields(const MMSHeaderText& text) {
  TwoWayMMSFields f;
  for (const auto& [name, value] : text.fields) {
    if (EqualNoCase(name, kMMSRecipientLine)) {
      f.phoneNumber = Address(value);
    } else if (EqualNoCase(name, "Message-Type")) {
      f.messageType = FieldValue(value);
      // The ordinary received message is marked by having no type, so AppendField leaves
      // MMSMessageType out for it.
      if (EqualNoCase(f.messageType, "m-retrieve-conf")) f.messageType.clear();
    } else if (EqualNoCase(name, "From")) {
      f.from = Address(value);
    } else if (EqualNoCase(name, "To")) {
      // In a delivery report To names the party the report is about, so it is passed on as the
      // sender. This works only when the Message-Type line comes before To.
      if (EqualNoCase(f.messageType, "m-delivery-ind")) {
        f.from = Address(value);
      } else if (f.phoneNumber.empty()) {
        f.phoneNumber = Address(value);
      }
    } else if (EqualNoCase(name, "Subject")) {
      f.subject = FieldValue(value);
    } else if (EqualNoCase(name, "Status") || EqualNoCase(name, "X-Mms-Read-Status")) {
      f.status = FieldValue(value);
    } else if (EqualNoCase(name, "Message-ID")) {
      f.messageId = FieldValue(value);
    }
  }
  return f;
}

std::string BuildTwoWayMMSBody(const std::string& headerPath, const MMSHeaderText& text,
                               const TwoWayMMSFields& fields) {
  std::string body;
  body.reserve(32768);
  AppendField(body, "MMSMessageType", fields.messageType);
  AppendField(body, "MMSStatus", fields.status);
  AppendField(body, "MMSMessageID", fields.messageId);
  AppendField(body, "MMSFrom", fields.from);
  AppendField(body, "PhoneNumber", fields.phoneNumber);
  AppendField(body, "MMSSubject", fields.subject);
  for (const MMSTextPart& part : text.parts) {
    std::optional<std::string> file = ResolveMMSPartPath(headerPath, part.path);
    std::string data;
    // A part that cannot be used is logged and skipped; the fields and the other parts are still
    // posted.
    if (!file) {
      WriteDebugLogF(kTag, "Part %s left out: not in the message's folder or missing", part.path.c_str());
      continue;
    }
    if (!osf::ReadWholeFile(*file, data)) {
      WriteDebugLogF(kTag, "Part %s left out: cannot be read", part.path.c_str());
      continue;
    }
    std::string type = CleanMMSHeaderText(part.contentType);
    body += std::string("--") + kTwoWayMMSBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"" + QuotedFileName(part.path) + "\"\r\n";
    body += "Content-Type: " + (type.empty() ? std::string("application/octet-stream") : type) + "\r\n";
    body += "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n";
    body += data;
    body += "\r\n";
  }
  // The two trailing hyphens mark the end of the form and are written even when no field or part
  // came before.
  body += std::string("--") + kTwoWayMMSBoundary + "--\r\n";
  return body;
}

void ProcessTwoWayMMSPass(const std::string& url) {
  std::string store = GetMMSInDirectory();
  // The listing is taken once, so messages stored during the pass wait for the next. The result of
  // ProcessHeaderFile is not needed, as a kept message simply turns up in the next listing.
  for (const std::string& name : osf::ListFolderNoCase(store, "*.hdr")) {
    // Checked between messages only; a post already under way runs to its end or its timeout.
    if (ShutdownFlag) break;
    ProcessHeaderFile(store + name, url);
  }
}

// Reads both settings anew on each call, so switching the function on or off or changing the
// address needs no restart.
bool TwoWayMMSStep() {
  std::string url = KorvelValue("2WayMMSPostURL", 499);
  bool on = IsTrueValue(KorvelValue("ReceiveMMS", 99).c_str()) != 0;
  if (!on || url.empty()) return false;
  bool debug2 = CurrentSettings()->Debug2 != 0;
  if (debug2) WriteDebugLog(kTag, "Begin scan loop");
  ProcessTwoWayMMSPass(url);
  if (debug2) WriteDebugLog(kTag, "End scan loop");
  return true;
}

void ThreadProcess2WayMMS() {
  while (!ShutdownFlag) {
    TwoWayMMSStep();
    // The pause follows a finished pass, so passes of this thread never overlap, however long the
    // posts take.
    SleepWatchingShutdown(1000);
  }
}

}  // namespace gw
