/*
 * Works through queue files that announce MMS messages: a pass parses a file into a record,
 * fetches the message over plain HTTP or through a WAP gateway, hands it to a route or the local
 * store and answers the announcement. The steps report into one Attempt, whose flags decide at the
 * end whether the file is removed, rewritten for a later pass or renamed to .BAD. ParseMMSINQFile
 * and FormatMMSINQFile are the two sides of the file format. The thread of a folder repeats the
 * pass until ShutdownFlag is set, holding a lock file by which StartInboundMMSThread sees that it
 * runs.
 */
#include "gateway/inbound/mms_retrieve.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/address_util.h"
#include "core/alert_mail.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/fetch_policy.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/inet_connect.h"
#include "core/message_id.h"
#include "core/mms_decode.h"
#include "core/mms_fields.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "gateway/inbound/mms_in_store.h"
#include "gateway/inbound/mms_retrieve_wsp.h"
#include "gateway/inbound/mms_route.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/gastrov/bind.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_numbers.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessInboundMMS";
constexpr const char* kLockName = "MMSINQ.LCK";
constexpr const char* kMMSType = "application/vnd.wap.mms-message";
constexpr int kFetchSeconds = 120;
constexpr int kAnswerSeconds = 1800;
// 1440 minutes, so 86400 seconds or 24 hours, counted from FirstAttemptTime.
constexpr int64_t kGiveUpSeconds = 1440 * 60;
// BuildNotifyRespInd passes this less 16, that is 2032, as the limit for the copied transaction id
// field.
constexpr size_t kMaxNotifyResp = 2048;

// A record without a ModemName gets "" for any key, so it has no routing, no WAP gateway and no
// MMSURL: it is fetched over HTTP and not answered.
std::string SectionValue(const std::string& modem, const char* key, size_t size = 500) {
  if (modem.empty()) return "";
  std::vector<char> value(size, '\0');
  SMSIniGetProfileString(GetSMSCSectionName(modem.c_str()).c_str(), key, "", value.data(),
                         static_cast<int>(value.size()));
  return value.data();
}

std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 0 for no time, or one in 2000 or before.
time_t ParseLocalTime(const std::string& value) {
  std::optional<int64_t> t = QueueTimestampToTime(value);
  // The year is compared as text: 20001231235959 gives 0, 20010101000000 passes. A firstAttempt of
  // 0 never expires, and a lastRetry of 0 makes the file due at once.
  return t && value.compare(0, 4, "2000") > 0 && *t > 0 ? static_cast<time_t>(*t) : 0;
}

// Writes the 14 digits that ParseLocalTime reads back: 5 March 2024, 07:08:09 becomes
// 20240305070809.
std::string FormatLocalTime(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

// Only http and https, and never with a user name in the URL.
bool IsFetchableLocation(const std::string& url) {
  // The length of the scheme doubles as the test: 0 means neither http nor https.
  size_t start = StartsWithNoCase(url.c_str(), "http://") ? 7 : StartsWithNoCase(url.c_str(), "https://") ? 8 : 0;
  if (start == 0) return false;
  // The host part ends at the first slash, question mark or hash, so an @ later in the path or
  // query does not refuse the URL.
  std::string host = url.substr(start, url.find_first_of("/?#", start) - start);
  if (host.empty() || host.find('@') != std::string::npos) return false;
  // A blank or control character would break the request line that is built from this URL.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// Sends the answer on a socket of its own and returns nothing: a failed connection or a bad reply
// is logged at most and does not change what becomes of the queue file. The caller makes sure that
// mmsUrl is not empty.
void PostNotifyResp(const std::string& mmsUrl, const std::vector<uint8_t>& pdu) {
  std::string rest = mmsUrl;
  if (StartsWithNoCase(rest.c_str(), "http://")) {
    rest = rest.substr(7);
  } else if (StartsWithNoCase(rest.c_str(), "https://")) {
    rest = rest.substr(8);
  }
  // After the scheme is removed, "host:8080/in" splits into "host:8080" and "in". A backslash
  // serves as separator when there is no slash, and without either the whole rest is the host and
  // the path is empty.
  size_t cut = rest.find('/');
  if (cut == std::string::npos) cut = rest.find('\\');
  std::string hostPart = rest.substr(0, cut);
  std::string path = cut == std::string::npos ? "" : rest.substr(cut + 1);
  std::string host;
  unsigned port = 0;
  ParseHostAndPort(hostPart.c_str(), host, port, false);
  if (port == 0) port = 80;
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return;
  if (InetServerConnect(sock, host.c_str(), port) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to server %s", host.c_str());
    CloseSocketGracefully(sock);
    return;
  }
  std::string head = "POST /" + path + " HTTP/1.0\r\nHost: " + hostPart + "\r\nContent-length: " +
                     std::to_string(pdu.size()) + "\r\nContent-Type: " + kMMSType + "\r\nAccept: " + kMMSType +
                     "\r\n\r\n";
  DebugLogHexDump(kTag, head.data(), head.size());
  DebugLogHexDump(kTag, pdu.data(), pdu.size());
  SendData(sock, nullptr, head.data(), head.size());
  SendData(sock, nullptr, pdu.data(), pdu.size());
  char* response = nullptr;
  size_t length = HttpResponseWait(sock, nullptr, &response, 0, kAnswerSeconds);
  if (response) {
    DebugLogHexDump(kTag, response, length);
    GWfree(response);
  }
  CloseSocketGracefully(sock);
}

// Rewrites the retry lines of a file kept for later.
void WriteRetry(osf::File& file, const std::string& text, const MMSINQRecord& r, time_t now) {
  // Keeps the text up to the first RetryCount line or the next section and writes the retry lines
  // anew from there. On the first failure neither is usually present, so the lines go at the end;
  // on later ones the old RetryCount and LastRetryTime are replaced.
  size_t section = ToLowerText(text).find("[mmsinq]");
  size_t at = section == std::string::npos ? 0 : text.find('\n', section);
  at = at == std::string::npos ? text.size() : at + 1;
  size_t cut = text.size();
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    size_t lead = line.find_first_not_of(" \t");
    std::string trimmed = lead == std::string::npos ? "" : line.substr(lead);
    if (trimmed.rfind("[", 0) == 0 || StartsWithNoCase(trimmed.c_str(), "RetryCount=")) {
      cut = at;
      break;
    }
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  std::string out = text.substr(0, cut);
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  // Written once, and ahead of RetryCount, because the next rewrite cuts at RetryCount: placed
  // after it, the start of the 24 hours would be lost on the second failure.
  if (r.retryCount == 0) out += "FirstAttemptTime=" + FormatLocalTime(now) + "\r\n";
  out += "RetryCount=" + std::to_string(r.retryCount + 1) + "\r\nLastRetryTime=" + FormatLocalTime(now) + "\r\n";
  file.Seek(0);
  file.WriteAll(out);
  // The new text can be shorter than the old, since lines after the cut are dropped; without this
  // the old tail would stay in the file.
  file.Truncate(static_cast<int64_t>(out.size()));
}

// What one try came to. The flags are not exclusive: a 4xx answer sets retry and bad together, and
// bad then wins. Neither set means done, and the file is removed. The processed flag matters
// beside retry alone, where it decides whether the pass counts the file.
struct Attempt {
  bool retry = false;
  bool bad = false;
  bool processed = false;
  bool answered = false;  // the notification response went (or not) through the WAP gateway
};

// The message is in hand: counted and handed on.
void HandOn(const MMSINQRecord& r, std::string routing, MMSBytes body, Attempt& a) {
  // Counted before the hand-over, so a message fetched again after a failed routing counts again.
  AddStatCounter(STAT_MMSIN_MODEM, 1);
  MMSBytes notification(r.notification.data(), r.notification.size());
  CheckEmbedSenderAddress(body, routing);
  a.processed = true;
  if (!routing.empty()) {
    // The two failures differ: a route that fails leaves the file for another fetch, while a
    // message the store does not take is given up.
    if (!RouteInboundMMSToVASP(routing, r.to, notification, body)) a.retry = true;
  } else if (!ParseInboundMMS(r.to, notification.data(), notification.size(), body.data(), body.size())) {
    WriteDebugLog(kTag, "ParseInboundMMS failed");
    a.bad = true;
  }
}

// A 2xx reply: handed on when it carries an MMS, else given up.
void TakeMMSReply(const MMSINQRecord& r, const std::string& routing, const char* contentType, MMSBytes body,
                  Attempt& a) {
  std::string type = contentType;
  // A header value may begin with blanks. The type is then compared as a prefix, so parameters
  // after it do no harm; a value of blanks alone becomes empty and is refused.
  type.erase(0, type.find_first_not_of(' '));
  if (!StartsWithNoCase(type.c_str(), kMMSType)) {
    WriteDebugLogF(kTag, "MMS Content Server returned invalid content type %s", contentType);
    a.bad = a.processed = true;
    return;
  }
  HandOn(r, routing, body, a);
}

// The reply of a WSP GET (status line, header lines, empty line, body).
void TakeWSPReply(const MMSINQRecord& r, const std::string& routing, std::string& reply, Attempt& a) {
  // The first character after the first gap decides: "HTTP/1.1 200 OK" gives '2'. A reply without
  // such a character gives '\0' and is retried as unknown.
  size_t blank = reply.find_first_of(" \t");
  size_t at = blank == std::string::npos ? std::string::npos : reply.find_first_not_of(" \t", blank);
  char status = at == std::string::npos ? '\0' : reply[at];
  if (status == '2') {
    WriteDebugLog(kTag, "mm1 - got http ok response");
    size_t headerLength = GetHeaderBlockLength(reply.data());
    char contentType[256] = "";
    std::string head = reply.substr(0, headerLength);
    if (!GetHeaderValue(head.c_str(), "Content-Type:", contentType, sizeof contentType)) {
      WriteDebugLog(kTag, "mm1 - missing content type in response");
      a.retry = true;
      return;
    }
    TakeMMSReply(r, routing, contentType,
                 MMSBytes(reinterpret_cast<const uint8_t*>(reply.data()) + headerLength, reply.size() - headerLength),
                 a);
  } else if (status == '4') {
    WriteDebugLogF(kTag, "mm1 - got error response %s", reply.substr(0, reply.find('\r')).c_str());
    // Bad overrides retry later on: the session still sends Rejected and the file becomes .BAD.
    a.retry = a.bad = true;
  } else {
    WriteDebugLogF(kTag, "mm1 - got unknown response %s", reply.substr(0, reply.find('\r')).c_str());
    a.retry = true;
  }
}

// Retrieval (when fetch) and the notification response through the WAP
// gateway in one session.
void RetrieveOverWSP(const MMSINQRecord& r, const WAPSettings& wap, const std::string& routing, bool fetch,
                     Attempt& a) {
  // Set before the session is opened, so that ProcessQueueFile does not post the answer over
  // direct HTTP even when the gateway cannot be reached.
  a.answered = true;
  std::unique_ptr<WSPSession> session = OpenWSPSession(r.modemName, wap);
  if (!session) {
    a.retry = true;
    return;
  }
  if (fetch) {
    std::optional<std::string> reply = session->Fetch(r.contentLocation);
    if (!reply) {
      WriteDebugLog(kTag, "mm1 - timeout waiting for response");
      a.retry = true;
    } else {
      TakeWSPReply(r, routing, *reply, a);
    }
  }
  std::string mmsUrl = SectionValue(r.modemName, "MMSURL");
  // No answer goes out while another try is to come, for instance after a 5xx reply. With fetch
  // false the caller has already set bad, so this sends Rejected.
  if ((!a.retry || a.bad) && !mmsUrl.empty()) session->PostNotifyResp(mmsUrl, BuildNotifyRespInd(r.notification, a.bad));
}

// The WAP settings of a connection when it fetches through a WAP gateway.
std::optional<WAPSettings> WAPRoute(const MMSINQRecord& r) {
  // The library is loaded last, so a connection without a gateway does not touch it. If it cannot
  // be loaded, the message is fetched over plain HTTP.
  if (r.modemName.empty() || SectionValue(r.modemName, "WAPGatewayIP").empty() || !LoadGastrovDLL())
    return std::nullopt;
  return WAPSettingsFor(r.modemName);
}

// Fetches the message and hands it on (steps of one notification).
void Retrieve(const MMSINQRecord& r, Attempt& a) {
  std::string routing = ResolveMMSRouting(SectionValue(r.modemName, "MMSRouting"), kTag);
  // Checked ahead of the choice of way, so it holds for the gateway too. A refused location is
  // given up at once, because another try would meet the same text.
  if (!IsFetchableLocation(r.contentLocation)) {
    WriteDebugLogF(kTag, "Content location not fetched (only http and https URLs without a user name): %s",
                   CleanMMSHeaderText(r.contentLocation).c_str());
    a.bad = true;
    return;
  }
  if (std::optional<WAPSettings> wap = WAPRoute(r)) {
    RetrieveOverWSP(r, *wap, routing, true, a);
    return;
  }
  char* response = nullptr;
  char contentType[100] = "";
  size_t headerLength = 0, bodyLength = 0;
  std::string error;
  const FetchPolicy policy = FetchPolicyFor(SectionValue(r.modemName, "MMSURL"));
  int ok = RetrieveURL(r.contentLocation.c_str(), nullptr, &response, contentType, &headerLength, &bodyLength, 0, 1,
                       nullptr, kFetchSeconds, &error, &policy);
  // Tested before the general failure below, which would repeat the refused fetch until the 24
  // hours ran out.
  if (!ok && IsFetchRefusal(error)) {
    // Given up at once, as a 404 is: the address will not change its kind.
    WriteDebugLogF(kTag, "Content location not fetched: %s", error.c_str());
    a.bad = true;
    return;
  }
  if (!ok || !response) {
    WriteDebugLogF(kTag, "Retrieval failed: %s", error.c_str());
    a.retry = true;
    return;
  }
  std::string statusLine(response, strcspn(response, "\r\n"));
  size_t blank = statusLine.find(' ');
  // "HTTP/1.1 404 Not Found" gives 404, and 404 / 100 is 4: given up. A 503, or a line without a
  // blank, which gives 0, is retried.
  unsigned status = blank == std::string::npos ? 0 : static_cast<unsigned>(strtoul(statusLine.c_str() + blank, nullptr, 10));
  if (status / 100 == 2) {
    TakeMMSReply(r, routing, contentType,
                 MMSBytes(reinterpret_cast<const uint8_t*>(response) + headerLength, bodyLength), a);
  } else {
    WriteDebugLogF(kTag, "%s", statusLine.c_str());
    a.retry = true;
    if (status / 100 == 4) a.bad = true;
  }
  // Freed last, since the body handed on above is built from this buffer.
  GWfree(response);
}

// Takes one file through parse, age check, fetch, answer and clean-up. True counts it as
// processed; false means it could not be opened or read, is not due yet, or failed before a
// message was in hand.
bool ProcessQueueFile(const std::string& path) {
  osf::File file;
  if (osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false, file) != 0)
    return false;
  std::string text;
  if (!file.ReadAll(text)) return false;
  MMSINQRecord r = ParseMMSINQFile(text);
  time_t now = WallClockSeconds();
  Attempt a;
  bool givenUp = false;
  // A count of 0 is a new file, which is tried at once. With a count of 3 and a last try at 12:00
  // it is left alone until 12:03; a count of 40 waits 15 minutes, not 40.
  if (r.retryCount != 0) {
    if (r.firstAttempt != 0 && now > r.firstAttempt + kGiveUpSeconds) {
      givenUp = a.bad = true;
    } else if (now < r.lastRetry + static_cast<time_t>(std::min<uint32_t>(r.retryCount, 15)) * 60) {
      return false;
    }
  }
  WriteDebugLogF(kTag, "Processing %s...", GetFileNameFromPath(path).c_str());
  if (r.contentLocation.empty()) {
    // Emptied before removal: should the removal fail, the next pass finds no content location and
    // only tries to remove it again.
    file.Truncate(0);
    file.Close();
    osf::RemoveFile(path);
    return true;
  }
  if (givenUp) {
    WriteDebugLogF(kTag, "Given up after 24 hours: %s", CleanMMSHeaderText(r.contentLocation).c_str());
    // Nothing is fetched here, so the routing is left empty; the session is opened just to send
    // Rejected.
    if (std::optional<WAPSettings> wap = WAPRoute(r)) RetrieveOverWSP(r, *wap, "", false, a);
  } else {
    Retrieve(r, a);
  }
  std::string mmsUrl = SectionValue(r.modemName, "MMSURL");
  if (!a.answered && (!a.retry || a.bad)) {
    if (!mmsUrl.empty()) PostNotifyResp(mmsUrl, BuildNotifyRespInd(r.notification, a.bad));
  }
  // Must come before the retry test, because a 4xx answer sets both flags and would otherwise be
  // tried again.
  if (a.bad) {
    file.Close();
    ReportServiceEvent(kEventWarning, ("MMS Message could not be retrieved.  URL = " +
                                       CleanMMSHeaderText(r.contentLocation) + "; Modem = " + r.modemName)
                                          .c_str());
    // "0000ABCD.Q" becomes "0000ABCD.BAD", which the *.Q pattern of the pass does not match, so
    // the file is kept but not taken again.
    std::string badPath = path.substr(0, path.rfind('.')) + ".BAD";
    osf::MoveFile(path, badPath);
    return true;
  }
  if (a.retry) {
    WriteRetry(file, text, r, now);
    // True when a message was fetched but its routing failed; false after a failed fetch, which
    // lets the thread take its longer pause.
    return a.processed;
  }
  // As above, an emptied file that could not be removed does not cause a second fetch of a message
  // already handed on.
  file.Truncate(0);
  file.Close();
  osf::RemoveFile(path);
  return true;
}

}  // namespace

// Reads line by line and ignores what stands before the [MMSINQ] line. A key given twice takes its
// later value, except Notification, whose octets are added to those already read.
MMSINQRecord ParseMMSINQFile(std::string_view text) {
  MMSINQRecord r;
  bool inSection = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    // Other lines are cut at 1023 characters. Notification is spared, as its hex takes two
    // characters per octet and a cut would lose the end of the PDU.
    if (line.size() > 1023 && StartsWithNoCase(line.c_str(), "Notification=") == false) line.resize(1023);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!inSection) {
      inSection = ToLowerText(line).find("[mmsinq]") != std::string::npos;
      continue;
    }
    line.erase(0, line.find_first_not_of(" \t"));
    // The next section ends the record.
    if (line.rfind("[", 0) == 0) break;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (EqualNoCase(key, "To")) {
      r.to = Cut(value, 149);
    } else if (EqualNoCase(key, "ModemName")) {
      r.modemName = Cut(value, 249);
    } else if (EqualNoCase(key, "ContentLocation")) {
      r.contentLocation = Cut(value, 249);
    } else if (EqualNoCase(key, "Notification")) {
      for (size_t i = 0; i < value.size(); i += 2) {
        int high = HexDigit(value[i]);
        // An odd last digit is taken as the high half: "8C8" gives the octets 8C and 80. At a bad
        // digit the octets read so far are kept.
        int low = i + 1 < value.size() ? HexDigit(value[i + 1]) : 0;
        if (high < 0 || low < 0) break;
        r.notification.push_back(static_cast<uint8_t>(high << 4 | low));
      }
    } else if (EqualNoCase(key, "RetryCount")) {
      r.retryCount = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
    } else if (EqualNoCase(key, "FirstAttemptTime")) {
      r.firstAttempt = ParseLocalTime(value);
    } else if (EqualNoCase(key, "LastRetryTime")) {
      r.lastRetry = ParseLocalTime(value);
    }
  }
  return r;
}

// Writes no retry lines: a missing RetryCount reads as 0, so the new file is tried on the next
// pass.
std::string FormatMMSINQFile(const std::string& to, const std::string& modemName,
                             const std::vector<uint8_t>& notification, const std::string& contentLocation) {
  std::string out = "[MMSINQ]\r\n";
  if (!to.empty()) out += "To=" + CleanMMSHeaderText(to) + "\r\n";
  if (!modemName.empty()) out += "ModemName=" + CleanMMSHeaderText(modemName) + "\r\n";
  out += "Notification=";
  char hex[3];
  for (uint8_t b : notification) {
    // Two digits per octet, with a leading zero, because the parser reads the digits in pairs.
    std::snprintf(hex, sizeof hex, "%02X", b);
    out += hex;
  }
  out += "\r\nContentLocation=" + CleanMMSHeaderText(contentLocation) + "\r\n";
  return out;
}

std::vector<uint8_t> BuildNotifyRespInd(const std::vector<uint8_t>& notification, bool rejected) {
  std::vector<uint8_t> pdu = {kMMSFieldMessageType, kMMSNotifyRespInd};
  std::optional<std::vector<uint8_t>> tid =
      notification.empty() ? std::nullopt
                           : FindMMSHeaderField(notification.data(), notification.size(), kMMSFieldTransactionId,
                                                kMaxNotifyResp - 16);
  if (tid) {
    // The found field goes in as it is, its field code included; the branch below has to add the
    // code itself.
    pdu.insert(pdu.end(), tid->begin(), tid->end());
  } else {
    const char unknown[] = "unknown";
    pdu.push_back(kMMSFieldTransactionId);
    // sizeof counts the closing zero, so 8 octets are added; a text value in the PDU ends with
    // that zero.
    pdu.insert(pdu.end(), unknown, unknown + sizeof unknown);
  }
  std::optional<std::vector<uint8_t>> version =
      notification.empty() ? std::nullopt
                           : FindMMSHeaderField(notification.data(), notification.size(), kMMSFieldVersion, 16);
  if (version) {
    pdu.insert(pdu.end(), version->begin(), version->end());
  } else {
    pdu.insert(pdu.end(), {kMMSFieldVersion, 0x90});
  }
  // 0x82 is Rejected, 0x81 Retrieved.
  pdu.insert(pdu.end(), {kMMSFieldStatus, static_cast<uint8_t>(rejected ? 0x82 : 0x81), 0x91, 0x80});
  return pdu;
}

// Returns a path that ends in a slash, so callers simply append a file name. An empty connection
// means the general folder.
std::string GetMMSINQDirectory(const std::string& connection) {
  char priv[MAX_PATH];
  GetPrivateDataDirectory(priv);
  std::string base = std::string(priv) + "MMSINQ/";
  if (!osf::IsDirectory(base)) osf::MakeDirs(base);
  if (connection.empty()) return base;
  std::string name = connection;
  for (char& c : name) {
    // Characters that cannot stand in a folder name become dashes: "modem:1" gives "modem-1".
    if (c == ':' || c == '/' || c == '\\' || c == '*' || c == '?' || static_cast<unsigned char>(c) < 0x20) c = '-';
  }
  // Keeps names such as ".." below the base folder. The name is not empty here, as that case has
  // returned already.
  if (name[0] == '.') name[0] = '-';
  std::string folder = base + name + "/";
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  // If the folder cannot be made, the general one is used, so announcements still have a place to
  // go.
  return osf::IsDirectory(folder) ? folder : base;
}

unsigned ProcessInboundMMSPass(const std::string& connection) {
  std::string folder = GetMMSINQDirectory(connection);
  unsigned processed = 0;
  for (const std::string& name : osf::ListFolderNoCase(folder, "*.Q")) {
    // Looked at between files: a file once begun is finished first.
    if (ShutdownFlag) break;
    if (ProcessQueueFile(folder + name)) ++processed;
  }
  return processed;
}

void ThreadProcessInboundMMS(const std::string& connection) {
  std::string folder = GetMMSINQDirectory(connection);
  osf::File lock;
  // The lock stays open until the function returns. If it cannot be opened, the thread ends
  // without a scan, which also settles a race between two starts.
  if (osf::OpenFile(folder + kLockName, osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true, lock) != 0) return;
  while (!ShutdownFlag) {
    bool debug2 = CurrentSettings()->Debug2 != 0;
    if (debug2) WriteDebugLog(kTag, "Begin scan loop");
    unsigned processed = ProcessInboundMMSPass(connection);
    if (debug2) WriteDebugLog(kTag, "End scan loop");
    // One second after a pass that got something done, otherwise two.
    SleepWatchingShutdown(processed ? 1000 : 2000);
  }
}

bool StartInboundMMSThread(const std::string& connection) {
  std::string lock = GetMMSINQDirectory(connection) + kLockName;
  // A lock file that exists but is not held is a leftover and does not stop a new thread.
  if (osf::FileExists(lock) && !osf::IsLockFree(lock)) return false;
  // The name is captured by value, since the thread outlives this call.
  return StartWorkerThread("ThreadProcessInboundMMS", [connection] { ThreadProcessInboundMMS(connection); });
}

}  // namespace gw
