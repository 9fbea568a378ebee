// web_listener: listeners, connection threads and the idle-thread pool of
// the web server (see web_listener.h and gateway/core/web_threads.h).
#include "gateway/web/web_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "gateway/core/daily_event.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/shared_status.h"
#include "gateway/core/http_io.h"
#include "gateway/core/ip_patterns.h"
#include "gateway/core/libbind.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/settings.h"
#include "gateway/core/util/values.h"
#include "gateway/core/version.h"
#include "gateway/web/web_threads.h"
#include "gateway/web/web_connection.h"
#include "platform/base/eventlog.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

std::atomic<uint16_t> CurrentWebPort{0};
std::atomic<uint16_t> CurrentWebPortSSL{0};
IdleConnectionQueue WebIdleConnections;
unsigned IdleConnectionWaitMs = 30000;

namespace {

constexpr unsigned kMaxIdleEntries = 400;  // refused above this count
constexpr int kBacklog = 100;
constexpr int kSelectWaitMs = 15000;
constexpr unsigned kRetryPauseMs = 5000;
constexpr uint16_t kDefaultWebPort = 8800;

// Guards the listening socket numbers against main's shutdown call, so main
// never touches a descriptor the listener has already closed.
std::mutex g_listenLock;

struct ListenerKind {
  const char* tag;
  const char* portKey;
  uint16_t defaultPort;  // value for 0 or an invalid setting
  int* socketSlot;
  std::atomic<uint16_t>* currentPort;
  const char* marker;
  const char* failureText;  // "%s ... %u": banner and port
  const char* changeText;   // "... %u ... %u": old and new port
  bool ssl;
};

uint16_t ReadPortSetting(const char* key, uint16_t def) {
  char buf[32];
  SMSIniGetProfileString("KORVEL", key, "", buf, sizeof buf);
  int32_t v = ParseIniNumber(buf);
  return v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : def;
}

// The error event of a port that cannot be had, once a day per marker.
void ReportPortEvent(const char* marker, const char* text) {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  ReportEventOncePerDay(std::string(dir) + marker, kEventError, text);
}

int OpenListeningSocket(const ListenerKind& kind, uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    WriteDebugLog(kind.tag, kind.ssl ? "Error opening SSL web socket" : "Error opening web socket");
    return -1;
  }
  // A restart must not wait for the old connections' TIME_WAIT; a port
  // held by a live listener still cannot be taken.
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = GetListenIPAddress();
  a.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    WriteDebugLogF(kind.tag, "Error %lu from socket bind", static_cast<unsigned long>(errno));
    ::close(s);
    return -1;
  }
  if (::listen(s, kBacklog) != 0) {
    WriteDebugLogF(kind.tag, "Error %lu from socket listen", static_cast<unsigned long>(errno));
    ::close(s);
    return -1;
  }
  return s;
}

void CloseListener(const ListenerKind& kind) {
  std::lock_guard<std::mutex> g(g_listenLock);
  int s = *kind.socketSlot;
  *kind.socketSlot = -1;
  if (s >= 0) ::close(s);
}

bool StartConnectionThread(const ListenerKind& kind, int sock) {
  if (kind.ssl) return StartWorkerThread("ThreadProcessSSLConnection", [sock] { ThreadProcessSSLConnection(sock); });
  return StartWorkerThread("ThreadProcessConnection", [sock] { ThreadProcessConnection(sock); });
}

void ServeAccepted(const ListenerKind& kind, int listenSock) {
  if (!kind.ssl) WriteDebugLog(kind.tag, "Before accept");
  int s = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
  if (!kind.ssl) WriteDebugLog(kind.tag, "After accept");
  if (s < 0 || ShutdownFlag) {
    if (s >= 0) ::close(s);
    return;
  }
  if (!kind.ssl && Settings.EnableThreadPool && HandSocketToIdleThread(WebIdleConnections, s)) return;
  if (!StartConnectionThread(kind, s)) {
    WriteDebugLog(kind.tag, "Error starting thread");
    CloseSocketGracefully(s);
  }
}

void RunListener(const ListenerKind& kind) {
  while (!ShutdownFlag) {
    if (*kind.socketSlot < 0) {
      uint16_t port = ReadPortSetting(kind.portKey, kind.defaultPort);
      kind.currentPort->store(port);
      if (port == 0) {  // no HTTPS port set: idle until one is
        SleepWatchingShutdown(kRetryPauseMs);
        continue;
      }
      int s = OpenListeningSocket(kind, port);
      if (s >= 0) {
        std::lock_guard<std::mutex> g(g_listenLock);
        if (ShutdownFlag) {
          ::close(s);
          break;
        }
        *kind.socketSlot = s;
        SetSharedStatusByte(1, 1);
        continue;
      }
      SetSharedStatusByte(2, 1);
      char text[300];
      snprintf(text, sizeof text, kind.failureText, kVersionBanner, static_cast<unsigned>(port));
      ReportPortEvent(kind.marker, text);
      SleepWatchingShutdown(kRetryPauseMs);
      continue;
    }
    pollfd p{*kind.socketSlot, POLLIN, 0};
    int r = ::poll(&p, 1, kSelectWaitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
      CloseListener(kind);
      continue;
    }
    if (r > 0) ServeAccepted(kind, *kind.socketSlot);
    if (ShutdownFlag) break;
    uint16_t now = ReadPortSetting(kind.portKey, kind.defaultPort);
    uint16_t before = kind.currentPort->load();
    if (now != before) {
      WriteDebugLogF(kind.tag, kind.changeText, static_cast<unsigned>(before), static_cast<unsigned>(now));
      CloseListener(kind);
    }
  }
  CloseListener(kind);
}

const ListenerKind kPlainListener = {"ThreadListenForConnections",
                                     "WebPort",
                                     kDefaultWebPort,
                                     &Settings.WebSocket,
                                     &CurrentWebPort,
                                     "SOCKET.ERR",
                                     "%s not started, unable to allocate web port %u",
                                     "Closing web port %u, opening web port %u",
                                     false};

const ListenerKind kSSLListener = {"ThreadListenForSSLConnections",
                                   "WebPortSSL",
                                   0,
                                   &Settings.SSLWebSocket,
                                   &CurrentWebPortSSL,
                                   "SSLSOCKET.ERR",
                                   "%s not started, unable to allocate SSL port %u",
                                   "Closing SSL port %u, opening SSL port %u",
                                   true};

unsigned ListeningPort(int sock) {
  if (sock < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

int QueueIdleConnectionThread(IdleConnectionQueue& queue, IdleConnectionEntry* entry) {
  if (!Settings.EnableThreadPool) return 0;
  CSLock g(Locks().webThreadPool);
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
  if (!Settings.EnableThreadPool) return 0;
  for (;;) {
    IdleConnectionEntry* entry;
    {
      CSLock g(Locks().webThreadPool);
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
  if (!Settings.EnableThreadPool) return;
  for (;;) {
    IdleConnectionEntry* entry;
    {
      CSLock g(Locks().webThreadPool);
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
  CSLock g(Locks().webThreadPool);
  for (IdleConnectionEntry* e = queue.head; e; e = e->next) {
    if (e->wake) e->wake->Set();
  }
}

void ThreadProcessConnection(int sock) {
  while (sock >= 0) {
    ProcessWebConnection(sock, nullptr);
    if (ShutdownFlag || !Settings.EnableThreadPool) return;
    auto* entry = new (std::nothrow) IdleConnectionEntry;
    if (!entry) return;
    entry->wake.reset(new (std::nothrow) AutoResetEvent);
    if (!entry->wake || !QueueIdleConnectionThread(WebIdleConnections, entry)) {
      delete entry;
      return;
    }
    // Only this thread ever replaces the event, so the pointer is safe to
    // use outside the lock.
    AutoResetEvent* wake = entry->wake.get();
    wake->Wait(static_cast<int>(IdleConnectionWaitMs));
    {
      CSLock g(Locks().webThreadPool);
      entry->wake.reset();
      sock = entry->socket;
      entry->socket = -1;
    }
    if (sock < 0) {
      // Still in the queue, abandoned: whoever takes it off frees it.
      DropAbandonedIdleEntries(WebIdleConnections);
      return;
    }
    delete entry;  // the listener took it off the queue
  }
}

void ThreadProcessSSLConnection(int sock) {
  char error[2048] = {0};
  SSLSession session = Sarvek.sslAcceptSession ? Sarvek.sslAcceptSession(sock, error) : nullptr;
  if (!session) {
    WriteDebugLog("ThreadProcessSSLConnection", error[0] ? error : "TLS library not available");
    ::close(sock);
    return;
  }
  ProcessWebConnection(sock, session);
}

void ThreadListenForConnections() { RunListener(kPlainListener); }

void ThreadListenForSSLConnections() { RunListener(kSSLListener); }

std::string LogWebListenerPorts() {
  std::string suffix;
  char text[200];
  if (unsigned port = ListeningPort(Settings.WebSocket)) {
    WriteDebugLogF("main", "%s Web server started on port number %u", kVersionBanner, port);
    snprintf(text, sizeof text, "  Using web port %u.", port);
    suffix += text;
  }
  if (unsigned port = ListeningPort(Settings.SSLWebSocket)) {
    WriteDebugLogF("main", "SSL Web server started on port number %u", port);
    snprintf(text, sizeof text, "  Using web SSL port %u.", port);
    suffix += text;
  }
  return suffix;
}

void CloseWebListeners() {
  {
    // Shutting the sockets down wakes the listeners' waits; each listener
    // then closes its own socket and ends.
    std::lock_guard<std::mutex> g(g_listenLock);
    if (Settings.WebSocket >= 0) ::shutdown(Settings.WebSocket, SHUT_RDWR);
    if (Settings.SSLWebSocket >= 0) ::shutdown(Settings.SSLWebSocket, SHUT_RDWR);
  }
  WakeIdleConnectionThreads(WebIdleConnections);
}

}  // namespace gw
