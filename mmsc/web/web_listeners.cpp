// web_listeners: see web_listeners.h.
#include "mmsc/web/web_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/http_serve.h"
#include "core/listen_socket.h"
#include "core/process_frame.h"
#include "core/server_frame.h"
#include "core/shared_status.h"
#include "core/version.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/web/web_dispatch.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace mmsc {
namespace {

constexpr const char* kWebTag = "ThreadListenForConnections";
constexpr const char* kSSLTag = "ThreadListenForSSLConnections";
constexpr const char* kDynamicTag = "ThreadListenForConnectionsDynamic";
constexpr const char* kConnectionTag = "ThreadProcessConnection";
constexpr const char* kFrameTag = "InternalProcessConnection";
constexpr const char* kFailureText = "%s service unable to allocate web port %u.";
constexpr uint16_t kDefaultWebPort = 8080;
constexpr unsigned kDefaultThreadLimit = 500;
constexpr const char* kWebPortKey = "WebPort";
constexpr const char* kWebPortSSLKey = "WebPortSSL";

// Set at the first failure and not cleared again, so later failures of the web port neither repeat
// the message nor start a second dynamic listener.
std::atomic<bool> g_webFailureReported{false};
std::atomic<uint16_t> g_sslPort{0};      // the port the TLS listener holds, 0 while it holds none
std::atomic<uint16_t> g_dynamicPort{0};  // 0 while the dynamic listener does not listen

core::BoundedThreads& Pool() {
  static auto* pool = new core::BoundedThreads;  // never destroyed: threads may outlive main
  return *pool;
}

unsigned ThreadLimit() {
  // A setting of 0 or below means the default of 500, not "no threads".
  int32_t n = CurrentMMSCSettings()->MaxWebThreads;
  return n > 0 ? static_cast<unsigned>(n) : kDefaultThreadLimit;
}

bool AcceptReady() {
  core::BoundedThreads& pool = Pool();
  // The limit is taken from the current settings at each check, so a changed MaxWebThreads applies
  // without a restart. live is read under the pool's lock; limit is atomic.
  pool.limit = ThreadLimit();
  CSLock g(pool.lock);
  return pool.live < pool.limit.load();
}

// A port setting of MMSC.INI: empty or 0 gives fallback; anything that is
// not a port gives fallback too, with a debug line once per value.
uint16_t ReadPortKey(const char* tag, const char* key, uint16_t fallback) {
  char buf[32] = {0};
  MMSCIniGetProfileString("MMSC", key, "", buf, sizeof buf);
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool digits = *p != '\0';
  for (const char* q = p; *q; ++q) digits = digits && *q >= '0' && *q <= '9';
  // At most five digits reach strtol, so it cannot overflow. "8081" gives 8081, "70000" passes
  // here but fails the range test below, and "123456" or "80x" becomes -1. Leading blanks are
  // skipped, but a trailing blank makes the value invalid.
  long v = digits && std::strlen(p) <= 5 ? std::strtol(p, nullptr, 10) : -1;
  // An empty value and 0 are both ordinary settings and give the fallback without a debug line.
  if (!*p || v == 0) return fallback;
  if (v > 0 && v <= 65535) return static_cast<uint16_t>(v);
  // The web and SSL listeners both read their ports through here, so the remembered value is
  // shared between threads and needs the mutex.
  static std::mutex lastLock;
  static std::string lastInvalid;
  std::lock_guard<std::mutex> g(lastLock);
  std::string seen = std::string(key) + "=" + buf;
  if (lastInvalid != seen) {
    lastInvalid = seen;
    core::WriteDebugLogF(tag, "Invalid %s \"%s\" in MMSC.INI, using %u", key, buf, static_cast<unsigned>(fallback));
  }
  return fallback;
}

bool IsTLSConnection(int sock) {
  // Loaded once, so the test for 0 and the comparison below use the same port even if the listener
  // changes it meanwhile.
  uint16_t tlsPort = g_sslPort.load();
  if (!tlsPort) return false;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // The socket's local port tells which listener accepted it. If getsockname fails, the connection
  // is served as plain HTTP.
  return ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && ntohs(addr.sin_port) == tlsPort;
}

void ThreadProcessSSLConnection(int sock) {
  // A failed handshake gives a null session, and no request is then read. Passing null on would
  // have the connection served as plain.
  if (SSLSession session = core::AcceptTLSSession(sock, "ThreadProcessSSLConnection"))
    InternalProcessConnection(sock, session);
}

// A connection thread's socket, from its listener or from the backlog.
void ServeSocket(int sock) {
  if (IsTLSConnection(sock)) {
    ThreadProcessSSLConnection(sock);
  } else {
    InternalProcessConnection(sock, nullptr);
  }
}

void OnAccepted(const char* tag, int sock) {
  Pool().limit = ThreadLimit();
  // All three listeners hand over the same ServeSocket. It receives only the socket, which is why
  // the choice of TLS is made from the socket's port and not from the tag.
  core::ServeOnBoundedThread(Pool(), tag, "ThreadProcessConnection", sock, true, "", ServeSocket);
}

void PublishDynamicPort(uint16_t port) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(port));
  // A failed write is only logged; the dynamic listener still serves its port.
  if (!MMSCIniWriteProfileString("MMSC", "WebPortDynamic", text))
    core::WriteDebugLogF(kDynamicTag, "Unable to write WebPortDynamic=%s to MMSC.INI", text);
}

void OnWebListening(uint16_t port) {
  // Byte 2 is WebSpec's unavailableByte, cleared now that the port listens. OnWebUnavailable does
  // the reverse with byte 1, the listeningByte.
  core::SetSharedStatusByte(2, 0);
  CurrentWebPort.store(port);
  core::WriteDebugLogF(kWebTag, "Orvo MMSC server started on port number %u", static_cast<unsigned>(port));
}

void OnWebUnavailable(uint16_t port) {
  core::SetSharedStatusByte(1, 0);
  // If the dynamic listener already runs, its port becomes the current one at once. At the first
  // failure it is still 0, and the thread started below stores the port itself.
  if (uint16_t dynamic = g_dynamicPort.load()) CurrentWebPort.store(dynamic);
  if (g_webFailureReported.exchange(true)) return;
  core::WriteDebugLogF(kWebTag, kFailureText, core::kMMSCVersionBanner, static_cast<unsigned>(port));
  if (!core::StartWorkerThread(kDynamicTag, ThreadListenForConnectionsDynamic))
    core::WriteDebugLog(kWebTag, "Error starting thread");
}

core::ListenerSpec CommonSpec(const char* tag) {
  core::ListenerSpec spec;
  spec.tag = tag;
  // The address is fetched through a function when it is needed, not fixed when the spec is built.
  spec.bindAddress = [] { return GetListenIPAddress(); };
  spec.banner = core::kMMSCVersionBanner;
  spec.failureText = kFailureText;
  spec.onAccepted = [tag](int s) { OnAccepted(tag, s); };
  spec.acceptReady = AcceptReady;
  return spec;
}

const core::ListenerSpec& WebSpec() {
  // Built on first use and never destroyed, so a listener thread can hold the reference until the
  // process ends. The other two specs are made the same way.
  static const core::ListenerSpec* spec = [] {
    auto* s = new core::ListenerSpec(CommonSpec(kWebTag));
    s->openFailure = "Error opening web socket";
    s->readPort = [] { return ReadPortKey(kWebTag, kWebPortKey, kDefaultWebPort); };
    s->socket = &ListenSocketSlots[kWebSlot];
    s->listeningByte = 1;
    s->unavailableByte = 2;
    s->changeText = "Closing web port %u, opening web port %u";
    s->onListening = OnWebListening;
    s->onUnavailable = [](uint16_t port, int, core::OpenStep) { OnWebUnavailable(port); };
    return s;
  }();
  return *spec;
}

const core::ListenerSpec& SSLSpec() {
  static const core::ListenerSpec* spec = [] {
    auto* s = new core::ListenerSpec(CommonSpec(kSSLTag));
    s->openFailure = "Error opening SSL web socket";
    s->readPort = [] {
      uint16_t port = ReadPortKey(kSSLTag, kWebPortSSLKey, 0);
      // With the SSL port switched off, g_sslPort must go back to 0, or IsTLSConnection would go
      // on matching the old port.
      if (port == 0) g_sslPort.store(0);
      return port;
    };
    s->socket = &ListenSocketSlots[kSSLWebSlot];
    s->unavailableByte = 2;
    s->changeText = "Closing SSL port %u, opening SSL port %u";
    // Connections are TLS by the port this listener really holds: a
    // WebPortSSL it cannot bind (the web port itself, say) makes no plain
    // connection TLS.
    s->onListening = [](uint16_t port) {
      g_sslPort.store(port);
      core::WriteDebugLogF(kSSLTag, "Orvo MMSC server started on SSL/TLS port number %u", static_cast<unsigned>(port));
    };
    s->onUnavailable = [](uint16_t, int, core::OpenStep) { g_sslPort.store(0); };
    return s;
  }();
  return *spec;
}

// Serves the socket bound before the frame runs until a wait fails or the
// program shuts down; nothing is bound again.
const core::ListenerSpec& DynamicSpec() {
  static const core::ListenerSpec* spec = [] {
    auto* s = new core::ListenerSpec(CommonSpec(kDynamicTag));
    s->socket = &ListenSocketSlots[kDynamicWebSlot];
    s->endWhenClosed = true;
    // Gives the port that is already bound, not a setting. ThreadListenForConnectionsDynamic must
    // therefore store it before RunListener starts.
    s->readPort = [] { return g_dynamicPort.load(); };
    return s;
  }();
  return *spec;
}

}  // namespace

void ThreadListenForConnections() { core::RunListenerThread(kWebTag, WebSpec()); }

void ThreadListenForSSLConnections() { core::RunListenerThread(kSSLTag, SSLSpec()); }

void ThreadListenForConnectionsDynamic() {
  core::WriteDebugLog(kDynamicTag, "Thread started");
  // Port 0 leaves the choice of a free port to the system, so the real number has to be read back
  // from the socket.
  int s = core::OpenListeningSocket(GetListenIPAddress(), 0, kDynamicTag, "Error opening dynamic web socket", nullptr);
  uint16_t port = s >= 0 ? static_cast<uint16_t>(core::ListeningPort(s)) : 0;
  if (s >= 0 && port && !core::ShutdownFlag) {
    g_dynamicPort.store(port);
    // DynamicSpec serves the socket in this slot, so it must be filled before RunListener.
    // ShutWebListeners reaches the socket through the same spec.
    ListenSocketSlots[kDynamicWebSlot].store(s);
    core::WriteDebugLogF(kDynamicTag, "Orvo MMSC server started on dynamic port number %u",
                         static_cast<unsigned>(port));
    PublishDynamicPort(port);
    // The dynamic port becomes the current one only while the web listener holds no socket; if the
    // web port was opened in the meantime, that one stays current.
    if (ListenSocketSlots[kWebSlot].load() < 0) CurrentWebPort.store(port);
    core::RunListener(DynamicSpec());
    // Cleared once the listener has ended, so that OnWebUnavailable no longer makes a port without
    // a listener the current one.
    g_dynamicPort.store(0);
  } else if (s >= 0) {
    ::close(s);
  }
  core::WriteDebugLog(kDynamicTag, "Thread ended");
}

void InternalProcessConnection(int sock, SSLSession session) {
  core::WriteDebugLog(kFrameTag, "Thread started");
  // The string has to live until the connection is done: the exchange callback captures it by
  // reference, and each request's peer points at its characters.
  std::string peer = PeerAddress(sock);
  core::WriteDebugLogF(kConnectionTag, "Processing connection from %s...", peer.c_str());
  // Checked once per connection, before any request is read. For TLS the handshake is already
  // over, so the refusal page can go out through the session.
  if (!CheckMMSCIPRestrict(peer.c_str())) {
    core::WriteDebugLogF("ProcessAdminRequest", "Connection not allowed from %s...", peer.c_str());
    SendForbiddenPage(sock, session, peer.c_str());
    // The refused connection is cleaned up here, the session before its socket. A plain connection
    // has no session to free.
    if (session && Sarvek.sslFreeSession) Sarvek.sslFreeSession(session);
    core::CloseSocketGracefully(sock);
  } else {
    core::ServeHTTPConnection(
        sock, session, [] { return CurrentMMSCSettings()->EnableKeepAlive != 0; },
        [&peer](core::HTTPExchange& ex) { ServeWebRequest(ex, peer.c_str()); });
  }
  core::WriteDebugLog(kConnectionTag, "Processing Complete");
  core::WriteDebugLog(kFrameTag, "Thread ended");
}

void ShutWebListeners() {
  // The listeners are shut before the pool's sockets, so that new connections stop arriving before
  // the open ones are ended.
  core::ShutListener(WebSpec());
  core::ShutListener(SSLSpec());
  core::ShutListener(DynamicSpec());
  core::ShutServedSockets(Pool());
}

// Other callers get the same rules for ports; an invalid value is logged under the web listener's
// tag.
uint16_t ReadWebPortKey(const char* key, uint16_t fallback) { return ReadPortKey(kWebTag, key, fallback); }

unsigned WebConnectionThreadCount() {
  // live changes as connection threads come and go, so it is read under the same lock as in
  // AcceptReady. The count may be out of date once returned.
  CSLock g(Pool().lock);
  return Pool().live;
}

}  // namespace mmsc
