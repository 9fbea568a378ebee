// web_watcher: the thread that keeps idle and closing plain web
// connections (see web_watcher.h).
#include "gateway/web/web_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/process_frame.h"
#include "core/wait_knobs.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

unsigned WebRequestTimeoutMs = 60000;

namespace {

constexpr const char* kTag = "ThreadWatchWebConnections";
constexpr uint64_t kCloseWaitMs = 60000;    // for the peer to close
constexpr size_t kPeekWindow = 64 * 1024;   // larger requests are read by their thread
constexpr int kMaxWaitMs = 1000;

enum class Mode { kWatch, kClose };

struct Entry {
  Mode mode;
  std::unique_ptr<WebConnection> conn;  // none for kClose
  uint64_t deadline = 0;
};

struct Op {
  Mode mode;
  std::unique_ptr<WebConnection> conn;
  int sock = -1;
};

struct Watcher {
  std::mutex lock;  // guards running, ops and guards
  bool running = false;
  int epoll = -1;
  int wake = -1;
  WebReadyHandler onReady = nullptr;
  std::vector<Op> ops;
  std::map<uint64_t, std::pair<uint64_t, int>> guards;  // id -> (at, socket)
  uint64_t nextGuardId = 1;
  std::atomic<size_t> held{0};

  // Watcher thread only.
  std::unordered_map<int, Entry> entries;
  std::set<std::pair<uint64_t, int>> timers;  // (deadline, socket)
};

Watcher& W() {
  static Watcher w;
  return w;
}

void CloseNow(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

void Signal(Watcher& w) {
  uint64_t one = 1;
  if (w.wake >= 0) (void)!::write(w.wake, &one, sizeof one);
}

// Queues an op for the thread; false (nothing queued) without a watcher.
bool Post(Op op) {
  Watcher& w = W();
  {
    std::lock_guard<std::mutex> g(w.lock);
    if (!w.running || ShutdownFlag) return false;
    w.ops.push_back(std::move(op));
  }
  Signal(w);
  return true;
}

uint64_t WatchDeadline(const WebConnection& c) {
  return c.firstByteMs ? c.firstByteMs + WebRequestTimeoutMs : c.waitSince + Waits().requestIdleMs;
}

void SetTimer(Watcher& w, int sock, Entry& e, uint64_t deadline) {
  w.timers.erase({e.deadline, sock});
  e.deadline = deadline;
  w.timers.insert({deadline, sock});
}

// Forgets the entry of sock; its connection (if any) goes to the caller.
std::unique_ptr<WebConnection> Remove(Watcher& w, int sock) {
  auto it = w.entries.find(sock);
  if (it == w.entries.end()) return nullptr;
  w.timers.erase({it->second.deadline, sock});
  epoll_ctl(w.epoll, EPOLL_CTL_DEL, sock, nullptr);
  std::unique_ptr<WebConnection> c = std::move(it->second.conn);
  w.entries.erase(it);
  w.held = w.entries.size();
  return c;
}

void Drop(Watcher& w, int sock) {
  std::unique_ptr<WebConnection> c = Remove(w, sock);
  if (c) sock = ReleaseWebConnection(std::move(c));
  CloseNow(sock);
}

void Ready(Watcher& w, int sock) {
  std::unique_ptr<WebConnection> c = Remove(w, sock);
  if (c) w.onReady(std::move(c));
}

void Add(Watcher& w, Op& op) {
  int sock = op.conn ? op.conn->ctx.socket : op.sock;
  Entry e{op.mode, std::move(op.conn), 0};
  uint64_t deadline = 0;
  if (op.mode == Mode::kClose) {
    deadline = MonotonicMs() + kCloseWaitMs;
  } else {
    deadline = WatchDeadline(*e.conn);
  }
  auto [it, fresh] = w.entries.emplace(sock, std::move(e));
  if (!fresh) {  // cannot happen: one owner per socket
    CloseNow(sock);
    return;
  }
  SetTimer(w, sock, it->second, deadline);
  w.held = w.entries.size();
  epoll_event ev{};
  // Edge-triggered: each arrival wakes us once (bytes may stay unread when
  // the window is full).
  ev.events = op.mode == Mode::kWatch ? (EPOLLIN | EPOLLRDHUP | EPOLLET) : EPOLLIN;
  ev.data.fd = sock;
  if (epoll_ctl(w.epoll, EPOLL_CTL_ADD, sock, &ev) != 0) Drop(w, sock);
}

void OnEvent(Watcher& w, int sock, uint32_t events) {
  auto it = w.entries.find(sock);
  if (it == w.entries.end()) return;
  Entry& e = it->second;
  if (e.mode == Mode::kClose) {
    char discard[4096];
    ssize_t got;
    while ((got = ::recv(sock, discard, sizeof discard, MSG_DONTWAIT)) > 0) {
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Drop(w, sock);
    return;
  }
  if (e.mode != Mode::kWatch) return;
  bool ready = ProbeWebRequest(*e.conn);
  // The peer has stopped sending (its bytes and its close may come in one
  // event): a request not whole by now never will be, so the connection
  // ends here without a thread.
  if (e.conn->cutShort || (!ready && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))) {
    if (e.conn->firstByteMs) WriteDebugLogF(kTag, "Request cut short by %s", e.conn->ctx.clientAddress);
    Drop(w, sock);
  } else if (ready) {
    Ready(w, sock);
  } else {
    SetTimer(w, sock, e, WatchDeadline(*e.conn));
  }
}

void OnTimer(Watcher& w, int sock) {
  auto it = w.entries.find(sock);
  if (it == w.entries.end()) return;
  if (it->second.mode == Mode::kWatch) {
    WriteDebugLogF(kTag, "Request time-out from %s", it->second.conn->ctx.clientAddress);
  }
  Drop(w, sock);
}

void RunGuards(Watcher& w, uint64_t now, uint64_t& next) {
  std::lock_guard<std::mutex> g(w.lock);
  for (auto it = w.guards.begin(); it != w.guards.end();) {
    if (it->second.first <= now) {
      ::shutdown(it->second.second, SHUT_RD);
      it = w.guards.erase(it);
    } else {
      next = std::min(next, it->second.first);
      ++it;
    }
  }
}

void RunWatcher() {
  Watcher& w = W();
  epoll_event events[64];
  while (!ShutdownFlag) {
    std::vector<Op> ops;
    {
      std::lock_guard<std::mutex> g(w.lock);
      ops.swap(w.ops);
    }
    for (Op& op : ops) Add(w, op);
    uint64_t now = MonotonicMs();
    while (!w.timers.empty() && w.timers.begin()->first <= now) OnTimer(w, w.timers.begin()->second);
    uint64_t next = now + kMaxWaitMs;
    RunGuards(w, now, next);
    if (!w.timers.empty()) next = std::min(next, w.timers.begin()->first);
    int n = epoll_wait(w.epoll, events, 64, static_cast<int>(next > now ? next - now : 0));
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == w.wake) {
        uint64_t v;
        (void)!::read(w.wake, &v, sizeof v);
      } else {
        OnEvent(w, fd, events[i].events);
      }
    }
  }
  std::vector<Op> left;
  {
    std::lock_guard<std::mutex> g(w.lock);
    w.running = false;
    left.swap(w.ops);
  }
  for (Op& op : left) Add(w, op);
  while (!w.entries.empty()) Drop(w, w.entries.begin()->first);
}

}  // namespace

bool StartWebWatcher(WebReadyHandler onReady) {
  Watcher& w = W();
  std::lock_guard<std::mutex> g(w.lock);
  if (w.running) return true;
  if (w.epoll < 0) {
    w.epoll = epoll_create1(EPOLL_CLOEXEC);
    w.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.epoll < 0 || w.wake < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = w.wake;
    epoll_ctl(w.epoll, EPOLL_CTL_ADD, w.wake, &ev);
  }
  w.onReady = onReady;
  w.running = StartWorkerThread(kTag, RunWatcher);
  return w.running;
}

void WakeWebWatcher() { Signal(W()); }

void WatchWebConnection(std::unique_ptr<WebConnection> c) {
  int sock = c->ctx.socket;
  Op op{Mode::kWatch, std::move(c), -1};
  if (!Post(std::move(op))) CloseNow(sock);
}

void CloseWebSocketAfterPeer(int sock) {
  ::shutdown(sock, SHUT_WR);
  if (!Post(Op{Mode::kClose, nullptr, sock})) ::close(sock);
}

uint64_t ArmReadDeadline(int sock, uint64_t atMs) {
  Watcher& w = W();
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(w.lock);
    id = w.nextGuardId++;
    w.guards[id] = {atMs, sock};
  }
  Signal(w);
  return id;
}

void DisarmReadDeadline(uint64_t id) {
  Watcher& w = W();
  std::lock_guard<std::mutex> g(w.lock);
  w.guards.erase(id);
}

bool ProbeWebRequest(WebConnection& c, int waitMs) {
  HTTPRequestBuffer& r = c.ctx.request;
  c.readsLong = false;
  bool closed = false;
  if (r.carryLength < kPeekWindow) {
    // What has arrived is read, not peeked at: it joins the carried-over
    // bytes, where the reader begins, so a request that is here whole costs
    // the reader no wait and no read of its own.
    thread_local std::vector<char> buf(kPeekWindow);
    int flags = MSG_DONTWAIT;
    if (waitMs > 0) {
      // A waiting read ends at the socket's receive time-out: one system
      // call instead of a wait for readiness and a read. The time-out stays
      // with the socket; every other read of it waits for readiness first
      // or does not wait.
      if (c.receiveTimeoutMs != waitMs) {
        timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
        if (::setsockopt(c.ctx.socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) c.receiveTimeoutMs = waitMs;
      }
      if (c.receiveTimeoutMs == waitMs) flags = 0;
    }
    ssize_t got = ::recv(c.ctx.socket, buf.data(), kPeekWindow - r.carryLength, flags);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closed = true;  // the peer closed, or the socket failed: what is here is all
    } else if (got > 0 && !r.AppendReadAhead(buf.data(), static_cast<size_t>(got))) {
      ::shutdown(c.ctx.socket, SHUT_RD);  // the bytes are lost: the reader ends the connection
      return true;
    }
  }
  size_t n = std::min(r.carryLength, kPeekWindow);
  size_t start = 0;
  while (start < n && IsRequestGapByte(static_cast<unsigned char>(r.carryData[start]))) ++start;
  if (start == n) {
    // Line ends between requests only: the reader would drop them anyway.
    if (n == r.carryLength) r.FreeCarry();
    c.cutShort = closed;
    return closed;
  }
  if (!c.firstByteMs) c.firstByteMs = MonotonicMs();
  // Larger than the window: the reader takes it from here.
  if (n >= kPeekWindow) return c.readsLong = true;
  char* text = r.carryData + start;  // NUL-terminated: n is all of the carry
  if (IsHTTPRequestComplete(text, n - start)) return true;
  // Never a request (the reader answers 400): a control byte first, or a
  // NUL before the header block ends.
  if (IsBadRequestStart(static_cast<unsigned char>(text[0])) ||
      (!GetHeaderEndOffset(text) && std::strlen(text) < n - start))
    return true;
  c.cutShort = closed;
  if (closed) return true;
  // Announced over the size limit (refused by the reader at once).
  c.readsLong = GetHeaderEndOffset(text) && !IsChunkedMessage(text) && GetContentLength(text) > RequestSizeLimit(text);
  return c.readsLong;
}

size_t WatchedWebConnections() { return W().held.load(); }

}  // namespace gw
