// server_frame: see server_frame.h.
#include "core/server_frame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/alert_mail.h"
#include "core/daily_event.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/listen_socket.h"
#include "core/process_frame.h"
#include "core/shared_status.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace core {
namespace {

// Guards every listener's socket slot against ShutListener.
std::mutex& SlotLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: listeners may outlive main
  return *lock;
}

// Emptying the slot and closing the descriptor happen under one lock, so ShutListener cannot pick
// up a number that has been closed and perhaps given to another connection. An empty slot is left
// as it is, so a repeated call does no harm.
void CloseSlot(const ListenerSpec& spec) {
  std::lock_guard<std::mutex> g(SlotLock());
  int s = spec.socket->exchange(-1);
  if (s >= 0) ::close(s);
}

bool StopAsked(const ListenerSpec& spec) { return ShutdownFlag || (spec.stopRequested && spec.stopRequested()); }

// SleepWatchingShutdown, also ended by the listener's own stop request.
void Pause(const ListenerSpec& spec, uint64_t ms) {
  // Sleeps in slices and asks for a stop before each: 250 ms becomes 100, 100 and 50.
  for (uint64_t waited = 0; waited < ms && !StopAsked(spec); waited += 100)
    SleepMs(static_cast<unsigned>(std::min<uint64_t>(100, ms - waited)));
}

// reported: this run's event is out (listeners without a marker).
void ReportUnavailable(const ListenerSpec& spec, uint16_t port, int error, OpenStep step, bool& reported) {
  if (spec.unavailableByte) SetSharedStatusByte(spec.unavailableByte, 1);
  if (spec.onUnavailable) spec.onUnavailable(port, error, step);
  if (!spec.failureText || !spec.failureText[0]) return;
  char text[300];
  // failureText is used as the format, so it must take the banner as a string first and the port
  // as an unsigned number second. Longer text is cut to fit the buffer.
  snprintf(text, sizeof text, spec.failureText, spec.banner, static_cast<unsigned>(port));
  if (spec.eventMarker && spec.eventMarker[0]) {
    char dir[MAX_PATH];
    GetPrivateDataDirectory(dir);
    ReportEventOncePerDay(std::string(dir) + spec.eventMarker, kEventError, text);
  } else if (!reported) {
    // The flag belongs to RunListener and is not cleared by a later successful open, so one run
    // raises this event once at most.
    reported = true;
    ReportServiceEvent(kEventError, text);
  }
}

// One pass of the opening phase; false when the listener is to end.
bool OpenPhase(const ListenerSpec& spec, uint16_t& port, bool& reported) {
  port = spec.readPort();
  if (spec.currentPort) spec.currentPort->store(port);
  if (port == 0) {
    // True sends RunListener round its loop again, where the stop request is checked before the
    // next opening pass.
    Pause(spec, spec.retryPauseMs);
    return true;
  }
  int error = 0;
  OpenStep step = OpenStep::kSocket;
  uint32_t address = spec.bindAddress ? spec.bindAddress() : 0;
  int s = OpenListeningSocket(address, port, spec.tag, spec.openFailure, &error, &step);
  if (s < 0) {
    ReportUnavailable(spec, port, error, step, reported);
    if (spec.endWhenUnavailable) return false;
    Pause(spec, spec.retryPauseMs);
    return true;
  }
  bool stopped = spec.stopRequested && spec.stopRequested();  // asked outside the frame lock
  {
    std::lock_guard<std::mutex> g(SlotLock());
    // The flag is tested under the same lock that ShutListener takes. If ShutListener came first,
    // it found an empty slot, but the flag set before it is seen here; if it comes later, it finds
    // the stored socket. Testing before taking the lock would leave a gap in which a shutdown is
    // missed.
    if (ShutdownFlag || stopped) {
      ::close(s);
      return false;
    }
    spec.socket->store(s);
  }
  // The status byte and the callback come after the lock is released, so onListening does not hold
  // up a shutdown.
  if (spec.listeningByte) SetSharedStatusByte(spec.listeningByte, 1);
  if (spec.onListening) spec.onListening(port);
  return true;
}

// The peer's address has to be looked up while the socket is still open, so the line is logged
// before the close.
void CloseWaiting(const ListenerSpec& spec, const WaitingSocket& w, const char* text) {
  if (text && *text) WriteDebugLogF(spec.tag, text, PeerText(w.sock).c_str());
  ::close(w.sock);
}

void EmptyRoom(const ListenerSpec& spec) {
  if (!spec.room) return;
  for (const WaitingSocket& w : spec.room->sockets) ::close(w.sock);
  // The entries must go along with their descriptors, or the next wait would watch numbers that
  // may by then belong to other connections.
  spec.room->sockets.clear();
}

// Closes the oldest waiting socket; false when none waits.
bool DropOldestWaiting(const ListenerSpec& spec) {
  // AcceptOne relies on this result: false means no descriptor could be freed, so it pauses
  // instead.
  if (!spec.room || spec.room->sockets.empty()) return false;
  CloseWaiting(spec, spec.room->sockets.front(), spec.roomFullText);
  spec.room->sockets.pop_front();
  return true;
}

void AdmitToRoom(const ListenerSpec& spec, int sock) {
  // The minimum of 1 is needed for the loop below to end: with a limit of 0 its condition would
  // hold even for an empty room. With a limit of 3 and 3 sockets waiting, one is dropped and the
  // new one makes 3 again.
  unsigned limit = std::max(1u, spec.roomLimit());
  while (spec.room->sockets.size() >= limit) DropOldestWaiting(spec);
  // The deadline is fixed at admission; later traffic on the socket does not extend it.
  spec.room->sockets.push_back({sock, MonotonicMs() + spec.roomWaitMs()});
}

void AcceptOne(const ListenerSpec& spec, int listenSock) {
  if (spec.logAccept) WriteDebugLog(spec.tag, "Before accept");
  // Close-on-exec is set as part of the accept, so a program started by another thread at that
  // moment cannot inherit the connection.
  int s = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
  if (spec.logAccept) WriteDebugLog(spec.tag, "After accept");
  if (s < 0) {
    // Out of descriptors, the connection stays pending: a waiting socket
    // makes way for it, else a pause keeps the wait from spinning.
    if ((errno == EMFILE || errno == ENFILE) && !DropOldestWaiting(spec)) SleepMs(100);
    return;
  }
  // A stop may have been requested since the wait ended; the connection is then closed before any
  // handler sees it.
  if (StopAsked(spec)) {
    ::close(s);
    return;
  }
  if (spec.admitPeer) {
    std::string peer = PeerText(s);
    if (!spec.admitPeer(peer)) {
      if (spec.peerRefusedText && *spec.peerRefusedText) WriteDebugLogF(spec.tag, spec.peerRefusedText, peer.c_str());
      ::close(s);
      return;
    }
  }
  // From here the socket belongs to the room or to onAccepted, and this function must not close it
  // any more.
  if (spec.room) {
    AdmitToRoom(spec, s);
  } else {
    spec.onAccepted(s);
  }
}

FirstRequest AnyByte(int sock) {
  char c;
  // Peeking leaves the byte in place for whoever serves the socket, and MSG_DONTWAIT keeps one
  // silent peer from blocking the whole listener. A result of 0 is the peer's orderly close and
  // counts as kClosed.
  ssize_t n = ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return FirstRequest::kComplete;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return FirstRequest::kIncomplete;
  return FirstRequest::kClosed;
}

// One wait of the serving phase, on the listening socket (fds[0]) and the
// room's sockets (fds[1..], in the room's order); its time is cut to the
// first deadline.
int WaitServing(const ListenerSpec& spec, int listenSock, std::vector<pollfd>& fds) {
  // The list is rebuilt for each wait, so entry i + 1 matches room socket i. TendRoom depends on
  // that.
  fds.assign(1, pollfd{listenSock, POLLIN, 0});
  int64_t timeout = spec.waitMs;
  if (spec.room) {
    uint64_t now = MonotonicMs();
    for (const WaitingSocket& w : spec.room->sockets) {
      // A ready socket stays readable: only its errors are watched, and it
      // is offered again after a short pause.
      fds.push_back(pollfd{w.sock, static_cast<short>(w.ready ? 0 : POLLIN | POLLRDHUP), 0});
      // The extra millisecond makes the deadline lie in the past on waking: a deadline of 1500 at
      // time 1000 waits 501 ms. A deadline already reached gives 0, so poll returns at once.
      timeout = std::min<int64_t>(timeout, w.deadlineMs > now ? static_cast<int64_t>(w.deadlineMs - now) + 1 : 0);
      if (w.ready) timeout = std::min<int64_t>(timeout, kReadyRetryMs);
    }
  }
  return ::poll(fds.data(), fds.size(), static_cast<int>(timeout));
}

// After a wait: sockets whose first request is in go on, closed and late
// ones are closed, the rest keep waiting.
void TendRoom(const ListenerSpec& spec, const std::vector<pollfd>& fds) {
  std::deque<WaitingSocket>& waiting = spec.room->sockets;
  std::deque<WaitingSocket> keep;
  uint64_t now = MonotonicMs();
  for (size_t i = 0; i < waiting.size(); ++i) {
    WaitingSocket& w = waiting[i];
    // While acceptReady answers false, RunListener passes just the listening entry. The room's
    // sockets then count as having no events, but their deadlines are still enforced and ready
    // ones are still offered.
    short ev = i + 1 < fds.size() ? fds[i + 1].revents : 0;
    FirstRequest r = w.ready ? FirstRequest::kComplete : FirstRequest::kIncomplete;
    // poll reports errors and hang-ups even when no events were asked for, which is how a ready
    // socket's end is noticed. For one not yet ready, a hang-up goes to the request check first,
    // because a whole request may still be in the buffer.
    if ((ev & (POLLERR | POLLNVAL)) || (w.ready && (ev & POLLHUP))) {
      r = FirstRequest::kClosed;
    } else if (!w.ready && (ev & (POLLIN | POLLHUP | POLLRDHUP))) {
      r = spec.firstRequest ? spec.firstRequest(w.sock) : AnyByte(w.sock);
      // A request still cut short when the peer stops sending never ends.
      if (r == FirstRequest::kIncomplete && (ev & (POLLHUP | POLLRDHUP))) r = FirstRequest::kClosed;
    }
    // The order of the tests matters: onReady is asked only for a complete request still within
    // its time. Once it answers true the socket is no longer ours, so it is neither kept nor
    // closed here.
    if (r == FirstRequest::kComplete && w.deadlineMs > now && spec.onReady(w.sock, w.deadlineMs)) {
      // handed on
    } else if (r == FirstRequest::kComplete && w.deadlineMs > now) {
      // On later passes the request check is skipped and the socket goes straight to onReady
      // again.
      w.ready = true;
      keep.push_back(w);
    } else if (r == FirstRequest::kClosed) {
      ::close(w.sock);
    } else if (w.deadlineMs <= now) {
      // Reached by unfinished requests and by complete ones for which no thread was free in time.
      CloseWaiting(spec, w, spec.roomTimeoutText);
    } else {
      keep.push_back(w);
    }
  }
  // keep was filled in the old order, so the front is still the oldest socket, as
  // DropOldestWaiting expects.
  waiting.swap(keep);
}

// The thread body of ServeOnBoundedThread: serves its socket, then the
// waiting ones, then gives its place back.
void RunBoundedThread(BoundedThreads& pool, int sock, const std::function<void(int)>& serve) {
  while (sock >= 0) {
    serve(sock);
    // Removing the served socket, taking the next one and lowering the count form one step under
    // the lock. Otherwise a socket could be queued just as the last thread decides to end, and
    // nobody would take it.
    CSLock g(pool.lock);
    // Erasing by iterator removes a single entry. serve has closed the socket by now, so its
    // number may already stand for a new connection in the set; erasing by value would remove that
    // entry too.
    auto it = pool.serving.find(sock);
    if (it != pool.serving.end()) pool.serving.erase(it);
    sock = TakeBacklogLocked(pool);
    // A thread that goes on with a queued socket keeps its place in the count; live drops just
    // when the thread ends.
    if (sock < 0 && pool.live > 0) --pool.live;
  }
}

}  // namespace

std::string PeerText(int sock) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // Stays empty when the lookup fails or the peer is not IPv4, and is then the result.
  char ip[INET_ADDRSTRLEN] = "";
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET)
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  return ip;
}

void RunListenerThread(const char* tag, const ListenerSpec& spec) {
  WriteDebugLog(tag, "Thread started");
  RunListener(spec);
  WriteDebugLog(tag, "Thread ended");
}

void RunListener(const ListenerSpec& spec) {
  uint16_t port = spec.socket->load() >= 0 ? spec.readPort() : 0;  // a socket handed in
  bool reported = false;
  std::vector<pollfd> fds;
  while (!StopAsked(spec)) {
    if (spec.socket->load() < 0) {
      // Whatever closed the listening socket, its waiting connections are closed here before a new
      // port is opened.
      EmptyRoom(spec);
      if (spec.endWhenClosed || !OpenPhase(spec, port, reported)) break;
      continue;
    }
    int r = 0;
    if (!spec.acceptReady || spec.acceptReady()) {
      r = WaitServing(spec, spec.socket->load(), fds);
    } else {
      // At the server's limit: new connections stay in the backlog.
      fds.assign(1, pollfd{spec.socket->load(), POLLIN, 0});
      // r stays 0 and the entry has no events, so this pass accepts nothing, but the room is still
      // tended and the port read again below.
      Pause(spec, spec.acceptPauseMs);
    }
    // A signal that interrupts the wait is no failure of the socket, which stays open.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[0].revents & (POLLERR | POLLNVAL))) {
      CloseSlot(spec);
      continue;
    }
    if (StopAsked(spec)) break;
    // The room first: its sockets are still those the wait watched.
    if (spec.room) TendRoom(spec, fds);
    if (r > 0 && (fds[0].revents & POLLIN)) AcceptOne(spec, fds[0].fd);
    uint16_t now = spec.readPort();
    if (now != port) {
      WriteDebugLogF(spec.tag, spec.changeText, static_cast<unsigned>(port), static_cast<unsigned>(now));
      // The empty slot sends the next pass into OpenPhase, which reads the port itself. A new port
      // of 0 thus closes the listener until another one is set.
      CloseSlot(spec);
    }
  }
  // The loop can end with the socket still open, so both clean-ups run on every way out; they do
  // nothing where there is nothing to close.
  CloseSlot(spec);
  EmptyRoom(spec);
}

void ShutListener(const ListenerSpec& spec) {
  std::lock_guard<std::mutex> g(SlotLock());
  int s = spec.socket->load();
  if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

ThreadStart StartBoundedThreadLocked(BoundedThreads& pool, const char* name, std::function<void()> body) {
  // Lowering the limit does not end running threads: with 8 live and a limit of 5, none is added
  // until live falls below 5.
  if (pool.live >= pool.limit.load()) return ThreadStart::kAtLimit;
  // Counted ahead of the start and taken back if that fails. Nothing here lowers live when body
  // ends; the body has to do so itself, as RunBoundedThread does.
  ++pool.live;
  if (StartWorkerThread(name, std::move(body))) return ThreadStart::kStarted;
  --pool.live;
  return ThreadStart::kFailed;
}

int TakeBacklogLocked(BoundedThreads& pool) {
  if (pool.backlog.empty()) return -1;
  int sock = pool.backlog.front();
  // The socket leaves the backlog but stays in the serving set, where it was entered when queued.
  pool.backlog.pop_front();
  return sock;
}

ThreadStart TryServeOnBoundedThread(BoundedThreads& pool, const char* threadName, int sock,
                                    std::function<void(int sock)> serve) {
  CSLock g(pool.lock);
  // Entered before the thread starts, so ShutServedSockets knows the socket from the outset. The
  // thread refers to the pool, which must therefore outlive it.
  pool.serving.insert(sock);
  ThreadStart started =
      StartBoundedThreadLocked(pool, threadName, [&pool, sock, serve] { RunBoundedThread(pool, sock, serve); });
  if (started != ThreadStart::kStarted) pool.serving.erase(pool.serving.find(sock));
  return started;
}

ThreadStart ServeOnBoundedThread(BoundedThreads& pool, const char* tag, const char* threadName, int sock,
                                 bool queuePastLimit, const char* refusedText, std::function<void(int sock)> serve) {
  ThreadStart started;
  {
    // Held from the attempt to the queueing, so no thread can end in between and leave the queued
    // socket without a taker. TryServeOnBoundedThread takes the lock again, which needs a lock its
    // owner may re-enter.
    CSLock g(pool.lock);
    started = TryServeOnBoundedThread(pool, threadName, sock, std::move(serve));
    if (started == ThreadStart::kAtLimit && queuePastLimit) {
      pool.serving.insert(sock);
      pool.backlog.push_back(sock);
      return ThreadStart::kStarted;
    }
  }
  // Logging and closing a refused socket happen after the lock is released, so they do not delay
  // the other threads.
  if (started == ThreadStart::kStarted) return started;
  if (started == ThreadStart::kAtLimit) {
    WriteDebugLogF(tag, refusedText, PeerText(sock).c_str());
    ::close(sock);
    return started;
  }
  WriteDebugLog(tag, "Error starting thread");
  CloseSocketGracefully(sock);
  return started;
}

void ShutServedSockets(BoundedThreads& pool) {
  CSLock g(pool.lock);
  // Covers queued sockets too, as they are in the same set. Holding the lock keeps threads from
  // changing the set meanwhile.
  for (int s : pool.serving) ::shutdown(s, SHUT_RDWR);
}

namespace {

// A login thread: its first socket, then those handed to it while it
// waits, until none comes within idleMs (or shutdown).
void RunLoginWorker(LoginWorkers& w, WaitingSocket job) {
  for (;;) {
    // Runs without the lock, so other workers and OfferToLoginWorkers can go on during a slow
    // login.
    w.work(job.sock, job.deadlineMs);
    std::unique_lock<std::mutex> g(w.lock);
    auto it = w.serving.find(job.sock);
    if (it != w.serving.end()) w.serving.erase(it);
    ++w.idle;
    uint64_t until = MonotonicMs() + w.idleMs;
    // Short slices, so a shutdown is seen without anyone waking us.
    while (w.handed.empty() && !ShutdownFlag && MonotonicMs() < until)
      w.wake.wait_for(g, std::chrono::milliseconds(200));
    --w.idle;
    // What counts is whether a socket was handed over, not why the wait ended: one given at the
    // last moment is still taken, even during a shutdown.
    if (w.handed.empty()) {
      --w.live;
      return;
    }
    job = w.handed.front();
    w.handed.pop_front();
  }
}

}  // namespace

bool OfferToLoginWorkers(LoginWorkers& w, const char* tag, int sock, uint64_t deadlineMs) {
  {
    std::lock_guard<std::mutex> g(w.lock);
    // Each handed socket already claims one idle worker. With 2 idle and 1 handed, one is still
    // free; with 2 handed, none is, and a new thread is needed.
    if (w.idle > w.handed.size()) {
      w.handed.push_back({sock, deadlineMs});
      w.serving.insert(sock);
      w.wake.notify_one();
      return true;
    }
    if (w.live >= w.limit) return false;
    ++w.live;
    w.serving.insert(sock);
    if (StartWorkerThread(w.threadName, [&w, sock, deadlineMs] { RunLoginWorker(w, {sock, deadlineMs}); }))
      return true;
    --w.live;
    // The entry goes while the lock is held and before the close below, so ShutLoginSockets cannot
    // shut a number that is already in use again.
    w.serving.erase(w.serving.find(sock));
  }
  WriteDebugLog(tag, "Error starting thread");
  ::close(sock);
  // True although no thread runs: the socket is closed, and the caller must not touch it again.
  return true;
}

void ShutLoginSockets(LoginWorkers& w) {
  std::lock_guard<std::mutex> g(w.lock);
  for (int s : w.serving) ::shutdown(s, SHUT_RDWR);
}

SSLSession AcceptTLSSession(int sock, const char* tag) {
  char error[2048] = "";
  // Without the library's entry point the session is null and error stays empty, which selects the
  // fallback text below.
  SSLSession session = Sarvek.sslAcceptSession ? Sarvek.sslAcceptSession(sock, error) : nullptr;
  if (session) return session;
  WriteDebugLog(tag, error[0] ? error : "TLS library not available");
  ::close(sock);
  return nullptr;
}

void CloseRefusedSocket(int sock) {
  ::shutdown(sock, SHUT_WR);
  char drop[512];
  // Ends when nothing is pending, on an error or at the peer's close, and does not wait for more.
  // Closing with unread data would make TCP send a reset, which could cost the peer the refusal.
  while (::recv(sock, drop, sizeof drop, MSG_DONTWAIT) > 0) {
  }
  ::close(sock);
}

}  // namespace core
