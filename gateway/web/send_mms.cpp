// send_mms: the MMS kind of the send API (see send_mms.h).
#include "gateway/web/send_mms.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/accounting.h"
#include "core/address_util.h"
#include "core/content_types.h"
#include "core/credit.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/message_id.h"
#include "core/message_logs.h"
#include "core/mime_parts.h"
#include "core/mms_compose_run.h"
#include "core/mms_encode.h"
#include "core/mms_fields.h"
#include "core/mms_text_file.h"
#include "core/passwords.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/quota.h"
#include "core/request_params.h"
#include "core/util/code_page.h"
#include "core/util/fileutil.h"
#include "core/util/gsm_text.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "core/wap/mms_header.h"
#include "gateway/settings/settings.h"
#include "gateway/web/admission.h"
#include "gateway/web/send_content.h"
#include "gateway/web/send_push.h"
#include "gateway/web/submit_reply.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_numbers.h"

namespace gw {

using namespace core;

namespace {

// Turns a send request into a stored MMS file and delivers it. SubmitMMSMessage drives the work:
// ReadMMSRequest gathers the fields, CollectFileParts resolves the files under TEMP, and the MMS
// is either a ready .mms file with its header adjusted or the composer's result from a header
// file. RouteViaMMSC decides early between two ways out, because the header differs: PostMMSToMMSC
// posts the file to the MMSC, or NotifyStoredMMS announces its location. On the posting path
// admission comes before the post, and a failed post gives it back while a successful one is
// settled by AccountPostedMMS.
constexpr const char* kTag = "SubmitMMSMessage";
constexpr size_t kMaxText = 65536;
constexpr size_t kMaxHeaders = 16384;
constexpr int kPostSeconds = 1800;
constexpr size_t kMessageIdSearch = 2048;
// Parts are collected in this order, not in the order of the request, so it decides which file
// counts as the first. The third name is the URL-encoded spelling of the second.
const char* const kFileParams[] = {"MMSFile", "MMSFile[]", "MMSFile%5B%5D", "MMSImageFile"};

// Returns at most size characters. A missing parameter and an empty one both give an empty string;
// Present tells them apart.
std::string Param(WebRequestContext& ctx, const char* name, size_t size) {
  std::vector<char> buf(size + 1, '\0');
  GetRequestParameter(ctx.request.data, name, buf.data(), buf.size());
  return buf.data();
}

bool Present(WebRequestContext& ctx, const char* name) {
  char v[2];
  return GetRequestParameter(ctx.request.data, name, v, sizeof v) != 0;
}

std::string MMSCText(const char* key, const char* def, size_t size = 256) {
  std::vector<char> buf(size + 1, '\0');
  MMSCIniGetProfileString("MMSC", key, def, buf.data(), static_cast<int>(size));
  return buf.data();
}

bool MMSCSectionHasEntry(const char* section) {
  std::vector<char> buf(16384, '\0');
  return MMSCIniGetProfileSection(section, buf.data(), static_cast<int>(buf.size())) > 0 && buf[0] != '\0';
}

// The name ends in a slash, and callers append relative names directly.
std::string TempFolder() {
  char privateDir[MAX_PATH];
  GetPrivateDataDirectory(privateDir);
  return std::string(privateDir) + "TEMP/";
}

std::string Hex8(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// A line names the field, in any spelling the composer reads.
bool HeadersHaveField(const std::string& headers, const char* name) {
  const MMSFieldInfo* field = MMSFieldOfHeaderName(name);
  return field && MMSHeaderTextHasField(headers, field->code);
}

// Builds a MIME encoded word, since a header value may hold only ASCII; a pure ASCII value is
// returned as it is.
std::string EncodedWordIfNeeded(const std::string& value) {
  if (!ContainsNonASCII(value.c_str())) return value;
  std::string qp = value;
  EncodeQuotedPrintable(qp);
  return "=?utf-8?Q?" + qp + "?=";
}

struct MMSRequest {
  bool bcc = false;
  bool wapPush = false;
  bool smsPush = false;
  bool urlOnly = false;
  bool viaMMSC = false;
  std::string from;
  std::string fromPort;
  std::string subject;
  std::string headers;
  std::string wapTemplate;
  DRMOptions drm;
  std::vector<std::string> recipients;  // without ports
  std::string firstPort;                // of the first recipient entry with one
};

// One reason is enough. A push request needs the MMSC in any case, and RouteMMSViaMMSC counts as
// Yes when not set. The MMSC's own routing settings matter only once that is switched off; any of
// them still sends the message through the MMSC.
bool RouteViaMMSC(const MMSRequest& m) {
  if (m.wapPush || m.smsPush) return true;
  char buf[64];
  SMSIniGetProfileString("KORVEL", "RouteMMSViaMMSC", "Yes", buf, sizeof buf);
  if (IsTrueValue(buf)) return true;
  if (MMSCSectionHasEntry("Outbound MMS Routing") || MMSCSectionHasEntry("IPNotify")) return true;
  if (!MMSCText("DefaultOutboundRoute", "").empty() || !MMSCText("MMSRoutingURL", "").empty()) return true;
  if (IsTrueValue(MMSCText("WAPPushToExternalUsers", "No").c_str())) return true;
  return std::strtol(MMSCText("ExpireDynamicLinks", "0").c_str(), nullptr, 10) != 0;
}

MMSRequest ReadMMSRequest(WebRequestContext& ctx, SendParameters& p) {
  MMSRequest m;
  char* r = ctx.request.data;
  m.bcc = IsTrueValue(Param(ctx, "MMSBCC", 20).c_str());
  for (const char* name : {"MMSWAPPush", "MMWAPPush"}) {
    if (!Present(ctx, name)) continue;
    // The value SMS turns the WAP push parameter into an SMS push; any other value, even an empty
    // one, asks for a WAP push.
    if (EqualNoCase(Param(ctx, name, 20), "SMS")) {
      m.smsPush = true;
    } else {
      m.wapPush = true;
    }
  }
  m.smsPush = m.smsPush || Present(ctx, "MMSSMSPush") || Present(ctx, "MMSMSPush");
  m.urlOnly = IsTrueValue(Param(ctx, "MMWAPURLOnly", 20).c_str());
  m.wapTemplate = WithoutControlChars(Param(ctx, "MMWAPTemplate", 249));
  m.subject = WithoutControlChars(Param(ctx, "MMSSUBJECT", 1024));
  m.from = WithoutControlChars(Param(ctx, "MMSFROM", 1024));
  // A sender with an @ is kept as written. Any other is cleaned as a phone number, which may also
  // yield a port for the reply application id.
  if (!m.from.empty() && m.from.find('@') == std::string::npos)
    CleanPhoneNumber(m.from, &m.fromPort, CurrentSettings()->AllowAlphaRecip != 0);
  m.headers = CleanRequestMMSHeaders(Param(ctx, "MMSHeaders", kMaxHeaders));
  m.drm = ReadDRMOptions(r);
  const uint32_t count = StringListCount(p.recipients);
  for (uint32_t i = 0; i < count; ++i) {
    std::string entry = WithoutControlChars(StringListGet(p.recipients, i) ? StringListGet(p.recipients, i) : "");
    // An entry may carry a port: 12345:9000 gives recipient 12345 and port 9000. The MMS has room
    // for one application id, so the first port found is kept and later ones are only cut off.
    size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      if (m.firstPort.empty()) m.firstPort = entry.substr(colon + 1);
      entry.resize(colon);
    }
    if (!entry.empty()) m.recipients.push_back(entry);
  }
  // This must follow the push parameters, since the decision reads wapPush and smsPush.
  m.viaMMSC = RouteViaMMSC(m);
  return m;
}

// Lines 1 to 4 of the header file.
std::string HeaderFileHead(WebRequestContext& ctx, const MMSRequest& m) {
  // The message type follows the route: a send request for the MMSC to process, or a retrieve
  // confirmation, which is the form a phone fetches directly.
  std::string out = m.viaMMSC ? "X-MMS-Message-type: m-send-req\r\n" : "X-MMS-Message-type: m-retrieve-conf\r\n";
  if (m.viaMMSC) {
    const char* type = m.wapPush ? "WAPP" : m.smsPush ? "SMSP" : "PLMN";
    // Recipients are written only for the MMSC, one line each, such as To: 12345/TYPE=PLMN. For a
    // push the template name follows the type after a colon. On the other route the notification
    // carries the address.
    for (const std::string& r : m.recipients) {
      out += std::string(m.bcc ? "Bcc" : "To") + ": " + r + "/TYPE=" + type;
      if ((m.wapPush || m.smsPush) && !m.wapTemplate.empty()) out += ":" + m.wapTemplate;
      out += "\r\n";
    }
  }
  std::string block = m.headers;
  // The request's own MMSHeaders win: a field is added only when the block does not hold it yet
  // under any spelling. The block grows with each call, so a field is not added twice either.
  auto add = [&](const char* name, const std::string& value) {
    if (!HeadersHaveField(block, name)) block += std::string(name) + ": " + value + "\r\n";
  };
  add("X-MMS-MMS-Version", m.firstPort.empty() && m.fromPort.empty() ? "Auto" : "1.3");
  add("X-MMS-Transaction-ID", Hex8(GetNextUID()));
  if (!m.subject.empty()) add("Subject", EncodedWordIfNeeded(m.subject));
  if (!m.from.empty()) add("From", EncodedWordIfNeeded(m.from));
  if (Present(ctx, "MMSDeliveryReport"))
    add("X-MMS-Delivery-Report", IsTrueValue(Param(ctx, "MMSDeliveryReport", 20).c_str()) ? "Yes" : "No");
  if (Present(ctx, "MMSReadReport"))
    add("X-MMS-Read-Reply", IsTrueValue(Param(ctx, "MMSReadReport", 20).c_str()) ? "Yes" : "No");
  if (Present(ctx, "MMSPriority")) {
    std::string v = Param(ctx, "MMSPriority", 50);
    // Normal must match in full, while Lo and Hi match as beginnings. Any other value leaves the
    // field out instead of passing unknown text on.
    const char* priority = EqualNoCase(v, "Normal") ? "Normal"
                           : StartsWithNoCase(v.c_str(), "Lo") ? "Low"
                           : StartsWithNoCase(v.c_str(), "Hi") ? "High"
                                                               : nullptr;
    if (priority) add("X-MMS-Priority", priority);
  }
  if (Present(ctx, "MMSMessageClass")) {
    std::string v = Param(ctx, "MMSMessageClass", 50);
    const char* cls = EqualNoCase(v, "Personal") ? "Personal"
                      : StartsWithNoCase(v.c_str(), "Info") ? "Informational"
                      : StartsWithNoCase(v.c_str(), "Ad") ? "Advertisement"
                                                          : nullptr;
    if (cls) add("X-MMS-Message-Class", cls);
  }
  if (!m.firstPort.empty()) {
    WriteDebugLogF("Debug", "X-MMS-Applic-ID: %s", m.firstPort.c_str());
    add("X-MMS-Applic-ID", m.firstPort);
  }
  if (!m.fromPort.empty()) {
    WriteDebugLogF("Debug", "X-MMS-Reply-Applic-ID: %s", m.fromPort.c_str());
    add("X-MMS-Reply-Applic-ID", m.fromPort);
  }
  // Each line of the block ends in CR LF, so the extra one makes the empty line that divides the
  // header from the part lines SubmitMMSMessage appends.
  return out + block + "\r\n";
}

bool IsWebURL(const std::string& v) {
  return StartsWithNoCase(v.c_str(), "http://") || StartsWithNoCase(v.c_str(), "https://");
}

// The gateway's own PHP pages trust loopback callers; a client's URL never
// reaches them through us.
bool IsOwnPHPPage(const std::string& url) {
  // Expects a URL that IsWebURL has accepted, so the scheme separator is known to be there.
  size_t hostAt = url.find("://") + 3;
  size_t pathAt = url.find('/', hostAt);
  std::string host = ToLowerText(url.substr(hostAt, pathAt == std::string::npos ? std::string::npos : pathAt - hostAt));
  // The user information goes before the port is cut, because it may hold a colon itself: in
  // u:p@localhost:80 cutting at the first colon would leave just u.
  host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
  host = host.substr(0, host.find(':'));
  const bool loopback = host.rfind("127.", 0) == 0 || host == "localhost" || host == "orvosmslocal" || host == "[::1]";
  return loopback && pathAt != std::string::npos && StartsWithNoCase(url.c_str() + pathAt, "/PHP/");
}

// Takes the last path component without the query, so a path ending in pic.jpg?x=1 gives pic.jpg.
// A URL that ends in a slash gives part. Separators, control characters and a leading dot are
// replaced, which keeps the result a plain name inside the download folder.
std::string SavedNameOfURL(const std::string& url) {
  std::string path = url.substr(0, url.find('?'));
  size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  for (char& c : name) {
    if (std::strchr("?*:/\\|", c) || static_cast<unsigned char>(c) < 0x20) c = '-';
  }
  if (name.empty() || name == "." || name == "..") name = "part";
  if (name[0] == '.') name[0] = '-';
  if (name.size() > 200) name.resize(200);
  return name;
}

// The values of the file parameters in order, each with the name of the file
// it stands for relative to TEMP (empty when refused or not fetched).
struct FilePart {
  std::string value;
  std::string relative;
};

// The value must be a relative path without a parent step, backslash or colon, and must equal one
// of the uploads recorded for this request. Both tests count: the name is later joined to TEMP and
// the file is removed.
bool IsOwnUpload(const SendParameters& p, const std::string& value) {
  if (value.find("..") != std::string::npos || value.find('\\') != std::string::npos || value.find(':') != std::string::npos ||
      value.empty() || value[0] == '/')
    return false;
  for (const std::string& u : p.uploads) {
    if (u == value) return true;
  }
  return false;
}

std::vector<FilePart> CollectFileParts(WebRequestContext& ctx, const SendParameters& p, const std::string& temp,
                                       const std::string& downloadName) {
  std::vector<FilePart> out;
  for (const char* name : kFileParams) {
    // A parameter may occur several times, so it is read by number until one is missing; 1000 is
    // the most taken under one name.
    for (int n = 1; n <= 1000; ++n) {
      std::vector<char> buf(8193, '\0');
      if (!GetRequestParameterN(ctx.request.data, name, n, buf.data(), buf.size())) break;
      FilePart part;
      part.value = buf.data();
      if (part.value.empty()) continue;
      if (IsWebURL(part.value)) {
        if (IsOwnPHPPage(part.value)) {
          WriteDebugLogF(kTag, "URL part refused: %s", MaskURLPasswords(part.value).c_str());
        } else {
          std::string body;
          if (FetchContentURL(part.value, body)) {
            // Downloads go into a folder named after an id drawn for this request, which keeps
            // them apart from other requests' files and lets the caller delete the whole folder at
            // the end.
            std::string rel = downloadName + "/" + SavedNameOfURL(part.value);
            osf::File f;
            if (osf::OpenFile(temp + rel, osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, f) == 0 &&
                f.WriteAll(body)) {
              part.relative = rel;
            }
          }
        }
      } else if (IsOwnUpload(p, part.value)) {
        part.relative = part.value;
      } else {
        WriteDebugLogF(kTag, "File part %s is not this request's upload; not used", part.value.c_str());
      }
      // A refused or failed part is listed too, with an empty relative name. The caller needs the
      // value to see that a ready MMS was asked for, and skips the part when composing.
      out.push_back(part);
    }
  }
  return out;
}

// The request's own uploads go with it, used or not.
void RemoveUploads(const SendParameters& p) {
  const std::string temp = TempFolder();
  for (const std::string& u : p.uploads) {
    if (IsOwnUpload(p, u)) osf::RemoveFile(temp + u);
  }
}

std::string StoreName() {
  SystemTime t;
  GetLocalSystemTime(t);
  char buf[64];
  // One folder per day with one per hour below it, in local time. NotifyStoredMMS relies on the
  // name starting with the data directory.
  std::snprintf(buf, sizeof buf, "%04u%02u%02u/%02u/", t.year, t.month, t.day, t.hour);
  std::string folder = GetMMSCDataDirectory() + buf;
  osf::MakeDirs(folder);
  // The name is the message's URL for anyone who asks: it must not be
  // guessed from a neighbour's.
  std::string name;
  // Draws again while the name is taken. The file itself is not created here; the caller moves the
  // finished MMS to this name.
  do {
    name = folder + Hex8(GetSecureRandomID()) + "a.MMS";
  } while (osf::FileExists(name));
  return name;
}

void SendMMSErrorPage(WebRequestContext& ctx, const char* title, const char* heading) {
  SendWebErrorPage(ctx, "500 Internal Error", PageBody(title, std::string("Error:  ") + heading, ""));
}

// The gateway's SMIL settings (EMailAutoSmil...).
AutoSMILOptions GatewayAutoSMILOptions() {
  const auto s = CurrentSettings();
  return {s->EMailAutoSmilOldFormat != 0, s->EMailAutoSmilHeader, s->EMailAutoSmilParDurText,
          s->EMailAutoSmilParDurImage, s->EMailAutoSmilParDurVideo};
}

// The part line of a file relative to the header file's folder.
std::string PartLine(const std::string& relative, const std::string& type) {
  // The type follows after a semicolon; an empty type leaves out the semicolon as well, so the
  // line holds just the file name.
  return std::string(kMMSContentLocationLine) + ": " + relative + (type.empty() ? "" : ";" + type) + "\r\n";
}

// ok means the MMSC answered with status 200. messageId can still be empty then, when the response
// held no complete id.
struct PostResult {
  bool ok = false;
  std::string messageId;
  bool answered = false;  // the URL-only reply was sent
};

// Meant for the debug log: the request line carries the internal password, and its first
// occurrence after an equals sign becomes four asterisks. The line that is sent stays unchanged.
std::string MaskedTarget(const std::string& line, const std::string& password) {
  std::string out = line;
  if (!password.empty()) {
    size_t at = out.find("=" + password);
    if (at != std::string::npos) out.replace(at + 1, password.size(), "****");
  }
  return out;
}

PostResult PostMMSToMMSC(WebRequestContext& ctx, const std::string& file, const SendParameters& p,
                         const MMSRequest& m) {
  PostResult result;
  std::string body;
  if (!osf::ReadWholeFile(file, body)) return result;
  // The dynamic port comes first, then the configured one, then 8080; zero and values above 65535
  // count as not set.
  unsigned port = static_cast<unsigned>(std::strtoul(MMSCText("WebPortDynamic", "0").c_str(), nullptr, 10));
  if (port == 0 || port > 65535) port = static_cast<unsigned>(std::strtoul(MMSCText("WebPort", "8080").c_str(), nullptr, 10));
  if (port == 0 || port > 65535) port = 8080;
  std::string host = MMSCText("IPAddress", "127.0.0.1");
  if (host.empty()) host = "127.0.0.1";
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0 || InetServerConnect(sock, host.c_str(), port) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to %s:%u", host.c_str(), port);
    if (sock >= 0) ::close(sock);
    return result;
  }
  const std::string password = GetInternalPassword();
  std::string target = "POST /localSystem=" + password;
  // The first argument follows a question mark and later ones an ampersand; query changes the
  // separator after each use, so the optional arguments can be added in any combination.
  char sep = '?';
  auto query = [&](const std::string& item) {
    target += sep + item;
    sep = '&';
  };
  if (!p.sender.empty()) query("SENDER=" + UrlEncode(p.sender));
  // The list is a run of NUL-terminated names that ends with an empty one, so each step goes past
  // the name and its terminator.
  for (const char* name = RunState.ExtraHttpArgList; *name; name += std::strlen(name) + 1) {
    std::string value = Param(ctx, name, 8192);
    if (!value.empty()) query(std::string(name) + "=" + UrlEncode(value));
  }
  if (m.urlOnly) query("MMWAPURLOnly=Yes");
  // Template arguments have names that vary after the prefix, so they are found by number and
  // passed on under the name the request used.
  for (int n = 1; n <= 100; ++n) {
    char name[256] = {0};
    if (!GetRequestParameterName(ctx.request.data, "MMWAPTemplate-", n, name, sizeof name)) break;
    std::string value = Param(ctx, name, 8192);
    if (!value.empty()) query(std::string(name) + "=" + UrlEncode(value));
  }
  std::string head = target + " HTTP/1.0\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  WriteDebugLogF(kTag, "%s", MaskedTarget(target, password).c_str());
  std::string request = head + body;
  size_t sent = 0;
  // send may take only part of the data, so it is repeated from where it stopped. MSG_NOSIGNAL
  // turns a connection closed by the other side into an error return instead of a signal that
  // would end the process.
  while (sent < request.size()) {
    ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  char* response = nullptr;
  // A response is awaited only after the whole request went out; a partial send gives length 0 and
  // is reported as a failure.
  size_t length = sent == request.size() ? HttpResponseWait(sock, nullptr, &response, 0, kPostSeconds) : 0;
  ::close(sock);
  if (length == 0) {
    WriteDebugLogF(kTag, "Invalid response from MMSC");
    return result;
  }
  std::string reply(response, length);
  GWfree(response);
  // The status is the number after the first blank of the response line; a response without a
  // blank gives 0 and fails the test below.
  size_t blank = reply.find_first_of(" \t");
  unsigned status = blank == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(reply.c_str() + blank, nullptr, 10));
  if (status != 200) {
    WriteDebugLogF(kTag, "Error code %u from MMSC", status);
    return result;
  }
  // From here on the message counts as accepted. The returns below only leave the id empty, so the
  // caller still charges for it and does not report an error.
  result.ok = true;
  size_t headEnd = reply.find("\r\n\r\n");
  size_t bodyAt = headEnd == std::string::npos ? std::string::npos : headEnd + 4;
  if (bodyAt == std::string::npos || bodyAt >= reply.size()) {
    WriteDebugLogF(kTag, "Incomplete response from MMSC: %s", WithoutControlChars(reply.substr(0, 512)).c_str());
    return result;
  }
  WriteDebugLog(kTag, "Checking Message-ID MMS header");
  auto field = FindMMSHeaderField(reinterpret_cast<const uint8_t*>(reply.data()) + bodyAt,
                                  std::min(reply.size() - bodyAt, kMessageIdSearch), kMMSFieldMessageId, kMessageIdSearch);
  if (!field || field->size() < 2) return result;
  // The field's first octet precedes the value and is skipped. A leading 0x7F is the WSP quote
  // octet, not a character of the id.
  std::string id(field->begin() + 1, field->end());
  if (!id.empty() && static_cast<uint8_t>(id[0]) == 0x7F) id.erase(0, 1);
  // An id without its end was cut short: part of an id is no id.
  if (id.find('\0') == std::string::npos) {
    WriteDebugLog(kTag, "Message-ID cut short in the response from MMSC");
    return result;
  }
  // The id ends at its NUL, and the part from the @ on is dropped, as the rest serves as the base
  // name of the .wml file below.
  id = id.substr(0, id.find('\0'));
  id = WithoutControlChars(id.substr(0, id.find('@')));
  if (id.empty()) return result;
  result.messageId = id;
  StringListAdd(ctx.submitted, ("MMSMessageID=" + id).c_str());
  // The id comes from the response and becomes part of a path, so separators and a parent step
  // rule it out before the file is looked for. Without a .wml file the normal submit reply is
  // sent.
  if (m.urlOnly && id.find_first_of("/\\") == std::string::npos && id != ".." &&
      osf::FileExists(GetMMSCDataDirectory() + id + ".wml")) {
    std::string webPort = MMSCText("WebPort", "8080");
    std::string reply2 = "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nURL=http://" +
                         MMSCText("HostName", "X") + (webPort == "80" ? "" : ":" + webPort) + "/" + id +
                         ".wml?id=" + UrlEncode(m.recipients.empty() ? "" : m.recipients[0]) + "\r\n";
    SendCommand(ctx.socket, ctx.session, reply2.c_str());
    ctx.keepAlive = 0;
    ctx.handled = true;
    // Tells SubmitMMSMessage that the client has its answer, so that no second reply follows on
    // the socket.
    result.answered = true;
  }
  return result;
}

void AccountPostedMMS(WebRequestContext& ctx, SendParameters& p, const MMSRequest& m, const std::string& messageId) {
  // Without a user there is no log, no accounting and nothing to charge.
  if (!ctx.userName[0]) return;
  const auto settings = CurrentSettings();
  const uint8_t dcs = static_cast<uint8_t>(settings->BinaryDCS);
  const char* action = m.wapPush || m.smsPush ? "MMSWAPPush" : "SendMMS";
  const uint32_t count = StringListCount(p.recipients);
  // The MMS was posted once for all recipients, but logging and accounting go by recipient, with
  // charge and user data taken from the lists at the same index.
  for (uint32_t i = 0; i < count; ++i) {
    const char* recipient = StringListGet(p.recipients, i);
    WriteUserSMSLog(ctx.userName, action, recipient, ctx.clientAddress, "", action, 0, 0, dcs, "", "",
                    p.sender.c_str());
    AccountingMessage msg = SendAccountingMessage(ctx, p, 1, 0, dcs, "", "");
    msg.recipient = recipient ? recipient : "";
    AccountingNotice notice;
    notice.messageId = "unknown";
    const char* charge = StringListGet(p.charges, i);
    const char* data = StringListGet(p.userData, i);
    notice.routeCharge = charge ? charge : "";
    notice.userData = data ? data : "";
    notice.extraParams = "MMSMessageID=" + UrlEncode(messageId);
    SMSAccountingCallback("SMSSend", msg, notice, nullptr);
  }
  // Settle the admission's reservation against the charge of what went.
  std::string reservedUser;
  int64_t reserved = TakeCreditReservation(p, reservedUser);
  // The reservation may have been made under another user name. That user then gets the full
  // amount back through a negative charge, and the sender below pays the whole total.
  if (reserved && !EqualNoCase(reservedUser, ctx.userName)) {
    ChargeUserCredit(reservedUser.c_str(), nullptr, -reserved, kCreditDebit);
    reserved = 0;
  }
  int64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += GetRecipientRouteCharge(i, p.charges);
  std::string reason;
  // Only the difference is booked: with 5 reserved and a total of 3 the charge is -2, which
  // returns 2 to the user. Equal amounts need no booking.
  if (total - reserved != 0) ChargeUserCredit(ctx.userState, ctx.userName, &reason, total - reserved, kCreditDebit);
  SettleQuotaReservation(p, ctx.userState, ctx.userName, count);
}

// Step 9: publish the stored MMS and announce it by an MMS notification.
void NotifyStoredMMS(WebRequestContext& ctx, SendParameters& p, const MMSRequest& m, const std::string& stored) {
  std::string host;
  // A sender can have a host name of its own in the MMSC settings; the general HostName applies
  // when there is none.
  if (!m.from.empty()) {
    std::vector<char> buf(256, '\0');
    MMSCIniGetProfileString("HostNameSenderOverride", m.from.c_str(), "", buf.data(), static_cast<int>(buf.size()));
    host = buf.data();
  }
  if (host.empty()) host = MMSCText("HostName", "X");
  unsigned port = static_cast<unsigned>(std::strtoul(MMSCText("WebPort", "80").c_str(), nullptr, 10));
  // Port 80 is left out as the HTTP default, and 0 or an unreadable number counts as no port.
  if (port != 0 && port != 80) host += ":" + std::to_string(port);
  const std::string dataDir = GetMMSCDataDirectory();
  // The data directory is cut off the front, so the location is the host followed by the day
  // folder, the hour folder and the file name.
  const std::string location = host + "/" + stored.substr(dataDir.size());
  char hostHeader[101] = {0};
  GetHostHeader(ctx.request.data, hostHeader, sizeof hostHeader);
  std::string phone = Param(ctx, "PhoneNumber", 8192);
  if (phone.empty()) phone = Param(ctx, "Phone", 8192);
  // The notification is sent by rewriting the request as one with MMSURL and running it through
  // the normal parameter parsing, so the forwarded arguments are read in the same way as a
  // client's. Subject and sender are shortened to 99 bytes for it.
  std::string request = std::string("GET http://") + hostHeader + "/?PhoneNumber=" + UrlEncode(phone) +
                        "&MMSURL=" + UrlEncode(location);
  if (!m.subject.empty()) request += "&MMSSUBJECT=" + UrlEncode(m.subject.substr(0, 99));
  if (!m.from.empty()) request += "&MMSFROM=" + UrlEncode(m.from.substr(0, 99));
  request += ForwardedSendArguments(ctx, p) + " HTTP/1.0\r\n\r\n";
  if (!ReplaceRequest(ctx, request)) {
    SendMMSErrorPage(ctx, "Internal Error processing request", "Internal Error:");
    return;
  }
  // The original request has been replaced, so the connection is not kept for another one.
  ctx.keepAlive = 0;
  auto next = std::make_unique<SendParameters>();
  ParseSendParameters(ctx, *next);
  // Parsing may already have answered the request; sending the notification then would give a
  // second reply.
  if (ctx.handled || !next->valid) return;
  next->ownMMSURL = true;
  SubmitMMSNotification(ctx, *next);
}

}  // namespace

// Accepts CR, LF or CR LF as line ends and writes CR LF after each line kept. Blank lines are
// dropped, since one inside the block would end the header early in the file HeaderFileHead
// builds.
std::string CleanRequestMMSHeaders(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find_first_of("\r\n", at);
    std::string line = WithoutControlChars(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (nl != std::string::npos && text[nl] == '\r' && at < text.size() && text[at] == '\n') ++at;
    std::string name = line.substr(0, line.find(':'));
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    // The request may not set fields with this prefix. The name is compared after leading spaces
    // are removed, so indenting the line does not get it past the test.
    if (StartsWithNoCase(name.c_str(), "X-OrvoMMS-")) continue;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    out += line + "\r\n";
  }
  return out;
}

// Compares field codes, not names, so two spellings of one field count as the same. A name without
// a known code does not match.
bool MMSHeaderTextHasField(const std::string& text, uint8_t code) {
  for (const auto& [name, value] : ParseMMSHeaderText(text).fields) {
    const MMSFieldInfo* field = MMSFieldOfHeaderName(name);
    if (field && field->code == code) return true;
  }
  return false;
}

// Reads up to six groups of digits as year, month, day, hour, minute and second, whatever
// separates them. The first three must be present and not zero, or the result is empty; missing
// time groups become 00. Digits beyond the sixth group are ignored.
std::string DRMConstraintDate(const std::string& text) {
  unsigned v[6] = {0, 0, 0, 0, 0, 0};
  int group = -1;
  bool inDigits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (!inDigits) {
        if (++group >= 6) break;
        inDigits = true;
      }
      v[group] = v[group] * 10 + static_cast<unsigned>(c - '0');
      // The cap stops a long run of digits from overflowing and keeps the formatted text well
      // inside buf.
      if (v[group] > 99999) v[group] = 99999;
    } else {
      inDigits = false;
    }
  }
  if (v[0] == 0 || v[1] == 0 || v[2] == 0) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", v[0], v[1], v[2], v[3], v[4], v[5]);
  return std::string(buf).substr(0, 49);
}

// Completes a short form to an ISO 8601 duration: 10 becomes P10D and 1m becomes P1M. A text that
// ends in a digit is taken as days.
std::string DRMConstraintInterval(const std::string& text) {
  std::string v = ToUpperText(WithoutControlChars(text));
  if (v.empty()) return v;
  if (v[0] != 'P') v = "P" + v;
  if (v.back() >= '0' && v.back() <= '9') v += "D";
  return v.substr(0, 49);
}

DRMOptions ReadDRMOptions(char* request) {
  auto flag = [&](const char* name) {
    char v[20] = {0};
    GetRequestParameter(request, name, v, sizeof v);
    return IsTrueValue(v) != 0;
  };
  auto text = [&](const char* name) {
    char v[100] = {0};
    GetRequestParameter(request, name, v, sizeof v);
    return std::string(v);
  };
  DRMOptions o;
  o.forwardLock = flag("MMSForwardLock");
  o.includeRights = flag("DRMRestrict");
  // Permissions and constraints belong to the rights object, so they are read only when one is
  // wanted. Forward lock stands on its own and is already set.
  if (!o.includeRights) return o;
  o.rightsAsXML = flag("DRMRestrictTextXML");
  o.play = flag("DRMPermissionPlay");
  o.display = flag("DRMPermissionDisplay");
  o.execute = flag("DRMPermissionExecute");
  o.print = flag("DRMPermissionPrint");
  o.count = static_cast<uint32_t>(std::strtoul(text("DRMConstraintCount").c_str(), nullptr, 10));
  o.start = DRMConstraintDate(text("DRMConstraintStart"));
  o.end = DRMConstraintDate(text("DRMConstraintEnd"));
  o.interval = DRMConstraintInterval(text("DRMConstraintInterval"));
  return o;
}

bool RunMessageComposer(const std::string& headerPath, int timeoutSeconds) {
  char programDir[MAX_PATH];
  GetRealProgramDirectory(programDir);
  char params[512] = {0};
  SMSIniGetProfileString("KORVEL", "JaspelParameters", "", params, sizeof params);
  // The second argument's type selects the other overload, which does the work; this one only
  // supplies the program path, the configured parameters and the log tag.
  return RunMessageComposer(headerPath, ComposerRun{std::string(programDir) + "jaspel", params, timeoutSeconds, kTag});
}

void SubmitMMSMessage(WebRequestContext& ctx, SendParameters& p) {
  MMSRequest m = ReadMMSRequest(ctx, p);
  // Checked before anything is written to TEMP, so only the request's uploads have to be removed.
  if (!IsMMSCServiceActive()) {
    RemoveUploads(p);
    SendMMSErrorPage(ctx, "Internal Error", "MMSC Service Not Active");
    return;
  }
  const std::string temp = TempFolder();
  osf::MakeDirs(temp);
  const std::string downloadName = Hex8(GetNextUID());
  osf::MakeDirs(temp + downloadName);
  std::vector<FilePart> files = CollectFileParts(ctx, p, temp, downloadName);

  std::string stored;
  std::vector<std::string> cleanup;
  const FilePart* first = nullptr;
  for (const FilePart& f : files) {
    if (!f.value.empty()) {
      first = &f;
      break;
    }
  }
  // A part that was not fetched or was refused is judged by its raw value, so a request for a
  // ready MMS is recognised and logged even when the file is missing.
  const std::string firstName = first ? (first->relative.empty() ? first->value : first->relative) : "";
  if (first && firstName.size() > 4 && EqualNoCase(firstName.substr(firstName.size() - 4), ".mms")) {
    if (!first->relative.empty() && osf::FileExists(temp + first->relative)) {
      WriteDebugLogF(kTag, "Ready MMS %s found", firstName.c_str());
      stored = StoreName();
      if (osf::MoveFile(temp + first->relative, stored)) {
        std::vector<std::string> recipients = m.recipients;
        // The ready file brings its own header, so message type, recipients and push settings are
        // adjusted in the stored copy to fit the chosen route.
        FixMMSHeader(stored, m.viaMMSC ? kMMSSendReq : kMMSRetrieveConf, &recipients, m.wapPush, m.smsPush,
                     m.wapTemplate);
      } else {
        // An empty name sends the request on to the composing branch below, as when no ready MMS
        // was given.
        stored.clear();
      }
    } else {
      WriteDebugLogF(kTag, "Ready MMS %s not found", firstName.c_str());
    }
  }

  if (stored.empty()) {
    osf::File hdr;
    std::string hdrPath;
    if (CreateRandomNamedFile(hdr, hdrPath, temp, "hdr")) {
      // The text part and the composer's output share this stem with the header file, whose random
      // name keeps parallel requests apart.
      const std::string stem = hdrPath.substr(0, hdrPath.rfind('.'));
      std::string head = HeaderFileHead(ctx, m);
      std::string text = Param(ctx, "MMSText", kMaxText);
      if (!text.empty()) {
        if (p.codePage) {
          std::vector<char> buf(text.begin(), text.end());
          // The conversion works in place and can lengthen the text, so the buffer is enlarged to
          // four times the accepted size first.
          buf.resize(kMaxText * 4 + 1, '\0');
          LocalStringToUTF8(buf.data(), buf.size(), p.codePage);
          text = buf.data();
        }
        osf::File t;
        if (osf::OpenFile(stem + ".txt", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, t) == 0 &&
            t.WriteAll(text)) {
          head += PartLine(GetFileNameFromPath(stem + ".txt"),
                           ContainsNonASCII(text.c_str()) ? "text/plain;charset=utf-8" : "text/plain");
        }
        cleanup.push_back(stem + ".txt");
      }
      for (const FilePart& f : files) {
        if (f.relative.empty()) continue;
        std::string relative = f.relative;
        cleanup.push_back(temp + relative);
        if ((m.drm.forwardLock || m.drm.includeRights) && CreateDRMMessageFile(temp + relative, m.drm)) {
          // The DRM file replaces the original: the content goes out only in its wrapped form, and
          // the part line names the .dm file. When wrapping is not asked for or fails, the file is
          // listed under its own name.
          osf::RemoveFile(temp + relative);
          relative += ".dm";
          cleanup.push_back(temp + relative);
        }
        head += PartLine(relative, "");
      }
      const bool written = hdr.WriteAll(head);
      // The header file is closed before the SMIL builder and the composer are given its path.
      hdr.Close();
      std::string smil;
      if (written && CurrentSettings()->EMailAutoSmil) BuildAutoSMIL(hdrPath, GatewayAutoSMILOptions(), smil);
      if (!smil.empty()) cleanup.push_back(smil);
      if (written && RunMessageComposer(hdrPath)) {
        stored = StoreName();
        // The composer leaves its result next to the header file. If the move fails the result is
        // removed, and the empty name leads to the error page below.
        if (!osf::MoveFile(stem + ".MMS", stored)) {
          osf::RemoveFile(stem + ".MMS");
          stored.clear();
        }
      }
      cleanup.push_back(hdrPath);
    }
  }
  for (const std::string& f : cleanup) osf::RemoveFile(f);
  // Covers the collected files when a ready MMS was used, since cleanup is filled only while
  // composing. Removing a file twice does no harm here, as the results are not used.
  for (const FilePart& f : files) {
    if (!f.relative.empty()) osf::RemoveFile(temp + f.relative);
  }
  DeleteDirectoryTree(temp + downloadName);
  RemoveUploads(p);

  if (stored.empty()) {
    SendMMSErrorPage(ctx, "Internal Error processing request", "Internal Error:");
    return;
  }
  // Without the MMSC the stored file must stay, because the phone fetches it from the announced
  // location. On the other path it is only a working copy.
  if (!m.viaMMSC) {
    NotifyStoredMMS(ctx, p, m, stored);
    return;
  }
  const uint32_t count = StringListCount(p.recipients);
  const uint8_t dcs = static_cast<uint8_t>(CurrentSettings()->BinaryDCS);
  // Admission is asked once the MMS exists and before it is posted, so a failed composition
  // reserves nothing. It applies only to requests with a user; on refusal the stored file goes
  // too.
  if (ctx.userName[0] && !CheckSubmissionAdmission(ctx, p, count, 1, 1, 0, dcs, "", "")) {
    osf::RemoveFile(stored);
    return;
  }
  PostResult posted = PostMMSToMMSC(ctx, stored, p, m);
  osf::RemoveFile(stored);
  if (!posted.ok) {
    // Nothing was accepted, so what admission reserved is returned before the error page is sent.
    GiveBackAdmission(p);
    SendMMSErrorPage(ctx, "Internal Error processing request", "Internal Error (unable to connect to MMSC)");
    return;
  }
  AccountPostedMMS(ctx, p, m, posted.messageId);
  if (!posted.answered) SendSubmitReply(ctx);
}

}  // namespace gw
