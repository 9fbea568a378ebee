/*
 * Answers a GET or HEAD for a stored message, a view of it or a file of the program's MMSCDATA
 * folder. ServeRetrieval fills one Fetch that the steps pass along: ReadTarget decodes name and
 * query, Locate finds the path, MayRead checks the requester against the message's record,
 * ChooseView may swap a WML page for its HTM, and Serve fits the opened file to the handset and
 * sends a 304, a range or the whole. MayRead needs the kind and path set by Locate and must run
 * before ChooseView changes the path. A request with a reply text ends after ReadTarget with a WML
 * page.
 */
#include "mmsc/web/retrieval.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/http_serve.h"
#include "core/queue_paths.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "mmsc/adapt/content_adapt.h"
#include "mmsc/adapt/device_profile.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "mmsc/routing/msisdn_header.h"
#include "mmsc/routing/phone_numbers.h"
#include "mmsc/store/retrieval_record.h"
#include "mmsc/store/store_record.h"
#include "mmsc/web/retrieval_target.h"
#include "mmsc/web/version_strip.h"
#include "mmsc/web/web_dispatch.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace mmsc {
using core::WriteDebugLog;
using core::WriteDebugLogF;
namespace {

constexpr const char* kTag = "ProcessGetRequest";
constexpr size_t kMaxPath = 261;
constexpr size_t kShortCodeMax = 20;
constexpr const char* kMMSType = "application/vnd.wap.mms-message";

// How long a refused requester waits for the 404. It is atomic because a test may set it while
// connection threads read it.
std::atomic<unsigned> refusalDelayMs{5000};

std::string MMSCValue(const char* key, const char* def, size_t size) {
  std::string buf(size + 1, '\0');
  MMSCIniGetProfileString("MMSC", key, def, buf.data(), static_cast<int>(buf.size()));
  // Going through c_str() cuts the result at the first NUL; returning buf itself would carry the
  // padding along.
  return buf.c_str();
}

std::string ProgramDataFolder(const char* sub) {
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  return osf::WithSlash(dir) + sub;
}

bool EndsNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && core::EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

// An empty result means the path does not exist or cannot be resolved; ResolveBelow takes that as
// a refusal.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The path of name below root, each missing component found without
// regard to case; empty unless it is a regular file whose resolved path
// (links followed) lies inside root.
std::string ResolveBelow(const std::string& root, const std::string& name) {
  if (name.empty()) return {};
  // name is appended directly, so root must end in '/'. A name in the right case needs just this
  // one stat; the walk below runs when it fails.
  std::string path = root + name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    path = root;
    size_t start = 0;
    // Takes one component at a time and continues from the spelling found on disk: "ab/c.mms" can
    // become "AB/" and then "AB/C.MMS". Empty parts, as in "ab//c.mms", are skipped, and a
    // component without a match ends the search.
    while (start <= name.size()) {
      size_t end = name.find('/', start);
      std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!part.empty()) {
        std::string found = osf::FindFileNoCase(path, part);
        if (found.empty()) return {};
        path = found;
        if (end != std::string::npos) path += '/';
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (::stat(path.c_str(), &st) != 0) return {};
  }
  if (!S_ISREG(st.st_mode)) return {};
  // The roots (the store, the program's MMSCDATA/) stay where they are
  // while the program runs: each thread resolves them once.
  thread_local std::string cachedRoot, cachedRealRoot;
  // There is one entry per thread, so a lookup below the other root replaces it. A root that could
  // not be resolved leaves the entry empty and is tried again on the next call.
  if (cachedRoot != root || cachedRealRoot.empty()) {
    cachedRoot = root;
    cachedRealRoot = RealPath(root);
  }
  const std::string& realRoot = cachedRealRoot;
  std::string real = RealPath(path);
  // The character after the prefix must be '/': with root /data/mms, a plain prefix test would
  // also accept /data/mms2/x. The size test comes first and keeps that index in range.
  if (realRoot.empty() || real.size() <= realRoot.size() + 1 || real.compare(0, realRoot.size(), realRoot) != 0 ||
      real[realRoot.size()] != '/')
    return {};
  // The unresolved path is returned because Locate cuts root off its front to get the stored name.
  return path;
}

// State of one request while it is served. req is borrowed and must outlive it; name and path
// describe the same file once Locate has succeeded, so a step that changes one must change the
// other.
struct Fetch {
  WebRequest* req = nullptr;
  std::string protocol;
  bool head = false;
  std::string name;  // below the store, as requested (after expansion)
  RetrievalQuery query;
  std::string path;  // the file found
  StoreNameKind kind = StoreNameKind::kNone;
};

void SendText(const Fetch& f, const std::string& text) {
  core::SendData(f.req->socket, f.req->session, text.data(), text.size());
}

// A missing file, a refused requester and a failed open share this reply, so its text does not
// tell them apart. The zero length lets a kept connection go on to the next request.
void SendNotFound(const Fetch& f) {
  std::string reply =
      f.protocol + " 404 Not Found\r\n" + core::ConnectionHeaderLine(f.req->keepAlive) + "Content-Length: 0\r\n\r\n";
  WriteDebugLogF(kTag, "%s 404 Not Found", f.protocol.c_str());
  SendText(f, reply);
  WriteMMSCLog("MMSRETRIEVE", f.req->peer, "", f.query.id.c_str(), f.name.c_str(), "FAILED", 0);
}

// The target after the method, without the scheme and host of an absolute
// form; a short link replaced by the request path it stands for.
std::string TargetOf(const WebRequest& req) {
  std::string target(RequestPathOf(req.text, req.length));
  if (target.size() >= 4 && strncasecmp(target.c_str(), "/MZ/", 4) == 0) {
    std::string code;
    // The code ends at a space, a control character or 20 characters. The cast keeps bytes above
    // 0x7F from counting as negative and ending it early.
    for (size_t i = 4; i < target.size() && code.size() < kShortCodeMax && static_cast<unsigned char>(target[i]) > ' ';
         ++i)
      code += target[i];
    // The stored text replaces the target only when it starts with '/'; with no code, no database
    // or no such entry, the original target is looked up as an ordinary name.
    char stored[1024] = {};
    if (!code.empty() && LoadTobrinDLL() && Tobrin.sqlShortURLGet && Tobrin.sqlShortURLGet(code.c_str(), stored) &&
        stored[0] == '/')
      target = stored;
  }
  return target;
}

void SendReplyPage(Fetch& f) {
  std::fprintf(stderr, "Debug replytext = %s\r\n", f.query.replyText.c_str());
  bool sent = SendReplyTextToSender(f.name, f.query.id, f.query.replyText);
  // Name and id come from the request, so they are escaped before they go into attribute values; a
  // quote in them would otherwise end the attribute.
  auto esc = [](const std::string& s) { return XMLEscapeValue(s, 0, true, false).text; };
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"\r\n"
      "    \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
      "<wml>\r\n";
  body += sent ? "<card title=\"Reply Sent\">\r\n" : "<card title=\"Reply Not Sent\">\r\n";
  body += "<p>\r\n";
  body += sent ? "Reply Sent<br/><br/>\r\n"
               : "Error sending reply.  Recipient may have exceeded message quota.<br/><br/>\r\n";
  // Back asks for the same name with the id alone, so following it fetches the message and does
  // not send the reply again.
  body += "<anchor>Back\r\n<go href=\"/" + esc(f.name) + "\" method=\"get\" accept-charset=\"utf-8\">\r\n";
  body += "<postfield name=\"id\" value=\"" + esc(f.query.id) + "\"/>\r\n";
  body += "</go>\r\n</anchor><br/>\r\n</p>\r\n</card>\r\n</wml>\r\n";
  std::string reply = f.protocol + " 200 OK\r\n" + core::ConnectionHeaderLine(f.req->keepAlive) +
                      "Content-Type: text/vnd.wap.wml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  SendText(f, reply + body);
}

// The name decoded from the target, a compact name expanded, the query read.
bool ReadTarget(Fetch& f, const std::string& root) {
  // The limit is what root leaves of kMaxPath: a root of 30 bytes leaves 231. Capping the root
  // size at 260 keeps the unsigned subtraction from reaching zero or wrapping.
  RetrievalTarget t = DecodeRetrievalTarget(TargetOf(*f.req), kMaxPath - std::min(root.size(), kMaxPath - 1));
  // Set before the bad check so that the failure log has a name to show.
  f.name = t.name;
  if (t.bad) return false;
  // Without an index.htm in the store the name stays empty, and ResolveBelow then finds nothing,
  // which ends in a 404.
  if (f.name.empty() && osf::FileExists(root + "index.htm")) f.name = "index.htm";
  std::string query = t.query;
  if (t.hasQuery) {
    auto e = ExpandCompactName(f.name, t.query);
    // A file that really has the compact name wins over the expansion. When the expansion is
    // taken, name and query are replaced together, since the expanded query belongs to the
    // expanded name.
    if (e && !osf::FileExists(root + f.name)) {
      WriteDebugLogF(kTag, "Converted request %s to %s?%s", f.name.c_str(), e->name.c_str(), e->query.c_str());
      f.name = e->name;
      query = e->query;
    }
  }
  if (t.hasQuery) f.query = ParseRetrievalQuery(query);
  return true;
}

// The record check of a stored message or view: true when the requester
// may have it.
bool MayRead(const Fetch& f) {
  auto settings = CurrentMMSCSettings();
  if (!settings || !settings->MSISDNMatchRequiredForReceive) return true;
  // Files from the program folder have kind kNone by now, so they pass here without a recipient
  // check.
  if (f.kind != StoreNameKind::kMessage && f.kind != StoreNameKind::kView) return true;
  // The record lies beside the message under the same base name: "ab.MMS" is checked against
  // "ab.INI".
  std::string record = f.path.substr(0, f.path.rfind('.')) + ".INI";
  WriteDebugLogF(kTag, "Checking %s", record.c_str());
  if (!osf::FileExists(record)) return true;
  // A request from the centre's own address passes only when it carries no id parameter; with one,
  // it goes through the record like any other.
  if (!f.query.hasId && MMSCValue("IPAddress", "127.0.0.1", 100) == f.req->peer) return true;
  std::string value;
  // The id is looked up as a key of the record, escaped because it comes from the request and may
  // hold characters with a meaning in an INI file. A key with an empty value is no match.
  bool match = !f.query.id.empty() && ini::GetString(record, "Recipient Status", EscapeINIKey(f.query.id), value) &&
               !value.empty();
  if (match) WriteDebugLog(kTag, "got recipient match");
  if (match && settings->MSISDNHeaderRequiredForReceive) {
    WriteDebugLog(kTag, "MSISDNHeaderRequiredForReceive=Yes");
    std::string number =
        IdentifyMsisdnSubscriber(*settings, std::string_view(f.req->text, f.req->headerLength), f.req->peer, 500);
    // Comparing the last six characters ignores how the prefix is written: "+4412345678" and
    // "012345678" both give "345678". Shorter numbers are compared whole.
    auto tail = [](const std::string& s) { return s.size() > 6 ? s.substr(s.size() - 6) : s; };
    match = !number.empty() && core::EqualNoCase(tail(number), tail(f.query.id));
    if (!match) WriteDebugLog(kTag, "MSISDN Header required for authentication to allow message delivery");
  }
  if (!match) WriteDebugLogF(kTag, "MSISDN does not match message recipient %s", f.query.id.c_str());
  return match;
}

// A .WML asked for by a browser that does not take WML: its .HTM.
void ChooseView(Fetch& f, const std::string& root) {
  if (!EndsNoCase(f.name, ".WML")) return;
  char accept[1024];
  core::GetHeaderValue(f.req->text, "Accept:", accept, sizeof accept);
  if (core::FindStringNoCase(accept, "text/vnd.wap.wml")) return;
  std::string htm = f.name.substr(0, f.name.size() - 4) + ".HTM";
  std::string path = ResolveBelow(root, htm);
  // With no .HTM beside it, the WML page is sent after all.
  if (path.empty()) return;
  // Both change together: the path decides the content type, and the name keeps SendWhole from
  // treating the page as WML.
  f.name = htm;
  f.path = path;
}

struct FileTimes {
  std::string etag;
  std::string lastModified;
  time_t mtime = 0;
};

FileTimes TimesOf(const osf::File& file) {
  FileTimes t;
  // Asking the open descriptor gives the times of the file being served, even if its name has
  // since been given to another. On failure the texts stay empty and mtime 0.
  struct stat st;
  if (::fstat(file.Fd(), &st) != 0) return t;
  t.mtime = st.st_mtime;
  SystemTime local;
  ToLocalSystemTime(st.st_mtime, local);
  // The tag is the local change time to the second, so a file changed at 14:07:09 has 140709
  // before the ":0". Two changes within one second share a tag.
  char etag[96];
  std::snprintf(etag, sizeof etag, "ETag: \"%04u%02u%02u%02u%02u%02u:0\"", local.year, local.month, local.day,
                local.hour, local.minute, local.second);
  t.etag = etag;
  char date[64];
  core::FormatRFC1123DateFromLocal(local, date);
  t.lastModified = date;
  return t;
}

std::string NowDate() {
  SystemTime now;
  GetLocalSystemTime(now);
  char date[64];
  core::FormatRFC1123DateFromLocal(now, date);
  return date;
}

std::string ContentTypeOf(const std::string& name) {
  // A dot before the last slash belongs to a folder: "a.b/msg" has its dot at 1 and slash at 3, so
  // it counts as having no extension and is taken for an MMS message.
  size_t dot = name.rfind('.'), slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return kMMSType;
  return core::GetContentTypeForExtension(name.substr(dot + 1));
}

bool NotModified(const Fetch& f, const FileTimes& times) {
  char since[256];
  if (!core::GetHeaderValue(f.req->text, "If-Modified-Since:", since, sizeof since)) return false;
  SystemTime utc = core::ParseHTTPDate(since);
  // Only the exact second counts as unmodified; a later date than the file's also gets a full
  // answer.
  return core::UtcTimeToUnix(utc) == times.mtime;
}

// Logs each line and ends it with CR LF. The empty line that closes the header is not added, so
// callers can still append to the result.
std::string HeaderLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    WriteDebugLogF(kTag, "%s", l.c_str());
    text += l + "\r\n";
  }
  return text;
}

void SendRange(const Fetch& f, osf::File& file, const std::string& type, const FileTimes& times, uint64_t size,
               const ByteRange& range) {
  std::vector<std::string> lines;
  if (range.kind == ByteRange::kUnsatisfiable) {
    lines.push_back(f.protocol + " 416 Requested Range Exceeds File Size");
    if (!f.req->keepAlive) lines.push_back("Connection: close");
    if (size) lines.push_back("Content-Range: bytes 0-" + std::to_string(size) + "/" + std::to_string(size));
    lines.push_back("Accept-Ranges: bytes");
    lines.push_back(times.etag);
    lines.push_back("Content-Length: 0");
    SendText(f, HeaderLines(lines) + "\r\n");
    return;
  }
  // Both ends are inclusive: start 0 and end 499 make 500 bytes.
  uint64_t length = range.end - range.start + 1;
  lines = {f.protocol + " 206 Partial Content", "Content-Type: " + type, "Last-Modified: " + times.lastModified};
  if (!f.req->keepAlive) lines.push_back("Connection: close");
  lines.push_back("Date: " + NowDate());
  lines.push_back("Accept-Ranges: bytes");
  lines.push_back(times.etag);
  lines.push_back("Content-Range: bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
                  std::to_string(size));
  lines.push_back("Content-Length: " + std::to_string(length));
  SendText(f, HeaderLines(lines) + "\r\n");
  if (f.head || !file.Seek(static_cast<int64_t>(range.start))) return;
  char block[1024];
  // length counts what is still owed, so no read goes past range.end: 2500 bytes go out as 1024,
  // 1024 and 452. The header is already sent, so a read or send failure can only end the transfer.
  while (length > 0) {
    long got = file.Read(block, static_cast<size_t>(std::min<uint64_t>(length, sizeof block)));
    if (got <= 0) break;
    length -= static_cast<uint64_t>(got);
    if (!core::SendData(f.req->socket, f.req->session, block, static_cast<size_t>(got))) {
      WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", static_cast<unsigned>(errno),
                     static_cast<unsigned>(errno));
      break;
    }
    if (!core::IsSocketAlive(f.req->socket)) break;
  }
}

// "@@msisdn@@" of a WML view replaced by the id, XML-escaped.
std::string WMLWithId(osf::File& file, const std::string& id) {
  std::string text;
  // Earlier steps may have left the read position elsewhere.
  file.Seek(0);
  char block[16384];
  long got;
  while ((got = file.Read(block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
  std::string value = XMLEscapeValue(id, 0, true, false).text;
  const std::string mark = "@@msisdn@@";
  // Moving on by the size of the inserted value keeps an id that itself contains the mark from
  // being replaced again without end.
  for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size())
    text.replace(at, mark.size(), value);
  return text;
}

void SendWhole(const Fetch& f, osf::File& file, const std::string& type, const FileTimes& times, uint64_t size) {
  // A HEAD of a message for a recipient announces what a GET would send.
  std::vector<std::string> lines = {f.protocol + " 200 OK", "Content-Type: " + type,
                                    "Last-Modified: " + times.lastModified};
  if (!f.req->keepAlive) lines.push_back("Connection: close");
  lines.push_back("Accept-Ranges: bytes");
  lines.push_back(times.etag);
  lines.push_back("Date: " + NowDate());
  const bool wml = f.query.hasId && EndsNoCase(f.name, ".WML") && !f.head;
  const bool mms = f.kind == StoreNameKind::kMessage && !f.query.id.empty() && type == kMMSType;
  // The version recorded for this recipient decides the form of the message; the 0 of other files
  // is not used.
  const uint8_t version = mms ? GetRecipientMMSVersion(f.name, f.query.id) : 0;
  if (mms && f.head) size = VersionedFileSize(file, version);
  if (wml) {
    std::string body = WMLWithId(file, f.query.id);
    // Counted after the replacement, which changes the length: the mark has 10 characters, so an
    // id of 11 adds one byte at each place.
    lines.push_back("Content-Length: " + std::to_string(body.size()));
    SendText(f, HeaderLines(lines) + "\r\n" + body);
    return;
  }
  if (mms && !f.head) {
    WriteDebugLogF(kTag, "MMS Version %s", MMSVersionText(version));
    // These lines go over without a Content-Length or the closing empty line; the plain path below
    // adds both itself.
    SendMMSFileSetVersion(f.req->socket, f.req->session, file, HeaderLines(lines), version);
    return;
  }
  lines.push_back("Content-Length: " + std::to_string(size));
  std::string header = HeaderLines(lines) + "\r\n";
  if (f.head) {
    SendText(f, header);
    return;
  }
  core::SendAFileWhileConnected(f.req->socket, f.req->session, file, header.c_str(), static_cast<int64_t>(size));
}

// Finds the file: in the store when its kind may be served, else in the
// program folder's MMSCDATA/.
bool Locate(Fetch& f, const std::string& root) {
  f.kind = ClassifyStoreName(f.name);
  if (f.kind != StoreNameKind::kNone) f.path = ResolveBelow(root, f.name);
  if (f.path.empty()) {
    // Clearing the kind keeps MayRead and SendWhole from treating a program file as a stored
    // message, even if its name looks like one.
    f.kind = StoreNameKind::kNone;
    f.path = ResolveBelow(ProgramDataFolder("MMSCDATA/"), f.name);
  } else {
    // The name as it stands in the store (its case), for the record.
    f.name = f.path.substr(root.size());
  }
  if (f.path.empty()) WriteDebugLogF(kTag, "File not found %s", (root + f.name).c_str());
  return !f.path.empty();
}

// The handset's profile, and the file fitted to it (ConvertImages).
void Adapt(const Fetch& f, std::string& type, osf::File& file) {
  // type and file are passed by reference and may both be different afterwards. A message is
  // converted only when a profile was found; other content is handed on even with an empty
  // profile, except WML, WMLScript and HTML, which stay as they are.
  auto settings = CurrentMMSCSettings();
  if (!settings || !settings->ConvertImages) return;
  std::string_view block(f.req->text, f.req->headerLength);
  std::string profilePath = FindDeviceProfile(block), profile;
  if (!profilePath.empty()) {
    WriteDebugLogF(kTag, "Using device profile %s", profilePath.c_str());
    osf::ReadWholeFile(profilePath, profile);
  }
  if (core::EqualNoCase(type, kMMSType)) {
    if (!profilePath.empty()) ConvertMMSFileForUAProf(file, profile);
  } else if (!core::EqualNoCase(type, "text/vnd.wap.wml") && !core::EqualNoCase(type, "text/vnd.wap.wmlscript") &&
             !core::EqualNoCase(type, "text/html")) {
    ConvertWAPContentFileForUAProf(block, type, f.path, file, profile);
  }
}

void Serve(Fetch& f, osf::File& file) {
  // Taken before Adapt can put another file in place, so the tag and date remain those of the
  // stored file and a later If-Modified-Since can match.
  FileTimes times = TimesOf(file);
  std::string type = ContentTypeOf(f.path);
  Adapt(f, type, file);
  AddDRMMessageBoundary(type, file);
  if (!f.head) WriteDebugLogF(kTag, "Sending %s\r\n", f.path.c_str());
  // Measured after Adapt and AddDRMMessageBoundary, since both may change the length that ranges
  // and Content-Length depend on. A negative size counts as 0.
  int64_t fileSize = file.Size();
  uint64_t size = fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0;
  char rangeValue[256];
  // An unmodified file is answered before Range is looked at. A Range header that parses to kNone
  // falls through to the whole file.
  if (NotModified(f, times)) {
    SendText(f,
             HeaderLines({f.protocol + " 304 Not Modified"}) + core::ConnectionHeaderLine(f.req->keepAlive) + "\r\n");
  } else if (core::GetHeaderValue(f.req->text, "Range:", rangeValue, sizeof rangeValue) &&
             ParseRangeHeader(rangeValue, size).kind != ByteRange::kNone) {
    SendRange(f, file, type, times, size, ParseRangeHeader(rangeValue, size));
  } else {
    SendWhole(f, file, type, times, size);
  }
  // A HEAD has delivered nothing, so it is neither recorded nor logged as a retrieval; a 304 or a
  // partial answer is.
  if (f.head) return;
  std::string sender = RecordMMSRetrieval(f.name, f.query.id, f.req->text);
  std::string id = f.query.id;
  auto settings = CurrentMMSCSettings();
  // Only the log gets the normalised number, worked out relative to the sender; the record above
  // was looked up with the id as requested.
  if (!id.empty() && settings) id = NormalizePhoneNumber(*settings, sender, id);
  WriteMMSCLog("MMSRETRIEVE", f.req->peer, sender.c_str(), id.c_str(), f.name.c_str(), "OK", size);
}

}  // namespace

void SetRetrievalRefusalDelayForTests(unsigned ms) { refusalDelayMs = ms; }

void ServeRetrieval(WebRequest& req) {
  // An answer goes out as its header and file blocks: Nagle would hold the
  // last part until the phone's delayed acknowledgement (40 ms).
  int one = 1;
  setsockopt(req.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Fetch f;
  f.req = &req;
  f.protocol = core::HTTPVersionText(req.http11);
  // The space is part of the comparison, so only the full method name matches; anything else is
  // served as a GET.
  f.head = strncasecmp(req.text, "HEAD ", 5) == 0;
  const std::string root = core::GetMMSCDataDirectory();
  if (!ReadTarget(f, root)) {
    SendNotFound(f);
    return;
  }
  // Handled before Locate, so a reply goes out without the message file being looked up here.
  if (f.query.hasReply) {
    SendReplyPage(f);
    return;
  }
  if (!Locate(f, root)) {
    SendNotFound(f);
    return;
  }
  if (!MayRead(f)) {
    // The wait blocks the calling thread and slows down anyone trying one id after another.
    SleepMs(refusalDelayMs.load());
    SendNotFound(f);
    return;
  }
  ChooseView(f, root);
  osf::File file;
  // The file can vanish between Locate and this open, so a failure here is answered like a missing
  // file.
  if (osf::OpenFile(f.path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) !=
      0) {
    WriteDebugLogF(kTag, "File not found %s", f.path.c_str());
    SendNotFound(f);
    return;
  }
  Serve(f, file);
}

}  // namespace mmsc
