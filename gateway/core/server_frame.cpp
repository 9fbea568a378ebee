// server_frame: see server_frame.h.
#include "gateway/core/server_frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "gateway/core/daily_event.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/http_io.h"
#include "gateway/core/listen_socket.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/shared_status.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {
namespace {

// Guards every listener's socket slot against ShutListener.
std::mutex& SlotLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: listeners may outlive main
  return *lock;
}

// The slot is set to -1 as the descriptor is taken out, so a second call closes nothing. Holding
// the lock over the close keeps ShutListener from shutting down a number that has been closed and
// given to another socket.
void CloseSlot(const ListenerSpec& spec) {
  std::lock_guard<std::mutex> g(SlotLock());
  int s = spec.socket->exchange(-1);
  if (s >= 0) ::close(s);
}

// Runs on every failed attempt, while the event is held to one a day by its marker file.
// failureText must take a string and then an unsigned number.
void ReportUnavailable(const ListenerSpec& spec, uint16_t port, int error) {
  if (spec.unavailableByte) SetSharedStatusByte(spec.unavailableByte, 1);
  if (spec.onUnavailable) spec.onUnavailable(port, error);
  char text[300];
  snprintf(text, sizeof text, spec.failureText, spec.banner, static_cast<unsigned>(port));
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  ReportEventOncePerDay(std::string(dir) + spec.eventMarker, kEventError, text);
}

// One pass of the opening phase; false when the listener is to end.
bool OpenPhase(const ListenerSpec& spec, uint16_t& port) {
  port = spec.readPort();
  if (spec.currentPort) spec.currentPort->store(port);
  // Port 0 means do not listen for now. Returning true keeps the listener alive, and the port is
  // read again after the pause.
  if (port == 0) {
    SleepWatchingShutdown(spec.retryPauseMs);
    return true;
  }
  int error = 0;
  uint32_t address = spec.bindAddress ? spec.bindAddress() : 0;
  int s = OpenListeningSocket(address, port, spec.tag, spec.openFailure, &error);
  if (s < 0) {
    ReportUnavailable(spec, port, error);
    SleepWatchingShutdown(spec.retryPauseMs);
    return true;
  }
  {
    std::lock_guard<std::mutex> g(SlotLock());
    // The flag is tested under the same lock that guards the store. If shutdown sets the flag
    // before calling ShutListener, either the flag is seen here or ShutListener finds the stored
    // socket; no listening socket slips between the two.
    if (ShutdownFlag) {
      ::close(s);
      return false;
    }
    spec.socket->store(s);
  }
  if (spec.listeningByte) SetSharedStatusByte(spec.listeningByte, 1);
  if (spec.onListening) spec.onListening(port);
  return true;
}

void AcceptOne(const ListenerSpec& spec, int listenSock) {
  if (spec.logAccept) WriteDebugLog(spec.tag, "Before accept");
  int s = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
  if (spec.logAccept) WriteDebugLog(spec.tag, "After accept");
  // A failed accept loses only this connection; RunListener goes on with its loop.
  if (s < 0) return;
  if (ShutdownFlag) {
    ::close(s);
    return;
  }
  // From here on the accepted socket belongs to onAccepted; nothing in this listener closes it.
  spec.onAccepted(s);
}

// The thread body of ServeOnBoundedThread: serves its socket, then the
// waiting ones, then gives its place back.
void RunBoundedThread(BoundedThreads& pool, int sock, const std::function<void(int)>& serve) {
  while (sock >= 0) {
    serve(sock);
    CSLock g(pool.lock);
    auto it = pool.serving.find(sock);
    // Erasing by iterator removes one entry only. If serve has closed the descriptor, the same
    // number may already be entered again for a new connection.
    if (it != pool.serving.end()) pool.serving.erase(it);
    // Taking the next socket and giving up the place happen under one lock. Otherwise a socket
    // could be queued just after this thread found the backlog empty, and wait with no thread to
    // serve it.
    sock = TakeBacklogLocked(pool);
    if (sock < 0 && pool.live > 0) --pool.live;
  }
}

}  // namespace

void RunListener(const ListenerSpec& spec) {
  uint16_t port = 0;
  while (!ShutdownFlag) {
    // The slot itself is the loop's state: negative means open a socket, otherwise wait on it.
    // Closing the slot is thus all it takes to reopen on the next pass.
    if (spec.socket->load() < 0) {
      if (!OpenPhase(spec, port)) break;
      continue;
    }
    pollfd p{spec.socket->load(), POLLIN, 0};
    int r = ::poll(&p, 1, spec.waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
      CloseSlot(spec);
      continue;
    }
    if (ShutdownFlag) break;
    if (r > 0 && (p.revents & POLLIN)) AcceptOne(spec, p.fd);
    // The port setting is read again after each wait, so a change is noticed within about waitMs
    // even with no connections.
    uint16_t now = spec.readPort();
    if (now != port) {
      WriteDebugLogF(spec.tag, spec.changeText, static_cast<unsigned>(port), static_cast<unsigned>(now));
      CloseSlot(spec);
    }
  }
  CloseSlot(spec);
}

void ShutListener(const ListenerSpec& spec) {
  std::lock_guard<std::mutex> g(SlotLock());
  int s = spec.socket->load();
  // Only shut down, not closed: this wakes the listener's poll, and RunListener closes the socket
  // itself through CloseSlot.
  if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

// The caller must hold pool.lock. The place is counted before the start and taken back if the
// start fails; once started, the body has to lower live itself, as RunBoundedThread does.
ThreadStart StartBoundedThreadLocked(BoundedThreads& pool, const char* name, std::function<void()> body) {
  if (pool.live >= pool.limit.load()) return ThreadStart::kAtLimit;
  ++pool.live;
  if (StartWorkerThread(name, std::move(body))) return ThreadStart::kStarted;
  --pool.live;
  return ThreadStart::kFailed;
}

int TakeBacklogLocked(BoundedThreads& pool) {
  if (pool.backlog.empty()) return -1;
  int sock = pool.backlog.front();
  pool.backlog.pop_front();
  return sock;
}

void ServeOnBoundedThread(BoundedThreads& pool, const char* tag, const char* threadName, int sock,
                          bool queuePastLimit, const char* refusedText, std::function<void(int sock)> serve) {
  ThreadStart started;
  {
    CSLock g(pool.lock);
    // Entered before the thread starts, because the thread removes the entry when it is done. A
    // queued socket keeps its entry, so ShutServedSockets reaches waiting connections too. The
    // pool is captured by reference and must outlive its threads.
    pool.serving.insert(sock);
    started = StartBoundedThreadLocked(pool, threadName, [&pool, sock, serve] { RunBoundedThread(pool, sock, serve); });
    if (started == ThreadStart::kAtLimit && queuePastLimit) {
      pool.backlog.push_back(sock);
      return;
    }
    // The entry goes before the socket is closed below, so ShutServedSockets cannot hit a reused
    // number.
    if (started != ThreadStart::kStarted) pool.serving.erase(pool.serving.find(sock));
  }
  if (started == ThreadStart::kStarted) return;
  if (started == ThreadStart::kAtLimit) {
    WriteDebugLog(tag, refusedText);
    ::close(sock);
    return;
  }
  WriteDebugLog(tag, "Error starting thread");
  CloseSocketGracefully(sock);
}

void ShutServedSockets(BoundedThreads& pool) {
  CSLock g(pool.lock);
  // The descriptors stay open for their owners to close; the shutdown only makes blocked reads and
  // writes return.
  for (int s : pool.serving) ::shutdown(s, SHUT_RDWR);
}

// On a null result the socket is already closed, so the caller must not use or close it again.
SSLSession AcceptTLSSession(int sock, const char* tag) {
  char error[2048] = "";
  SSLSession session = Sarvek.sslAcceptSession ? Sarvek.sslAcceptSession(sock, error) : nullptr;
  if (session) return session;
  WriteDebugLog(tag, error[0] ? error : "TLS library not available");
  ::close(sock);
  return nullptr;
}

}  // namespace gw
