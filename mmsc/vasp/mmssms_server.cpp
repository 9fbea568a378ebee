// mmssms_server: see mmssms_server.h.
#include "mmsc/vasp/mmssms_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/http_serve.h"
#include "core/listen_socket.h"
#include "core/process_frame.h"
#include "core/server_frame.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "mmsc/adapt/content_adapt.h"
#include "mmsc/adapt/device_profile.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/routing/msisdn_header.h"
#include "mmsc/store/retrieval_record.h"
#include "mmsc/vasp/mmssms_code_limit.h"
#include "mmsc/vasp/mmssms_request.h"
#include "mmsc/vasp/route_thread.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace mmsc {

namespace {

constexpr const char* kListenTag = "ThreadListenForConnectionsMMSSMS";
constexpr const char* kTag = "ThreadProcessConnectionMMSSMS";
constexpr const char* kNotFound = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

core::BoundedThreads& Pool() {
  static auto* pool = [] {
    auto* p = new core::BoundedThreads;  // never destroyed: threads may outlive main
    p->limit = kMaxMMSSMSConnectionThreads;
    return p;
  }();
  return *pool;
}

// One SMS route's listener: the frame's ListenerSpec and what it points to. Shared
// by the route thread and the listener thread.
struct MMSSMSListener {
  std::atomic<int> socket{-1};
  core::ListenerSpec spec;
};

void Send(int sock, const std::string& text) { core::SendData(sock, nullptr, text.data(), text.size()); }

std::string OKHeader(const std::string& type, uint64_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string ContentTypeOfFile(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/unknown";
  return core::GetContentTypeForExtension(name.substr(dot + 1));
}

// The resolved path of path when it is a regular file inside the data
// folder (links followed); with direct, only a file right in it.
std::string InsideDataFolder(const std::string& folder, const std::string& path, bool direct) {
  char real[PATH_MAX];
  if (!::realpath(folder.c_str(), real)) return {};
  std::string base = real;
  std::string resolved = core::ResolveInside(base, path);
  struct stat st;
  if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (direct && resolved.rfind('/') != base.size()) return {};
  return resolved;
}

void SendFile(int sock, const std::string& type, osf::File& file) {
  int64_t size = file.Size();
  if (size < 0) size = 0;
  std::string header = OKHeader(type, static_cast<uint64_t>(size));
  core::SendAFileWhileConnected(sock, nullptr, file, header.c_str(), size);
}

// A plain file of the data folder, by its name alone.
void ServePlainFile(int sock, const std::string& folder, const std::string& name) {
  std::string path;
  if (IsServablePlainFileName(name)) {
    std::string found = osf::FindFileNoCase(folder, name);
    path = InsideDataFolder(folder, found.empty() ? folder + name : found, true);
  }
  osf::File file;
  if (path.empty() || osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false,
                                    file) != 0) {
    core::WriteDebugLogF(kTag, "File not found %s", core::WithoutControlChars(name).c_str());
    Send(sock, kNotFound);
    return;
  }
  SendFile(sock, ContentTypeOfFile(path), file);
}

// The handset's profile text for the adaptation: from the request's
// profile URL, else in WML mode from the User-Agent.
std::string HandsetProfile(std::string_view headerBlock, bool wml) {
  std::string url = GetUAProfURL(headerBlock), path;
  if (core::StartsWithNoCase(url.c_str(), "http://"))
    path = GetLocalUaProfFile(url);
  else if (wml)
    path = GetUAMapProfileFile(GetUserAgentHeader(headerBlock));
  std::string profile;
  if (!path.empty() && osf::FileExists(path)) {
    core::WriteDebugLogF(kTag, "Using device profile %s", path.c_str());
    osf::ReadWholeFile(path, profile);
  }
  return profile;
}

struct CodeRequest {
  std::string number;
  std::string code;
  std::string ref;
  bool wml = false;
};

// The view's page or one of its files. False when nothing was sent: the
// caller shows the login page with the error text set.
bool ServeCodeFile(int sock, const char* request, const std::string& peer, const std::string& folder,
                   const CodeRequest& r, std::string& error) {
  const bool withRef = !r.ref.empty();
  MMSSMSCodeFile target = ResolveMMSSMSCode(r.number, r.code, r.ref, r.wml);
  std::string key = MMSSMSViewKey(r.number);
  std::string shown = core::WithoutControlChars(r.number);
  if (target.kind == MMSSMSCodeFile::kFile && IsMMSSMSCodeHeld(peer, key)) {
    core::WriteDebugLogF(kTag, "Too many wrong codes for %s or from %s: not checked", shown.c_str(), peer.c_str());
    target.kind = MMSSMSCodeFile::kInvalidCode;
  } else if (target.kind == MMSSMSCodeFile::kMissing) {
    core::WriteDebugLogF(kTag, "Refused number or reference for %s", shown.c_str());
  }
  std::string path;
  if (target.kind == MMSSMSCodeFile::kFile) path = InsideDataFolder(folder, folder + target.file, false);
  osf::File file;
  if (!path.empty() &&
      osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0)
    path.clear();
  if (path.empty()) {
    if (target.kind == MMSSMSCodeFile::kFile) {
      // Only a code that names no view of this number is a wrong one.
      bool viewExists = osf::FileExists(folder + target.view + ".HTM") || osf::FileExists(folder + target.view + ".WML");
      if (!viewExists) RecordMMSSMSWrongCode(peer, key);
      core::WriteDebugLogF(kTag, "File not found %s", core::WithoutControlChars(target.file).c_str());
    }
    if (withRef) {
      Send(sock, kNotFound);
      return true;
    }
    core::WriteDebugLogF(kTag, "Invalid Code for %s from %s", shown.c_str(), peer.c_str());
    error = kMMSSMSInvalidCode;
    return false;
  }
  std::string type = ContentTypeOfFile(path);
  auto settings = CurrentMMSCSettings();
  if (settings && settings->ConvertImages && !core::EqualNoCase(type, "text/vnd.wap.wml") &&
      !core::EqualNoCase(type, "text/vnd.wap.wmlscript") && !core::EqualNoCase(type, "text/html")) {
    std::string_view block(request, core::GetHeaderEndOffset(request));
    ConvertWAPContentFileForUAProf(block, type, path, file, HandsetProfile(block, r.wml));
  }
  AddDRMMessageBoundary(type, file);
  int64_t size = file.Size();
  SendFile(sock, type, file);
  if (!withRef) {
    MMSSMSParties parties = RecordMMSSMSRetrieval(target.view);
    WriteMMSCLog("MMSRETRIEVE", peer.c_str(), parties.sender.c_str(), parties.recipient.c_str(), target.view.c_str(),
                 "OK", size > 0 ? static_cast<uint64_t>(size) : 0);
  }
  return true;
}

void ServeLoginPage(int sock, const std::string& folder, bool wml, const std::string& error, const CodeRequest& r) {
  const char* name = wml ? "LOGIN.WML" : "LOGIN.HTM";
  std::string found = osf::FindFileNoCase(folder, name), page;
  std::string path = InsideDataFolder(folder, found.empty() ? folder + name : found, true);
  if (path.empty() || !osf::ReadWholeFile(path, page)) {
    core::WriteDebugLogF(kTag, "File not found %s%s", folder.c_str(), name);
    Send(sock, kNotFound);
    return;
  }
  page = FillMMSSMSLoginPage(std::move(page), error, r.number, r.code);
  Send(sock, OKHeader(wml ? "text/vnd.wap.wml" : "text/html", page.size()) + page);
}

std::string RequestValue(char* request, const char* name, size_t max) {
  std::string value(max + 1, '\0');
  GetRequestParameter(request, name, value.data(), value.size());
  value.resize(std::char_traits<char>::length(value.c_str()));
  return value;
}

bool AcceptReady() {
  core::BoundedThreads& pool = Pool();
  CSLock g(pool.lock);
  return pool.live < pool.limit.load();
}

// The listener of one SMS route: serves the route thread's socket while
// the thread's listenPort stays the port it was opened on. The frame works
// on a socket slot of its own, so it never touches the thread's state
// after the thread has seen its socket closed.
void ThreadListenForConnectionsMMSSMS(const std::shared_ptr<MMSSMSListener>& l, RouteThreadState* thread) {
  core::RunListenerThread(kListenTag, l->spec);
  thread->listenSocket = -1;  // the last touch: the route thread may end now
}

}  // namespace

void ServeMMSSMSRequest(int sock, char* request, const std::string& peer) {
  std::string path = MMSSMSRequestPath(request);
  std::fprintf(stderr, "%s\r\n", path.c_str());
  const std::string folder = GetMMSSMSDataDirectory();
  if (IsMMSSMSPlainFileName(path)) {
    ServePlainFile(sock, folder, path);
    return;
  }
  CodeRequest r;
  r.wml = IsMMSSMSWMLRequest(request);
  r.number = RequestValue(request, "PhoneNumber", kMaxMMSSMSPhoneNumber);
  r.code = RequestValue(request, "Code", kMaxMMSSMSCode);
  r.ref = RequestValue(request, "Ref", kMaxMMSSMSRef);
  if (r.number.empty()) {
    auto settings = CurrentMMSCSettings();
    if (settings) r.number = IdentifyMsisdnSubscriber(*settings, request, peer.c_str());
  }
  std::string error;
  if (!r.number.empty() && !r.code.empty() && ServeCodeFile(sock, request, peer, folder, r, error)) return;
  ServeLoginPage(sock, folder, r.wml, error, r);
}

void ThreadProcessConnectionMMSSMS(int sock) {
  core::WriteDebugLog(kTag, "Thread started");
  std::string peer = PeerAddress(sock);
  core::WriteDebugLogF(kTag, "Processing connection from %s...", peer.c_str());
  core::ServeHTTPConnection(
      sock, nullptr, [] { return false; },
      [&peer](core::HTTPExchange& ex) { ServeMMSSMSRequest(ex.socket, ex.request.data, peer); });
  core::WriteDebugLog(kTag, "Closing Connection");
  core::WriteDebugLog(kTag, "Thread ended");
}

bool ServeSMSRoute(RouteThreadState& thread) {
  int sock = thread.listenSocket.load();
  if (sock < 0) return false;
  auto l = std::make_shared<MMSSMSListener>();
  l->socket = sock;
  core::ListenerSpec& s = l->spec;
  s.tag = kListenTag;
  s.socket = &l->socket;
  RouteThreadState* t = &thread;
  // The port the socket was opened on is the one the frame starts with,
  // even when the route thread moved it before the listener ran.
  const uint16_t opened = thread.listenPort.load();
  s.readPort = [t, opened, first = true]() mutable {
    uint16_t now = first ? opened : t->listenPort.load();
    first = false;
    return now;
  };
  s.bindAddress = [] { return GetListenIPAddress(); };
  s.endWhenClosed = true;
  s.changeText = "Closing retrieval web port %u, route port now %u";
  s.waitMs = kMMSSMSListenerWaitMs;
  s.acceptReady = AcceptReady;
  s.onAccepted = [](int accepted) {
    core::ServeOnBoundedThread(Pool(), kListenTag, kTag, accepted, true, "", ThreadProcessConnectionMMSSMS);
  };
  // Not started: the socket stays the route thread's, to close.
  return core::StartWorkerThread(kListenTag, [l, t] { ThreadListenForConnectionsMMSSMS(l, t); });
}

}  // namespace mmsc
