// web_listener: listeners, connection threads and the idle-thread pool of
// the web server (see web_listener.h and web_threads.h).
#include "gateway/web/web_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <new>
#include <unordered_map>
#include <string>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/ip_patterns.h"
#include "core/listen_socket.h"
#include "core/process_frame.h"
#include "core/server_frame.h"
#include "core/util/values.h"
#include "core/version.h"
#include "core/wait_knobs.h"
#include "gateway/settings/settings.h"
#include "gateway/web/web_connection.h"
#include "gateway/web/web_routes.h"
#include "gateway/web/web_threads.h"
#include "gateway/web/web_watcher.h"
#include "platform/base/eventlog.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

std::atomic<uint16_t> CurrentWebPort{0};
std::atomic<uint16_t> CurrentWebPortSSL{0};
IdleConnectionQueue WebIdleConnections;
unsigned WebConnectionThreadLimit = 128;

namespace {

constexpr unsigned kMaxIdleEntries = 400;  // refused above this count
constexpr uint16_t kDefaultWebPort = 8800;
constexpr unsigned kDefaultConnectionThreadLimit = 128;
constexpr unsigned kDefaultRequestTimeoutS = 60;

// First outcome of the plain listener's port: 0 not yet, 1 listening,
// 2 the port could not be had (g_plainLastError: the system's error).
std::atomic<int> g_plainFirstOutcome{0};
std::atomic<int> g_plainLastError{0};

// Connection threads against the limit: running, or idle in the pool.
// Ready connections wait in the backlog while every thread is busy. The
// pool's lock also guards the idle queue and the ready connections, so a
// thread that finds the backlog empty and goes idle cannot miss a socket.
struct ConnectionThreads {
  BoundedThreads pool;
  std::unordered_map<int, std::unique_ptr<WebConnection>> ready;  // by socket
};

ConnectionThreads& Threads() {
  static ConnectionThreads* t = [] {
    auto* c = new ConnectionThreads;  // never destroyed: threads may outlive main
    c->pool.limit = WebConnectionThreadLimit;
    return c;
  }();
  return *t;
}

CriticalSection& WebThreadPoolLock() { return Threads().pool.lock; }

// The port setting; an empty value or 0 gives the default, anything else
// that is not a port is logged (once per value) and gives the default too.
uint16_t ReadPortSetting(const char* tag, const char* portKey, uint16_t defaultPort) {
  char buf[32];
  SMSIniGetProfileString("KORVEL", portKey, "", buf, sizeof buf);
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool digits = *p != '\0';
  for (const char* q = p; *q; ++q) digits = digits && *q >= '0' && *q <= '9';
  long v = digits && strlen(p) <= 5 ? strtol(p, nullptr, 10) : -1;
  if (!*p || v == 0) return defaultPort;
  if (v > 0 && v <= 65535) return static_cast<uint16_t>(v);
  static std::mutex lastLock;
  static std::string lastInvalid[2];
  std::string& last = lastInvalid[defaultPort ? 0 : 1];
  std::lock_guard<std::mutex> g(lastLock);
  if (last != buf) {
    last = buf;
    char text[200];
    snprintf(text, sizeof text, "Invalid %s \"%s\" in KORVEL.INI, using %s", portKey, buf,
             defaultPort ? "port 8800" : "no port");
    WriteDebugLog(tag, text);
    ReportEvent(kEventWarning, kEventSource, text);
  }
  return defaultPort;
}

void RunCountedThread(int sock, bool ssl);

// Caller holds WebThreadPoolLock().
ThreadStart StartCountedThread(int sock, bool ssl) {
  return StartBoundedThreadLocked(Threads().pool, ssl ? "ThreadProcessSSLConnection" : "ThreadProcessConnection",
                                  [sock, ssl] { RunCountedThread(sock, ssl); });
}

// The watcher's hand-over: a connection whose request can be read now.
void DispatchReadyConnection(std::unique_ptr<WebConnection> c) {
  int sock = c->ctx.socket;
  ConnectionThreads& t = Threads();
  CSLock g(WebThreadPoolLock());
  t.ready[sock] = std::move(c);
  if (HandSocketToIdleThread(WebIdleConnections, sock)) return;
  switch (StartCountedThread(sock, false)) {
    case ThreadStart::kStarted:
      return;
    case ThreadStart::kAtLimit:
      t.pool.backlog.push_back(sock);
      return;
    case ThreadStart::kFailed:
      break;
  }
  WriteDebugLog("ThreadListenForConnections", "Error starting thread");
  std::unique_ptr<WebConnection> failed = std::move(t.ready[sock]);
  t.ready.erase(sock);
  CloseWebSocketAfterPeer(ReleaseWebConnection(std::move(failed)));
}

std::unique_ptr<WebConnection> TakeReadyConnection(int sock) {
  ConnectionThreads& t = Threads();
  CSLock g(WebThreadPoolLock());
  auto it = t.ready.find(sock);
  if (it == t.ready.end()) return nullptr;
  std::unique_ptr<WebConnection> c = std::move(it->second);
  t.ready.erase(it);
  return c;
}

// A keep-alive client that sends its next request at once keeps its thread:
// handing the connection to the watcher and starting a thread for the next
// request would cost more than the request itself. The thread waits while
// nothing at all has arrived, at most kLingerMs, and in slices so that a
// connection waiting for a thread is not held up by more than one slice.
constexpr int kLingerMs = 100;
constexpr int kLingerSliceMs = 10;

bool NextRequestReady(WebConnection& conn) {
  for (int waited = 0;; waited += kLingerSliceMs) {
    // Part of a request: the watcher times it.
    bool wait = waited < kLingerMs && !ShutdownFlag && !conn.firstByteMs;
    if (wait) {
      CSLock g(WebThreadPoolLock());
      wait = Threads().pool.backlog.empty();
    }
    // What has arrived is served here in any case; the read waits a slice
    // for the first bytes only while this thread may linger.
    if (ProbeWebRequest(conn, wait ? kLingerSliceMs : 0)) return true;
    if (!wait) return false;
  }
}

// Serves a ready connection until it has to wait: for its next request
// (to the watcher) or for the peer to close (likewise). No thread waits
// for a client.
void ServeReadyConnection(std::unique_ptr<WebConnection> c) {
  WebConnection& conn = *c;
  WebRequestContext& ctx = conn.ctx;
  while (ctx.keepAlive && !ShutdownFlag) {
    if (!NextRequestReady(conn)) {
      WatchWebConnection(std::move(c));
      return;
    }
    if (conn.cutShort) break;
    // A long request is read here; its deadline still holds.
    uint64_t guard = 0;
    if (conn.readsLong) {
      uint64_t start = conn.firstByteMs ? conn.firstByteMs : MonotonicMs();
      guard = ArmReadDeadline(ctx.socket, start + WebRequestTimeoutMs);
    }
    int got = ProcessRead(ctx.socket, nullptr, ctx.request);
    if (guard) DisarmReadDeadline(guard);
    if (!got) break;
    conn.firstByteMs = 0;
    ServeWebRequest(ctx);
    conn.waitSince = MonotonicMs();
  }
  CloseWebSocketAfterPeer(ReleaseWebConnection(std::move(c)));
}

void ServeSocket(int sock) {
  if (std::unique_ptr<WebConnection> c = TakeReadyConnection(sock)) {
    ServeReadyConnection(std::move(c));
  } else {
    ProcessWebConnection(sock, nullptr);  // handed over from outside the watcher
  }
}

// The next socket for a connection thread: from the backlog, else (pool
// on) from the idle queue within Waits().idleConnectionWaitMs; -1 to end. A counted
// thread that ends gives its place back under the same lock.
int NextSocket(bool counted, bool mayIdle) {
  ConnectionThreads& t = Threads();
  IdleConnectionEntry* entry = nullptr;
  {
    CSLock g(WebThreadPoolLock());
    int sock = TakeBacklogLocked(t.pool);
    if (sock >= 0) return sock;
    if (mayIdle && !ShutdownFlag && CurrentSettings()->EnableThreadPool) {
      entry = new (std::nothrow) IdleConnectionEntry;
      if (entry) entry->wake.reset(new (std::nothrow) AutoResetEvent);
      if (entry && (!entry->wake || !QueueIdleConnectionThread(WebIdleConnections, entry))) {
        delete entry;
        entry = nullptr;
      }
    }
    if (!entry) {
      if (counted && t.pool.live > 0) --t.pool.live;
      return -1;
    }
  }
  // Only this thread ever replaces the event, so the pointer is safe to
  // use outside the lock.
  entry->wake->Wait(static_cast<int>(Waits().idleConnectionWaitMs));
  int sock;
  {
    CSLock g(WebThreadPoolLock());
    entry->wake.reset();
    sock = entry->socket;
    entry->socket = -1;
    if (sock >= 0) {
      delete entry;  // the dispatcher took it off the queue
      return sock;
    }
    // Still in the queue, abandoned: whoever takes it off frees it.
    sock = TakeBacklogLocked(t.pool);
    if (sock < 0 && counted && t.pool.live > 0) {
      --t.pool.live;
    }
  }
  DropAbandonedIdleEntries(WebIdleConnections);
  return sock;
}

void RunConnectionThread(int sock, bool counted) {
  while (sock >= 0) {
    ServeSocket(sock);
    sock = NextSocket(counted, true);
  }
}

void RunCountedThread(int sock, bool ssl) {
  LowerIntakeThreadPriority();
  if (ssl) {
    ThreadProcessSSLConnection(sock);
    // TLS threads never idle in the pool, but take waiting work first.
    sock = NextSocket(true, false);
  }
  RunConnectionThread(sock, true);
}

// The frame's hand-over of an accepted socket.
void ServeAccepted(const char* tag, bool ssl, int s) {
  // Replies leave in one write; do not hold it back for earlier acks.
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!ssl) {
    // No thread until its request is in: the watcher holds it meanwhile.
    WatchWebConnection(OpenWebConnection(s, nullptr));
    return;
  }
  ThreadStart started;
  {
    CSLock g(WebThreadPoolLock());
    started = StartCountedThread(s, true);
  }
  if (started == ThreadStart::kStarted) return;
  WriteDebugLog(tag, started == ThreadStart::kAtLimit ? "Connection refused: all connection threads busy"
                                                      : "Error starting thread");
  CloseWebSocketAfterPeer(s);
}

// [KORVEL] MaxWebThreads and WebRequestTimeout, read when the plain
// listener starts (thread counts change with a restart); the routes' own
// request size limits.
void LoadWebServerLimits() {
  InstallWebRequestLimits();
  char buf[32];
  SMSIniGetProfileString("KORVEL", "MaxWebThreads", "", buf, sizeof buf);
  int32_t n = ParseIniNumber(buf);
  WebConnectionThreadLimit = n > 0 ? static_cast<unsigned>(n) : kDefaultConnectionThreadLimit;
  Threads().pool.limit = WebConnectionThreadLimit;
  SMSIniGetProfileString("KORVEL", "WebRequestTimeout", "", buf, sizeof buf);
  n = ParseIniNumber(buf);
  WebRequestTimeoutMs = (n > 0 && n <= 3600 ? static_cast<unsigned>(n) : kDefaultRequestTimeoutS) * 1000u;
}

ListenerSpec WebListenerSpec(bool ssl) {
  ListenerSpec spec;
  spec.tag = ssl ? "ThreadListenForSSLConnections" : "ThreadListenForConnections";
  spec.openFailure = ssl ? "Error opening SSL web socket" : "Error opening web socket";
  const char* tag = spec.tag;
  spec.readPort = ssl ? std::function<uint16_t()>([tag] { return ReadPortSetting(tag, "WebPortSSL", 0); })
                      : std::function<uint16_t()>([tag] { return ReadPortSetting(tag, "WebPort", kDefaultWebPort); });
  spec.bindAddress = [] { return GetListenIPAddress(); };
  spec.socket = ssl ? &RunState.SSLWebSocket : &RunState.WebSocket;
  spec.currentPort = ssl ? &CurrentWebPortSSL : &CurrentWebPort;
  spec.listeningByte = 1;
  spec.unavailableByte = 2;
  spec.banner = kVersionBanner;
  spec.failureText = ssl ? "%s not started, unable to allocate SSL port %u" : "%s not started, unable to allocate web port %u";
  spec.eventMarker = ssl ? "SSLSOCKET.ERR" : "SOCKET.ERR";
  spec.changeText = ssl ? "Closing SSL port %u, opening SSL port %u" : "Closing web port %u, opening web port %u";
  spec.logAccept = !ssl;
  if (!ssl) {
    spec.onListening = [](uint16_t) { g_plainFirstOutcome.store(1); };
    spec.onUnavailable = [](uint16_t, int error, OpenStep) {
      if (error) g_plainLastError.store(error);
      int none = 0;
      g_plainFirstOutcome.compare_exchange_strong(none, 2);
    };
  }
  spec.onAccepted = [tag, ssl](int s) { ServeAccepted(tag, ssl, s); };
  return spec;
}

const ListenerSpec& PlainListener() {
  static const ListenerSpec* spec = new ListenerSpec(WebListenerSpec(false));
  return *spec;
}

const ListenerSpec& SSLListener() {
  static const ListenerSpec* spec = new ListenerSpec(WebListenerSpec(true));
  return *spec;
}

}  // namespace

int QueueIdleConnectionThread(IdleConnectionQueue& queue, IdleConnectionEntry* entry) {
  if (!CurrentSettings()->EnableThreadPool) return 0;
  CSLock g(WebThreadPoolLock());
  // Checked under the lock that the shutdown wake-up takes too, so no
  // thread can start waiting after everyone was woken.
  if (ShutdownFlag || queue.count > kMaxIdleEntries) return 0;
  entry->next = nullptr;
  if (queue.tail) {
    queue.tail->next = entry;
  } else {
    queue.head = entry;
  }
  queue.tail = entry;
  ++queue.count;
  return 1;
}

int HandSocketToIdleThread(IdleConnectionQueue& queue, int sock) {
  if (!CurrentSettings()->EnableThreadPool) return 0;
  for (;;) {
    IdleConnectionEntry* entry;
    {
      CSLock g(WebThreadPoolLock());
      entry = queue.head;
      if (!entry) return 0;
      queue.head = entry->next;
      if (!queue.head) queue.tail = nullptr;
      if (queue.count > 0) --queue.count;
      if (entry->wake) {
        entry->socket = sock;
        entry->wake->Set();
        return 1;  // the woken thread frees the entry
      }
    }
    delete entry;
  }
}

void DropAbandonedIdleEntries(IdleConnectionQueue& queue) {
  if (!CurrentSettings()->EnableThreadPool) return;
  for (;;) {
    IdleConnectionEntry* entry;
    {
      CSLock g(WebThreadPoolLock());
      entry = queue.head;
      if (!entry || entry->wake) return;
      queue.head = entry->next;
      if (!queue.head) queue.tail = nullptr;
      if (queue.count > 0) --queue.count;
    }
    delete entry;
  }
}

void WakeIdleConnectionThreads(IdleConnectionQueue& queue) {
  CSLock g(WebThreadPoolLock());
  for (IdleConnectionEntry* e = queue.head; e; e = e->next) {
    if (e->wake) e->wake->Set();
  }
}

void ThreadProcessConnection(int sock) { RunConnectionThread(sock, false); }

void ThreadProcessSSLConnection(int sock) {
  if (SSLSession session = AcceptTLSSession(sock, "ThreadProcessSSLConnection")) ProcessWebConnection(sock, session);
}

void ThreadListenForConnections() {
  g_plainFirstOutcome.store(0);
  LoadWebServerLimits();
  if (!StartWebWatcher(DispatchReadyConnection)) WriteDebugLog(PlainListener().tag, "Error starting thread");
  RunListener(PlainListener());
  g_plainFirstOutcome.store(0);
}

void ThreadListenForSSLConnections() { RunListener(SSLListener()); }

std::string LogWebListenerPorts() {
  std::string suffix;
  char text[200];
  if (unsigned port = ListeningPort(RunState.WebSocket)) {
    WriteDebugLogF("main", "%s Web server started on port number %u", kVersionBanner, port);
    snprintf(text, sizeof text, "  Using web port %u.", port);
    suffix += text;
  }
  if (unsigned port = ListeningPort(RunState.SSLWebSocket)) {
    WriteDebugLogF("main", "SSL Web server started on port number %u", port);
    snprintf(text, sizeof text, "  Using web SSL port %u.", port);
    suffix += text;
  }
  return suffix;
}

bool WaitForWebListener(unsigned timeoutMs) {
  for (unsigned waited = 0; g_plainFirstOutcome.load() == 0 && waited < timeoutMs && !ShutdownFlag; waited += 10) {
    SleepMs(10);
  }
  return g_plainFirstOutcome.load() == 1;
}

int WebListenerError() { return g_plainLastError.load(); }

void CloseWebListeners() {
  {
    // Shutting the sockets down wakes the listeners' waits; each listener
    // then closes its own socket and ends.
    ShutListener(PlainListener());
    ShutListener(SSLListener());
  }
  WakeIdleConnectionThreads(WebIdleConnections);
  WakeWebWatcher();
}

}  // namespace gw
