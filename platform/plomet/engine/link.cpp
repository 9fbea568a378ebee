// link: connection core shared by client and server (see link.h).
#include "platform/plomet/engine/link.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace plomet {
namespace {

std::mutex gRegistryMu;
std::unordered_map<int, LinkPtr> gLinks;
// Counts the changes of gLinks (made under gRegistryMu): a thread's last
// look-up stands while it is unchanged.
std::atomic<uint64_t> gRegistryChanges{0};

// A thread's last look-up. Every call of a gateway thread names its own
// link, so the registry's lock is taken only when the links changed.
struct LastFound {
  int fd = -1;
  uint64_t changes = 0;
  LinkPtr link;
};
thread_local LastFound tLastFound;

// A peer that sets give-up or cancel gets one second for an answer that is
// already on its way before the entry is closed.
constexpr auto kGiveUpGrace = std::chrono::milliseconds(1000);
constexpr auto kOpenSeenFreshness = std::chrono::milliseconds(5);
constexpr auto kAnswerHoldLimit = std::chrono::milliseconds(1);

void PutU32(void* entry, size_t offset, uint32_t v) {
  memcpy(static_cast<char*>(entry) + offset, &v, 4);
}

uint32_t GetU32(const void* entry, size_t offset) {
  uint32_t v;
  memcpy(&v, static_cast<const char*>(entry) + offset, 4);
  return v;
}

// The done flag, stored with release ordering so that a caller that reads
// it with acquire ordering sees every result field written before it.
void PublishDone(void* entry, size_t offset) {
  char* at = static_cast<char*>(entry) + offset;
  if (reinterpret_cast<uintptr_t>(at) % alignof(uint32_t) == 0) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(at), 1u, __ATOMIC_RELEASE);
  } else {
    std::atomic_thread_fence(std::memory_order_release);
    PutU32(entry, offset, 1);
  }
}

// The interface event of a completed entry is raised once for all the
// entries one serving of the link completes (RaiseSignals), not per entry.
void NoteSignal(Link& link, const std::string& instance) {
  for (const std::string& held : link.signals)
    if (held == instance) return;
  link.signals.push_back(instance);
}

void CompleteEntry(Link& link, uint32_t seq, Pending& p, uint32_t status, const std::string& messageId) {
  if (p.kind == EntryKind::Client) {
    PutU32(p.entry, PLOMET_CENTRY_STATUS, status);
    if (status == 0 && !messageId.empty()) {
      char* id = static_cast<char*>(p.entry) + PLOMET_CENTRY_MSGID;
      size_t n = std::min(messageId.size(), size_t(PLOMET_MESSAGE_ID_SIZE - 1));
      memcpy(id, messageId.data(), n);
      id[n] = '\0';
      PutU32(p.entry, PLOMET_CENTRY_MSGID_FLAG, 1);
    }
    if (auto hook = Config().clientComplete.load()) hook(p.entry, status);
    PublishDone(p.entry, PLOMET_CENTRY_DONE);
  } else {
    PutU32(p.entry, PLOMET_SENTRY_STATUS, status);
    PublishDone(p.entry, PLOMET_SENTRY_DONE);
  }
  Trace("entry of seq=%u completed, status 0x%08X", seq, status);
  NoteSignal(link, p.eventInstance);
}

// Delivers an answer (or a failure) to whoever waits for seq.
void Finish(Link& link, uint32_t seq, uint32_t status, Pdu* answer) {
  auto it = link.pending.find(seq);
  if (it == link.pending.end()) return;
  Pending& p = it->second;
  if (p.kind == EntryKind::None) {
    p.answered = true;
    p.answer = std::make_unique<Pdu>();
    if (answer) *p.answer = std::move(*answer);
    p.answer->status = status;
    return;
  }
  std::string id = answer ? answer->str[F_MESSAGE_ID] : std::string();
  Pending done = std::move(p);
  link.pending.erase(it);
  CompleteEntry(link, seq, done, status, id);
}

// Reads what the socket has, waiting up to waitMs. >0 bytes read, 0 none,
// <0 the link is closed or broken.
int ReadInput(Link& link, int waitMs) {
  auto tlsRecv = Config().tlsRecv.load();
  bool tls = link.tls && tlsRecv;
  auto tlsPending = Config().tlsPending.load();
  bool ready = tls && tlsPending && tlsPending(link.tls) > 0;
  // A plain socket that is not waited on is read at once: the read without
  // waiting tells the same as a look first (data, nothing yet, closed).
  if (!tls && waitMs <= 0) ready = true;
  if (!ready) {
    pollfd pfd{link.fd, POLLIN, 0};
    int rc = poll(&pfd, 1, waitMs < 0 ? 0 : waitMs);
    if (rc < 0) return errno == EINTR ? 0 : -1;
    if (rc == 0) {
      // Nothing waiting and no hang-up reported: the peer has not closed.
      if (!tls) link.openSeen = Clock::now();
      return 0;
    }
    if (!(pfd.revents & POLLIN) && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
  }
  // Read into a buffer of the link's own, kept between reads, so that a
  // read that finds nothing costs no clearing of a fresh one.
  if (!link.chunk) link.chunk.reset(new char[kReadChunk]);
  ssize_t n = tls ? tlsRecv(link.tls, link.chunk.get(), int(kReadChunk))
                  : recv(link.fd, link.chunk.get(), kReadChunk, MSG_DONTWAIT);
  int err = errno;
  if (n > 0) {
    link.rx.append(link.chunk.get(), size_t(n));
    if (!tls) link.openSeen = Clock::now();
    return int(n);
  }
  if (n == 0) return -1;
  if (!tls && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
    // Nothing waiting and no hang-up reported: the peer has not closed.
    link.openSeen = Clock::now();
    return 0;
  }
  return -1;
}

bool WriteAll(Link& link, const std::string& data) {
  auto tlsSend = Config().tlsSend.load();
  const char* p = data.data();
  size_t left = data.size();
  if (link.tls && tlsSend) {
    while (left > 0) {
      int n = tlsSend(link.tls, p, int(left));
      if (n <= 0) return false;
      p += n;
      left -= size_t(n);
    }
    return true;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(ResponseTimeoutMs(link));
  while (left > 0) {
    ssize_t n = send(link.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      left -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto now = Clock::now();
      if (now >= deadline) return false;
      pollfd pfd{link.fd, POLLOUT, 0};
      int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      if (poll(&pfd, 1, ms + 1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

uint32_t Be32At(const std::string& s, size_t pos) {
  return (uint32_t(uint8_t(s[pos])) << 24) | (uint32_t(uint8_t(s[pos + 1])) << 16) |
         (uint32_t(uint8_t(s[pos + 2])) << 8) | uint8_t(s[pos + 3]);
}

void Dispatch(Link& link, const std::string& frame) {
  Pdu pdu;
  uint32_t st = Decode(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), pdu);
  Trace("%s IN %s seq=%u status=0x%08X decode=0x%X len=%zu", link.server ? "server" : "client",
        CommandName(pdu.commandId).c_str(), pdu.seq, pdu.status, st, frame.size());
  if (link.server && link.bound) {
    if (auto act = Config().activity.load()) act(link.fd, 0);
  }
  if (pdu.commandId & kRespBit) {
    auto it = link.pending.find(pdu.seq);
    if (it == link.pending.end()) return;  // late or unknown answer: nothing waits for it
    uint32_t status;
    if (pdu.commandId == CMD_GENERIC_NACK)
      status = pdu.status ? pdu.status : PLOMET_ERR_PROTOCOL;
    else if (pdu.commandId != (it->second.commandId | kRespBit))
      status = PLOMET_ERR_PROTOCOL;
    else if (st != ESME_ROK)
      status = pdu.status ? pdu.status : PLOMET_ERR_PROTOCOL;
    else
      status = pdu.status;
    Finish(link, pdu.seq, status, &pdu);
    return;
  }
  if (st == ESME_RINVCMDID) {
    Pdu nack;
    nack.commandId = CMD_GENERIC_NACK;
    nack.status = ESME_RINVCMDID;
    nack.seq = pdu.seq;
    SendPdu(link, nack);
    return;
  }
  // Answers held for the end of the read wait for the next request only
  // while requests are handled quickly, so that one slow to handle (a
  // callback that waits) keeps those before it waiting at most once.
  auto start = Clock::now();
  if (link.txAnswers && (link.slowRequests || start - link.answerHeldSince > kAnswerHoldLimit)) FlushHeld(link);
  if (link.server)
    ServerHandleRequest(link, pdu, st);
  else
    ClientHandleRequest(link, pdu, st);
  link.slowRequests = Clock::now() - start > kAnswerHoldLimit;
}

// Takes one whole PDU off the input and handles it; false when none is
// complete (or the framing is lost, which ends the link).
bool ProcessOne(Link& link) {
  size_t avail = link.rx.size() - link.rxPos;
  if (avail < 4) return false;
  uint32_t len = Be32At(link.rx, link.rxPos);
  if (len < 16 || len > kMaxPduLength) {
    Trace("bad command_length %u: closing the link", len);
    Pdu nack;
    nack.commandId = CMD_GENERIC_NACK;
    nack.status = ESME_RINVCMDLEN;
    nack.seq = avail >= 16 ? Be32At(link.rx, link.rxPos + 12) : 0;
    SendPdu(link, nack);
    MarkDown(link, PLOMET_ERR_LINK);
    return false;
  }
  if (avail < len) return false;
  std::string frame = link.rx.substr(link.rxPos, len);
  link.rxPos += len;
  if (link.rxPos == link.rx.size()) {
    link.rx.clear();
    link.rxPos = 0;
  } else if (link.rxPos > 65536) {
    link.rx.erase(0, link.rxPos);
    link.rxPos = 0;
  }
  Dispatch(link, frame);
  return true;
}

}  // namespace

EngineConfig& Config() {
  static EngineConfig config;
  return config;
}

void Trace(const char* fmt, ...) {
  if (!Config().debug.load(std::memory_order_relaxed)) return;
  SMPPLogProc log = Config().log.load();
  if (!log) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  log(buf);
}

LinkPtr OpenLink(int fd, void* tls, bool server) {
  auto link = std::make_shared<Link>();
  link->fd = fd;
  link->tls = tls;
  link->server = server;
  LinkPtr old;
  {
    std::lock_guard<std::mutex> g(gRegistryMu);
    auto it = gLinks.find(fd);
    if (it != gLinks.end()) old = it->second;
    gLinks[fd] = link;
    gRegistryChanges.fetch_add(1, std::memory_order_release);
  }
  if (old) {
    std::lock_guard<std::recursive_mutex> g(old->mu);
    MarkDown(*old, PLOMET_ERR_LINK);
  }
  return link;
}

LinkPtr FindLink(int fd) {
  LastFound& last = tLastFound;
  if (last.link && last.fd == fd && last.changes == gRegistryChanges.load(std::memory_order_acquire))
    return last.link;
  std::lock_guard<std::mutex> g(gRegistryMu);
  auto it = gLinks.find(fd);
  LinkPtr found = it == gLinks.end() ? nullptr : it->second;
  last.fd = fd;
  last.changes = gRegistryChanges.load(std::memory_order_relaxed);
  last.link = found;
  return found;
}

void ForgetLink(const LinkPtr& link) {
  std::lock_guard<std::mutex> g(gRegistryMu);
  auto it = gLinks.find(link->fd);
  if (it != gLinks.end() && it->second == link) {
    gLinks.erase(it);
    gRegistryChanges.fetch_add(1, std::memory_order_release);
  }
  // This thread's own last look-up lets go of a forgotten link at once.
  if (tLastFound.link == link) tLastFound = LastFound{};
}

int ResponseTimeoutMs(const Link& link) {
  return link.responseTimeoutMs > 0 ? link.responseTimeoutMs : Config().responseTimeoutMs.load();
}

uint32_t NextSeq(Link& link) {
  do {
    link.lastSeq = link.lastSeq >= 0x7FFFFFFF ? 1 : link.lastSeq + 1;
  } while (link.pending.count(link.lastSeq));
  return link.lastSeq;
}

namespace {

// Puts a PDU behind those held for the next write.
void HoldPdu(Link& link, const Pdu& pdu) {
  std::string bytes = Encode(pdu);
  Trace("%s OUT %s seq=%u status=0x%08X len=%zu", link.server ? "server" : "client",
        CommandName(pdu.commandId).c_str(), pdu.seq, pdu.status, bytes.size());
  link.tx += bytes;
  ++link.txHeld;
}

}  // namespace

bool FlushHeld(Link& link) {
  if (link.tx.empty()) return !link.down;
  bool written = !link.down && WriteAll(link, link.tx);
  link.tx.clear();
  link.txHeld = 0;
  link.txAnswers = 0;
  if (written) return true;
  MarkDown(link, PLOMET_ERR_LINK);
  return false;
}

bool SendPdu(Link& link, const Pdu& pdu) {
  if (link.down) return false;
  HoldPdu(link, pdu);  // behind any held submits, in the order they were made
  if (link.holdAnswers && (pdu.commandId & kRespBit)) {
    if (link.txAnswers++ == 0) link.answerHeldSince = Clock::now();
    if (link.tx.size() < kHeldBytesMax) return true;
  }
  return FlushHeld(link);
}

void SendAnswer(Link& link, const Pdu& request, uint32_t status) {
  Pdu resp;
  resp.commandId = request.commandId | kRespBit;
  resp.status = status;
  resp.seq = request.seq;
  SendPdu(link, resp);
}

void MarkDown(Link& link, uint32_t status) {
  bool wasDown = link.down;
  link.down = true;
  link.bound = false;
  // A closed link may stay registered until its socket number is reused:
  // it keeps no buffers.
  std::string().swap(link.rx);
  // Answers held for the end of a read still leave, as far as they can,
  // when nothing else is held (a write that failed has taken them off
  // first); held submits fail below with the rest.
  if (!wasDown && link.txAnswers && link.txAnswers == link.txHeld) WriteAll(link, link.tx);
  std::string().swap(link.tx);
  link.txHeld = 0;
  link.txAnswers = 0;
  link.chunk.reset();
  link.rxPos = 0;
  std::vector<uint32_t> seqs;
  for (auto& kv : link.pending) seqs.push_back(kv.first);
  for (uint32_t seq : seqs) Finish(link, seq, status, nullptr);
  RaiseSignals(link);
  if (link.server && !wasDown) {
    link.stop = true;
    if (auto act = Config().activity.load()) act(link.fd, 1);
  }
}

bool SendRequest(Link& link, Pdu& pdu, EntryKind kind, void* entry,
                 const std::string& eventInstance, int timeoutMs) {
  if (link.down) return false;
  pdu.seq = NextSeq(link);
  if (kind == EntryKind::Client) {
    // Asynchronous submits go out in batches (one write for several); any
    // other write, and every serving of the link, sends them first.
    HoldPdu(link, pdu);
    if ((link.txHeld >= kHeldSubmitsMax || link.tx.size() >= kHeldBytesMax) && !FlushHeld(link)) return false;
  } else if (!SendPdu(link, pdu)) {
    return false;
  }
  // Registered after the write (or the hold): an entry whose submission
  // could not be sent stays the caller's; a held one that a later write
  // fails to send fails with the link. The answer cannot be read before
  // this point, since reading happens under the same lock.
  Pending p;
  p.commandId = pdu.commandId;
  p.kind = kind;
  p.entry = entry;
  p.eventInstance = eventInstance;
  p.deadline = Clock::now() +
               std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : ResponseTimeoutMs(link));
  link.pending[pdu.seq] = std::move(p);
  return true;
}

uint32_t Transact(Link& link, Pdu& request, int timeoutMs, Pdu* answer) {
  if (timeoutMs <= 0) timeoutMs = ResponseTimeoutMs(link);
  if (!SendRequest(link, request, EntryKind::None, nullptr, std::string(), timeoutMs))
    return PLOMET_ERR_LINK;
  uint32_t seq = request.seq;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto it = link.pending.find(seq);
    if (it == link.pending.end()) return PLOMET_ERR_LINK;
    if (it->second.answered) {
      uint32_t status = it->second.answer->status;
      if (answer) *answer = std::move(*it->second.answer);
      link.pending.erase(it);
      return status;
    }
    auto now = Clock::now();
    if (link.down || now >= deadline) {
      link.pending.erase(it);
      return link.down ? PLOMET_ERR_LINK : PLOMET_ERR_TIMEOUT;
    }
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    Pump(link, std::min(ms + 1, 100));
  }
}

void Pump(Link& link, int waitMs) {
  if (link.down || !FlushHeld(link)) return;
  // The answers to what is handled here leave together at the end, in one
  // write instead of one each.
  const bool outer = !link.holdAnswers;
  link.holdAnswers = true;
  bool any = false;
  while (!link.down && ProcessOne(link)) any = true;
  if (!any && !link.down) {
    int rc = ReadInput(link, waitMs);
    if (rc < 0) {
      Trace("%s link on socket %d closed by the peer", link.server ? "server" : "client", link.fd);
      MarkDown(link, PLOMET_ERR_LINK);
    } else if (rc > 0) {
      while (!link.down && ProcessOne(link)) {
      }
    }
  }
  if (outer) {
    link.holdAnswers = false;
    if (link.txAnswers) FlushHeld(link);
  }
  CheckTimers(link, false);
}

void CheckTimers(Link& link, bool force) {
  // The end of every serving of the link: what it completed is told now.
  RaiseSignals(link);
  auto now = Clock::now();
  if (!force && now < link.nextTimerCheck) return;
  link.nextTimerCheck = now + std::chrono::milliseconds(20);
  std::vector<std::pair<uint32_t, uint32_t>> due;
  for (auto& kv : link.pending) {
    Pending& p = kv.second;
    if (p.kind == EntryKind::None) continue;
    size_t flagAt = p.kind == EntryKind::Client ? PLOMET_CENTRY_GIVEUP : PLOMET_SENTRY_CANCEL;
    if (GetU32(p.entry, flagAt) != 0) {
      if (p.giveUpSeen == Clock::time_point{}) {
        p.giveUpSeen = now;
      } else if (now - p.giveUpSeen >= kGiveUpGrace) {
        due.emplace_back(kv.first, PLOMET_ERR_GIVEN_UP);
        continue;
      }
    }
    if (now >= p.deadline) due.emplace_back(kv.first, PLOMET_ERR_TIMEOUT);
  }
  for (auto& d : due) Finish(link, d.first, d.second, nullptr);
  RaiseSignals(link);
}

void RaiseSignals(Link& link) {
  if (link.signals.empty()) return;
  if (auto ev = Config().interfaceEvent.load())
    for (const std::string& instance : link.signals) ev("SmppSubmitAsync", instance.c_str());
  link.signals.clear();
}

bool SocketOpen(Link& link) {
  if (link.down) return false;
  if (link.tls && Config().tlsRecv.load()) return true;
  // A read a moment ago saw it open; a close since then shows at the next
  // read or write, so the look costs a system call per message for nothing.
  if (Clock::now() - link.openSeen < kOpenSeenFreshness) return true;
  char c;
  ssize_t n = recv(link.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n == 0) return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace plomet
