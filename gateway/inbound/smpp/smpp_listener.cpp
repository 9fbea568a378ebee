// smpp_listener: the SMPP server's listeners (see smpp_listener.h).
#include "gateway/inbound/smpp/smpp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "gateway/core/daily_event.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/http_io.h"
#include "gateway/core/listen_socket.h"
#include "gateway/core/process_frame.h"
#include "gateway/settings/settings.h"
#include "gateway/core/shared_status.h"
#include "gateway/core/util/values.h"
#include "gateway/core/version.h"
#include "gateway/delivery/socket_activity.h"
#include "gateway/inbound/smpp/smpp_session.h"
#include "gateway/inbound/smpp/smpp_submit.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {
namespace {

constexpr int kWaitMs = 15000;
constexpr unsigned kRetryPauseMs = 5000;
constexpr unsigned kDefaultThreadLimit = 1000;

struct Listener {
  const char* tag;
  const char* portKey;
  std::atomic<int>* slot;
  const char* marker;
  const char* failureText;  // banner, port
  const char* changeText;   // old, new port
  bool ssl;
};

const Listener kPlain = {.tag = "ThreadListenForSMPPConnections",
                         .portKey = "SMPPPort",
                         .slot = &RunState.SMPPSocket,
                         .marker = "SMPPSOCKET.ERR",
                         .failureText = "%s SMPP server not started, unable to allocate SMPP port %u",
                         .changeText = "Closing SMPP port %u, opening SMPP port %u",
                         .ssl = false};
const Listener kSSL = {.tag = "ThreadListenForSSLSMPPConnections",
                       .portKey = "SMPPPortSSL",
                       .slot = &RunState.SSLSMPPSocket,
                       .marker = "SSLSMPPSOCKET.ERR",
                       .failureText = "%s SSL SMPP server not started, unable to allocate SMPP port %u",
                       .changeText = "Closing SSL SMPP port %u, opening SSL SMPP port %u",
                       .ssl = true};

// Guards the slots against main's close, so neither closes a descriptor
// the other has already closed.
std::mutex g_slotLock;
std::atomic<unsigned> g_threadLimit{kDefaultThreadLimit};
std::atomic<unsigned> g_threads{0};
// Sockets of the connection threads, so that shutdown can end their waits.
std::mutex g_sessionLock;
std::set<int> g_sessions;

uint16_t ReadPort(const Listener& l) {
  char buf[32];
  SMSIniGetProfileString("KORVEL", l.portKey, "", buf, sizeof buf);
  int32_t v = ParseIniNumber(buf);
  return v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

void CloseSlot(const Listener& l) {
  std::lock_guard<std::mutex> g(g_slotLock);
  int s = l.slot->exchange(-1);
  if (s >= 0) ::close(s);
}

void ServeClient(int sock, bool ssl) {
  void* tls = nullptr;
  if (ssl) {
    char error[2048] = "";
    tls = Sarvek.sslAcceptSession ? Sarvek.sslAcceptSession(sock, error) : nullptr;
    if (!tls) {
      WriteDebugLog("ThreadProcessSSLSMPPConnection", error[0] ? error : "TLS library not available");
      ::close(sock);
      return;
    }
  }
  InternalProcessSMPPConnection(sock, tls);
}

void Accept(const Listener& l, int listenSock) {
  int s = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) return;
  if (ShutdownFlag) {
    ::close(s);
    return;
  }
  if (g_threads.fetch_add(1) >= g_threadLimit.load()) {
    g_threads.fetch_sub(1);
    WriteDebugLog(l.tag, "Connection refused: all SMPP connection threads busy");
    ::close(s);
    return;
  }
  bool ssl = l.ssl;
  {
    std::lock_guard<std::mutex> g(g_sessionLock);
    g_sessions.insert(s);
  }
  auto forget = [s] {
    std::lock_guard<std::mutex> g(g_sessionLock);
    g_sessions.erase(s);
  };
  bool started = StartWorkerThread("InternalProcessSMPPConnection", [s, ssl, forget] {
    ServeClient(s, ssl);
    forget();
    g_threads.fetch_sub(1);
  });
  if (started) return;
  forget();
  g_threads.fetch_sub(1);
  WriteDebugLog(l.tag, "Error starting thread");
  CloseSocketGracefully(s);
}

void RunListener(const Listener& l) {
  uint16_t port = 0;
  while (!ShutdownFlag) {
    if (l.slot->load() < 0) {
      port = ReadPort(l);
      int s = port ? OpenListeningSocket(port, l.tag, "Error opening SMPP socket", nullptr) : -1;
      if (s >= 0) {
        std::lock_guard<std::mutex> g(g_slotLock);
        if (ShutdownFlag) {
          ::close(s);
          break;
        }
        l.slot->store(s);
        SetSharedStatusByte(3, 1);
        WriteDebugLogF(l.tag, "%s SMPP server started on port number %u", kVersionBanner,
                       static_cast<unsigned>(port));
        continue;
      }
      if (port) {
        SetSharedStatusByte(4, 1);
        char text[300];
        snprintf(text, sizeof text, l.failureText, kVersionBanner, static_cast<unsigned>(port));
        char dir[MAX_PATH];
        GetPrivateDataDirectory(dir);
        ReportEventOncePerDay(std::string(dir) + l.marker, kEventError, text);
      }
      SleepWatchingShutdown(kRetryPauseMs);
      continue;
    }
    pollfd p{l.slot->load(), POLLIN, 0};
    int r = ::poll(&p, 1, kWaitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
      CloseSlot(l);
      continue;
    }
    if (ShutdownFlag) break;
    if (r > 0 && (p.revents & POLLIN)) Accept(l, p.fd);
    uint16_t now = ReadPort(l);
    if (now != port) {
      WriteDebugLogF(l.tag, l.changeText, static_cast<unsigned>(port), static_cast<unsigned>(now));
      CloseSlot(l);
    }
  }
  CloseSlot(l);
}

}  // namespace

void SMPPServerActivityCallback(int sock, int closing) {
  if (closing) {
    MarkSocketClosing(sock);
  } else {
    TouchSocketActivity(sock);
  }
}

void ThreadListenForSMPPConnections() { RunListener(kPlain); }

void ThreadListenForSSLSMPPConnections() { RunListener(kSSL); }

void StartSMPPServer() {
  if (!PlometModule()) return;
  char buf[32];
  SMSIniGetProfileString("KORVEL", "SMPPServerMaxConnections", "", buf, sizeof buf);
  int32_t n = ParseIniNumber(buf);
  g_threadLimit = n > 0 ? static_cast<unsigned>(n) : kDefaultThreadLimit;
  Plomet.SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallback);
  if (Plomet.SMPPServerSetActivityCallback) Plomet.SMPPServerSetActivityCallback(SMPPServerActivityCallback);
  if (!StartWorkerThread(kPlain.tag, ThreadListenForSMPPConnections)) WriteDebugLog("main", "Error starting thread");
  if (!SarvekTLSReady()) return;
  if (!RunState.SSLServerCert) {
    WriteDebugLog("main", "SSL SMPP server not started: no server certificate");
    return;
  }
  if (!StartWorkerThread(kSSL.tag, ThreadListenForSSLSMPPConnections)) WriteDebugLog("main", "Error starting thread");
}

std::string LogSMPPListenerPorts() {
  std::string suffix;
  char text[100];
  if (unsigned port = ListeningPort(RunState.SMPPSocket)) {
    WriteDebugLogF("main", "SMPP server started on port number %u", port);
    snprintf(text, sizeof text, "  Using SMPP port %u.", port);
    suffix += text;
  }
  if (unsigned port = ListeningPort(RunState.SSLSMPPSocket)) {
    WriteDebugLogF("main", "SSL SMPP server started on port number %u", port);
    snprintf(text, sizeof text, "  Using SMPP SSL port %u.", port);
    suffix += text;
  }
  return suffix;
}

void CloseSMPPListeners() {
  {
    // The listeners see their sockets shut and close them themselves.
    std::lock_guard<std::mutex> g(g_slotLock);
    for (const Listener* l : {&kPlain, &kSSL}) {
      int s = l->slot->load();
      if (s >= 0) ::shutdown(s, SHUT_RDWR);
    }
  }
  // Sessions waiting for a bind, a handshake or their client end at once.
  std::lock_guard<std::mutex> g(g_sessionLock);
  for (int s : g_sessions) ::shutdown(s, SHUT_RDWR);
}

}  // namespace gw
