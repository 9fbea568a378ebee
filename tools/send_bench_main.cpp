// send-bench: the send path end to end, from HTTP request to submit_sm.
//
// Starts the gateway (vantrel from the program folder) on a temporary data
// folder with one SMPP transceiver connection (WindowSize=1000) to a sink
// in this program that answers every submit_sm at once (or, with
// --bind-rate R, at R per second on each bind, as an SMSC that throttles
// its binds does), adds one web
// account, then drives the send API with keep-alive clients on one epoll
// loop:  GET /?User=..&Password=..&PhoneNumber=..&Text=..
// For each client count it prints HTTP requests/s, end-to-end messages/s
// (first request to the last submit_sm seen), p50/p99 latency and the
// gateway's CPU time per message (/proc/<pid>/stat). With strace present
// a short traced sample counts the system calls per request (all threads,
// and the web connection threads alone). Every message must reach the sink
// exactly once; the exit code is 1 otherwise.
//
// Usage: send-bench [--n N] [--clients 1,8,32] [--strace-n N] [--bin DIR]
//                   [--keep] [--settle-ms MS] [--dir DIR] [--accounts N]
//                   [--aged S] [--binds N] [--bind-rate R]
// Loopback only; every loop is bounded by its count and a time limit.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/settings/account_store.h"
#include "platform/quillet/quillet.h"
#include "tools/bench_common.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const char kUser[] = "bench";
const char kPassword[] = "Bench-pw-1";
constexpr int kPhaseLimitSeconds = 600;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }



uint32_t Get32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put32(std::string& s, uint32_t v) {
  s += char(v >> 24);
  s += char(v >> 16);
  s += char(v >> 8);
  s += char(v);
}

// ---- SMPP sink: answers binds, submit_sm and enquire_link at once -------
// (submit_sm at bindRate a second per session when that is set)

struct Sink {
  unsigned port = 0;
  int listenFd = -1;
  std::atomic<bool> quit{false};
  std::atomic<int> binds{0};
  std::mutex lock;
  std::vector<uint8_t> seen;  // per message index: times it arrived
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> unknown{0};
  std::atomic<int64_t> lastNs{0};
  // --aged: while held, binds are refused (the gateway keeps its queue);
  // firstNs is the first submit_sm after the release.
  std::atomic<bool> held{false};
  std::atomic<int64_t> firstNs{0};
  double bindRate = 0;  // submit_sm answered per second per session; 0: at once
  std::thread acceptor;
  std::vector<std::thread> sessions;
  std::vector<int> fds;

  Sink(size_t total, double rate) : seen(total, 0), bindRate(rate) {
    listenFd = bench::ListenLoopback(&port);
    acceptor = std::thread([this] { AcceptLoop(); });
  }
  ~Sink() {
    quit = true;
    acceptor.join();
    {
      std::lock_guard<std::mutex> g(lock);
      for (int fd : fds) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : sessions) t.join();
    close(listenFd);
  }

  void AcceptLoop() {
    while (!quit) {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      int fd = accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> g(lock);
      fds.push_back(fd);
      sessions.emplace_back([this, fd] { Session(fd); });
    }
  }

  // Message index from the text "Bench message <index>".
  void Record(const std::string& text) {
    size_t at = text.rfind(' ');
    long idx = at == std::string::npos ? -1 : strtol(text.c_str() + at + 1, nullptr, 10);
    if (text.compare(0, 14, "Bench message ") != 0 || idx < 0 || size_t(idx) >= seen.size()) {
      ++unknown;
      return;
    }
    {
      std::lock_guard<std::mutex> g(lock);
      if (seen[size_t(idx)] < 255) ++seen[size_t(idx)];
    }
    lastNs = Clock::now().time_since_epoch().count();
    int64_t none = 0;
    firstNs.compare_exchange_strong(none, lastNs.load());
    ++received;
  }

  // Short message of a submit_sm body (or its message_payload).
  static std::string SubmitText(const unsigned char* b, size_t n) {
    size_t i = 0;
    auto skipC = [&] {
      while (i < n && b[i]) ++i;
      ++i;
    };
    skipC();      // service_type
    i += 2;       // source ton, npi
    skipC();      // source_addr
    i += 2;       // dest ton, npi
    skipC();      // destination_addr
    i += 3;       // esm_class, protocol_id, priority_flag
    skipC();      // schedule_delivery_time
    skipC();      // validity_period
    i += 4;       // registered_delivery, replace_if_present, data_coding, sm_default_msg_id
    if (i >= n) return "";
    size_t len = b[i++];
    if (len > 0 && i + len <= n) return std::string(reinterpret_cast<const char*>(b + i), len);
    i += len;
    while (i + 4 <= n) {
      unsigned tag = unsigned(b[i]) << 8 | b[i + 1];
      size_t l = size_t(b[i + 2]) << 8 | b[i + 3];
      if (tag == 0x0424 && i + 4 + l <= n) return std::string(reinterpret_cast<const char*>(b + i + 4), l);
      i += 4 + l;
    }
    return "";
  }

  void Session(int fd) {
    std::string in, out;
    unsigned long long nextId = 1;
    char buf[65536];
    // Paced: each submit_sm takes 1/bindRate of the session's time, and a
    // batch's answers leave when its last one is due.
    Clock::time_point due = Clock::now();
    while (!quit) {
      size_t submits = 0;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      in.append(buf, size_t(r));
      size_t at = 0;
      while (in.size() - at >= 16) {
        auto* h = reinterpret_cast<const unsigned char*>(in.data() + at);
        uint32_t len = Get32(h), cmd = Get32(h + 4), seq = Get32(h + 12);
        if (len < 16 || len > 100000) {
          Drop(fd);
          return;
        }
        if (in.size() - at < len) break;
        std::string body;
        switch (cmd) {
          case 0x00000001:
          case 0x00000002:
          case 0x00000009:  // bind_*: answer with our system id (refused while held)
            body = std::string("sink") + '\0';
            if (held) {
              Put32(out, uint32_t(16 + body.size()));
              Put32(out, cmd | 0x80000000u);
              Put32(out, 0x0000000Du);  // ESME_RBINDFAIL
              Put32(out, seq);
              out += body;
              at += len;
              continue;
            }
            ++binds;
            break;
          case 0x00000004: {  // submit_sm
            Record(SubmitText(h + 16, len - 16));
            ++submits;
            char id[32];
            int n = snprintf(id, sizeof id, "%llX", nextId++);
            body.assign(id, size_t(n) + 1);
            break;
          }
          case 0x00000015:  // enquire_link
          case 0x00000006:  // unbind
            break;
          default:
            if (cmd & 0x80000000u) {  // a response (deliver_sm_resp ...): nothing to answer
              at += len;
              continue;
            }
            cmd = 0x00000000;  // generic_nack below
        }
        uint32_t respId = cmd == 0 ? 0x80000000u : (cmd | 0x80000000u);
        Put32(out, uint32_t(16 + body.size()));
        Put32(out, respId);
        Put32(out, cmd == 0 ? 3u : 0u);
        Put32(out, seq);
        out += body;
        at += len;
      }
      in.erase(0, at);
      if (bindRate > 0 && submits > 0) {
        due = std::max(due, Clock::now()) +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(submits / bindRate));
        // In slices, so that a slow rate still lets the sink stop.
        while (!quit && Clock::now() < due)
          std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
      }
      size_t off = 0;
      while (off < out.size()) {
        ssize_t w = write(fd, out.data() + off, out.size() - off);
        if (w <= 0) break;
        off += size_t(w);
      }
      out.clear();
    }
    Drop(fd);
  }

  // A session's socket closed, and no longer among those Hold shuts.
  void Drop(int fd) {
    {
      std::lock_guard<std::mutex> g(lock);
      fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
    }
    close(fd);
  }

  // Refuses binds and drops the sessions: the gateway queues and retries.
  void Hold() {
    held = true;
    std::lock_guard<std::mutex> g(lock);
    for (int fd : fds) shutdown(fd, SHUT_RDWR);
  }
  void Release() {
    firstNs = 0;
    held = false;
  }

  uint64_t CountSeen(size_t from, size_t to) {
    std::lock_guard<std::mutex> g(lock);
    uint64_t n = 0;
    for (size_t i = from; i < to; ++i) n += seen[i] ? 1 : 0;
    return n;
  }
};

// ---- the gateway process -------------------------------------------------

using bench::ExeDir;
using bench::PortAccepts;
using bench::ProcessCpuSeconds;
using bench::Spawn;
using bench::WriteFile;

std::string Crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> GatewayEnv(const std::string& home, const std::string& bin) {
  return bench::ProgramEnv(home, bin, "bench");
}

bool AddAccount(const std::string& bin, const std::vector<std::string>& env) {
  int p[2];
  if (pipe(p) != 0) return false;
  int devnull = open("/dev/null", O_WRONLY);
  pid_t pid = Spawn({bin + "/vantrel-accounts", "add", kUser, "--password", "-"}, env, p[0], devnull, -1);
  close(p[0]);
  close(devnull);
  std::string line = std::string(kPassword) + "\n";
  ssize_t w = write(p[1], line.data(), line.size());
  close(p[1]);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
  return w > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- keep-alive HTTP clients on one epoll loop ----------------------------

struct Client {
  int fd = -1;
  std::string out;
  size_t outAt = 0;
  std::string in;
  Clock::time_point sentAt;
  bool busy = false;
};

struct PhaseResult {
  size_t requests = 0;
  size_t failures = 0;
  double httpSeconds = 0;
  std::vector<double> latenciesMs;
  std::string firstFailure;
  Clock::time_point start;
};

// Accounts the requests are spread over (--accounts): 1 is kUser alone,
// more are kUser followed by 0 .. N-1, taken in turn.
size_t g_accounts = 1;

std::string AccountName(size_t index) {
  return g_accounts <= 1 ? std::string(kUser) : kUser + std::to_string(index % g_accounts);
}

std::string Request(size_t index) {
  char buf[320];
  snprintf(buf, sizeof buf,
           "GET /?User=%s&Password=%s&PhoneNumber=447%09zu&Text=Bench+message+%zu HTTP/1.1\r\n"
           "Host: 127.0.0.1\r\nUser-Agent: send-bench\r\n\r\n",
           AccountName(index).c_str(), kPassword, index, index);
  return buf;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in && out.good();
}

// The accounts kUser0 .. kUser<N-1>, written into the store of the data
// folder home straight (one vantrel-accounts run each would take minutes).
// The store is filled in a scratch folder in memory (/dev/shm when there
// is one) and copied over: each insert syncs the database, which on a
// busy disk takes minutes for 10,000 accounts.
bool AddManyAccounts(const std::string& home, size_t count) {
  std::string scratch = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : home) + "/send-bench-acc-XXXXXX";
  if (!mkdtemp(scratch.data())) return false;
  mkdir((scratch + "/PRIVATE").c_str(), 0770);
  setenv("VANTREL_HOME", scratch.c_str(), 1);
  SMSUserHandle h = nullptr;
  if (!SMSOpenUserFile(&h, GENERIC_READ | GENERIC_WRITE)) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < count; ++i) {
    SMSAccountRecord rec;
    std::memset(&rec, 0, sizeof rec);
    const std::string name = AccountName(i);
    std::memcpy(rec.userName, name.data(), name.size());
    std::memcpy(rec.password, kPassword, sizeof kPassword - 1);
    ok = gw::WriteSMSAccount(h, rec);
  }
  SMSCloseUserFile(h);
  mkdir((home + "/PRIVATE").c_str(), 0770);
  ok = ok && CopyFile(scratch + "/PRIVATE/SMSUSERS.DB", home + "/PRIVATE/SMSUSERS.DB");
  pid_t rm = Spawn({"rm", "-rf", scratch}, {}, -1, -1, -1);
  if (rm > 0) waitpid(rm, nullptr, 0);
  setenv("VANTREL_HOME", home.c_str(), 1);
  return ok;
}

int ConnectNonBlocking(unsigned port) {
  int fd = bench::ConnectLoopback(port);
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}
// Complete reply at the front of in: its length, or 0 while incomplete.
size_t ReplyLength(const std::string& in) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  size_t len = 0;
  for (size_t p = 0; p < end;) {
    size_t nl = in.find("\r\n", p);
    if (strncasecmp(in.c_str() + p, "Content-Length:", 15) == 0) len = strtoul(in.c_str() + p + 15, nullptr, 10);
    p = nl + 2;
  }
  return in.size() >= end + 4 + len ? end + 4 + len : 0;
}

bool Flush(Client& c) {
  while (c.outAt < c.out.size()) {
    ssize_t w = send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
    if (w < 0 && errno == EAGAIN) return true;
    if (w <= 0) return false;
    c.outAt += size_t(w);
  }
  return true;
}

PhaseResult DrivePhase(unsigned port, int clients, size_t first, size_t count) {
  PhaseResult r;
  int ep = epoll_create1(0);
  std::vector<Client> cs(static_cast<size_t>(clients));
  size_t next = first, end = first + count, done = 0;
  r.latenciesMs.reserve(count);
  r.start = Clock::now();
  auto issue = [&](size_t i) {
    Client& c = cs[i];
    if (next >= end) return;
    c.out = Request(next++);
    c.outAt = 0;
    c.sentAt = Clock::now();
    c.busy = true;
    if (!Flush(c)) {
      ++r.failures;
      c.busy = false;
    }
  };
  for (size_t i = 0; i < cs.size(); ++i) {
    cs[i].fd = ConnectNonBlocking(port);
    if (cs[i].fd < 0) {
      fprintf(stderr, "connect to the web port failed\n");
      exit(1);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, cs[i].fd, &ev);
  }
  r.start = Clock::now();
  for (size_t i = 0; i < cs.size(); ++i) issue(i);
  auto deadline = r.start + std::chrono::seconds(kPhaseLimitSeconds);
  std::vector<epoll_event> evs(cs.size());
  char buf[65536];
  while (done + r.failures < count && Clock::now() < deadline) {
    int n = epoll_wait(ep, evs.data(), int(evs.size()), 1000);
    for (int k = 0; k < n; ++k) {
      size_t i = evs[size_t(k)].data.u64;
      Client& c = cs[i];
      ssize_t got = recv(c.fd, buf, sizeof buf, 0);
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        // The gateway closed the connection: count the lost request and reconnect.
        if (c.busy) ++r.failures;
        if (r.firstFailure.empty()) r.firstFailure = "connection closed by the gateway";
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c = Client{};
        c.fd = ConnectNonBlocking(port);
        if (c.fd < 0) exit(1);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        issue(i);
        continue;
      }
      c.in.append(buf, size_t(got));
      size_t len;
      while ((len = ReplyLength(c.in)) != 0) {
        bool ok = c.in.compare(0, 15, "HTTP/1.1 200 OK") == 0 && c.in.find("MessageID=") != std::string::npos;
        if (!ok) {
          ++r.failures;
          if (r.firstFailure.empty()) r.firstFailure = c.in.substr(0, std::min<size_t>(len, 600));
        } else {
          ++done;
        }
        r.latenciesMs.push_back(Seconds(c.sentAt, Clock::now()) * 1000);
        c.in.erase(0, len);
        c.busy = false;
        issue(i);
      }
    }
  }
  r.httpSeconds = Seconds(r.start, Clock::now());
  r.requests = done;
  for (auto& c : cs) close(c.fd);
  close(ep);
  return r;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
  return v[i];
}

// Waits until the sink saw every message of [from, to); false on time-out.
// The cheap arrival count is watched first, the per-message table after.
bool WaitDelivered(Sink& sink, size_t from, size_t to, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (sink.received.load() >= to && sink.CountSeen(from, to) == to - from) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(sink.received.load() >= to ? 50 : 1));
  }
  return false;
}

// ---- strace sample --------------------------------------------------------

struct SyscallSample {
  bool ran = false;
  size_t requests = 0;
  uint64_t total = 0;
  uint64_t web = 0;
  std::map<std::string, uint64_t> webCalls;
};

bool HaveProgram(const char* name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  std::istringstream in(path);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

SyscallSample TraceSample(pid_t gw, unsigned webPort, Sink& sink, size_t first, size_t count, int clients,
                          const std::string& home, bool keep) {
  SyscallSample s;
  if (!HaveProgram("strace") || count == 0) return s;
  // Beside the data folder, not in it: a file made in the gateway's data
  // folder is a change the gateway sees there, and it would look at every
  // account's folders again during the sample.
  std::string out = home + ".strace.txt";
  int devnull = open("/dev/null", O_WRONLY);
  pid_t st = Spawn({"strace", "-f", "-qq", "-o", out, "-p", std::to_string(gw)},
                   std::vector<std::string>(environ, environ + [] {
                     size_t n = 0;
                     while (environ[n]) ++n;
                     return n;
                   }()),
                   -1, devnull, devnull);
  close(devnull);
  if (st <= 0) return s;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // attach to every thread
  PhaseResult r = DrivePhase(webPort, clients, first, count);
  WaitDelivered(sink, first, first + count, 120);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(st, SIGINT);
  waitpid(st, nullptr, 0);
  std::ifstream f(out);
  if (!keep) ::unlink(out.c_str());  // read through the open stream
  std::string line;
  std::map<long, uint64_t> perTid;
  std::map<long, std::map<std::string, uint64_t>> callsPerTid;
  std::set<long> webTids;
  while (std::getline(f, line)) {
    char* endp = nullptr;
    long tid = strtol(line.c_str(), &endp, 10);
    if (!endp || *endp != ' ') continue;
    std::string rest = line.substr(size_t(endp - line.c_str()) + 1);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (rest.compare(0, 3, "<..") == 0 || rest.compare(0, 3, "+++") == 0 || rest.compare(0, 3, "---") == 0)
      continue;
    std::string name = rest.substr(0, rest.find('('));
    ++perTid[tid];
    ++callsPerTid[tid][name];
    if ((name == "sendto" || name == "write" || name == "writev" || name == "sendmsg") &&
        rest.find("\"HTTP/1.") != std::string::npos)
      webTids.insert(tid);
  }
  s.ran = true;
  s.requests = r.requests;
  for (auto& [tid, n] : perTid) {
    s.total += n;
    if (webTids.count(tid)) {
      s.web += n;
      for (auto& [name, c] : callsPerTid[tid]) s.webCalls[name] += c;
    }
  }
  return s;
}


}  // namespace

const char kUsageText[] =
    "Usage: send-bench [--n N] [--clients 1,8,32] [--strace-n N] [--bin DIR] [--keep] [--settle-ms MS]\n"
    "                  [--dir DIR] [--accounts N] [--warm] [--aged S] [--binds N] [--bind-rate R]\n"
    "Benchmark of the send path: starts vantrel on a temporary data folder with one\n"
    "SMPP connection to a sink in this program, sends N messages per client count\n"
    "through the send API and prints requests/s, messages/s, latency and CPU per\n"
    "message. The data folder is made in DIR (default $TMPDIR, else /tmp); the\n"
    "file system under it decides much of the cost of a queued file. --accounts N\n"
    "spreads the requests over N accounts, taken in turn. --warm first sends one\n"
    "request per account and waits for them (not timed): the accounts' folders and\n"
    "files then exist, as on a gateway that has served them before; without it the\n"
    "first request of each account, which makes them, is in the run. --aged S keeps the SMSC\n"
    "away until each run's requests are all queued and S seconds more have passed,\n"
    "then prints the rate the backlog drains at (--aged 0: a fresh backlog). An aged\n"
    "backlog is written out to the disk (syncfs) before the SMSC starts, as the\n"
    "kernel's writeback would have done with files that old.\n"
    "--binds N gives the connection N binds to the sink (TransmitterCount).\n"
    "--bind-rate R has the sink answer R submit_sm a second on each bind, as an SMSC\n"
    "that throttles its binds: one bind is then the limit, and N binds can show how\n"
    "well they share the queue.\n"
    "--keep leaves the data folder, and the system call trace beside it, in place.\n"
    "Exit status 1 when a message did not arrive exactly once.\n"
    "Operator's guide: docs/guide.md (the send API).\n";

int main(int argc, char** argv) {
  size_t n = 20000, straceN = 2000;
  bool warmUp = false;
  std::vector<int> clientCounts = {1, 8, 32};
  std::string bin = ExeDir();
  bool keep = false;
  int settleMs = 2000;
  std::string dir;
  int aged = -1;  // seconds the backlog ages before the SMSC takes binds; -1: no holding
  unsigned binds = 1;
  double bindRate = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--n" && i + 1 < argc) n = strtoul(argv[++i], nullptr, 10);
    else if (a == "--clients" && i + 1 < argc) clientCounts = bench::ParseNumberList(argv[++i]);
    else if (a == "--strace-n" && i + 1 < argc) straceN = strtoul(argv[++i], nullptr, 10);
    else if (a == "--bin" && i + 1 < argc) bin = argv[++i];
    else if (a == "--settle-ms" && i + 1 < argc) settleMs = atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--accounts" && i + 1 < argc) g_accounts = strtoul(argv[++i], nullptr, 10);
    else if (a == "--aged" && i + 1 < argc) aged = atoi(argv[++i]);
    else if (a == "--warm") warmUp = true;
    else if (a == "--binds" && i + 1 < argc) binds = unsigned(strtoul(argv[++i], nullptr, 10));
    else if (a == "--bind-rate" && i + 1 < argc) bindRate = strtod(argv[++i], nullptr);
    else if (a == "--keep") keep = true;
    else if (a == "--help" || a == "-h") {
      fputs(kUsageText, stdout);
      return 0;
    } else {
      fputs(kUsageText, stderr);
      return 2;
    }
  }
  if (n == 0 || clientCounts.empty() || binds == 0 || !(bindRate >= 0)) return 2;
  signal(SIGPIPE, SIG_IGN);

  const size_t warm = warmUp ? g_accounts : 0;
  size_t total = warm + n * clientCounts.size() + straceN;
  Sink sink(total, bindRate);
  if (aged >= 0) sink.Hold();
  if (dir.empty()) dir = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  std::string tmpl = dir + "/send-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    fprintf(stderr, "cannot make a data folder in %s\n", dir.c_str());
    return 1;
  }
  std::string home = tmpl;
  unsigned webPort = bench::FreePort();
  std::string conn = "SMPP - 127.0.0.1:" + std::to_string(sink.port);
  std::string ini = "[KORVEL]\nWebPort=" + std::to_string(webPort) + "\nWebAuth=Yes\nModem1=" + conn +
                    "\nInitRetryDelayMax=1\n[" + conn +
                    "]\nUserName=vantrel\nPassword=secret\nSenderAddress=1234\nReceiveSingleConnection=Yes\n"
                    "WindowSize=1000\nKeepAlive=0\n" +
                    (binds > 1 ? "TransmitterCount=" + std::to_string(binds) + "\n" : std::string());
  if (!WriteFile(home + "/KORVEL.INI", Crlf(ini))) return 1;
  std::vector<std::string> env = GatewayEnv(home, bin);
  if (g_accounts > 1 ? !AddManyAccounts(home, g_accounts) : !AddAccount(bin, env)) {
    fprintf(stderr, "adding the accounts failed (bin %s)\n", bin.c_str());
    return 1;
  }
  int errFd = open((home + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int devnull = open("/dev/null", O_RDWR);
  // The umask the service unit gives the gateway (deploy/systemd, UMask=).
  const mode_t oldMask = umask(0007);
  pid_t gw = Spawn({bin + "/vantrel"}, env, devnull, devnull, errFd);
  umask(oldMask);
  close(errFd);
  close(devnull);
  if (gw <= 0) {
    fprintf(stderr, "cannot start %s/vantrel\n", bin.c_str());
    return 1;
  }
  auto until = Clock::now() + std::chrono::seconds(60);
  auto ready = [&] { return (aged >= 0 || sink.binds >= int(binds)) && PortAccepts(webPort); };
  while (Clock::now() < until && !ready()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready()) {
    fprintf(stderr, "gateway did not bind or listen within 60 s (data folder %s)\n", home.c_str());
    kill(gw, SIGTERM);
    waitpid(gw, nullptr, 0);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));

  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::string paced = bindRate > 0 ? " at " + std::to_string(std::llround(bindRate)) + "/s each" : std::string();
  printf("send-bench: gateway pid %d, %ld cores, load %.2f %.2f %.2f, N=%zu per run, %u bind%s%s, data folder on %s\n",
         int(gw), cores, load[0], load[1], load[2], n, binds, binds == 1 ? "" : "s", paced.c_str(),
         bench::FileSystemName(home).c_str());
  printf("%8s %10s %10s %9s %9s %12s %8s\n", "clients", "http req/s", "e2e msg/s", "p50 ms", "p99 ms",
         "cpu ms/msg", "failed");
  int rc = 0;
  size_t first = 0;
  if (warm) {
    // One request per account, delivered before anything is timed.
    if (aged >= 0) sink.Release();
    PhaseResult r = DrivePhase(webPort, 32, 0, warm);
    bool all = WaitDelivered(sink, 0, warm, 120);
    if (aged >= 0) sink.Hold();
    printf("warm-up: %zu requests, one per account, %zu failed%s\n", warm, r.failures, all ? "" : ", not all delivered");
    if (!all) rc = 1;
    first = warm;
  }
  for (int clients : clientCounts) {
    double cpu0 = ProcessCpuSeconds(gw);
    if (aged >= 0) sink.Hold();
    PhaseResult r = DrivePhase(webPort, clients, first, n);
    if (aged > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(aged));
      // What the kernel's writeback does to files this old on a machine
      // with the usual 30 s expiry, done now whatever the expiry here: the
      // backlog's files have their disk blocks before it drains.
      int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        syncfs(fd);
        close(fd);
      }
    }
    if (aged >= 0) sink.Release();
    bool all = WaitDelivered(sink, first, first + n, aged >= 0 ? 600 : 120);
    auto last = Clock::time_point(Clock::duration(sink.lastNs.load()));
    double cpu1 = ProcessCpuSeconds(gw);
    double e2e = Seconds(r.start, last);
    printf("%8d %10.0f %10.0f %9.3f %9.3f %12.4f %8zu\n", clients, double(r.requests) / r.httpSeconds,
           all ? double(n) / e2e : 0.0, Percentile(r.latenciesMs, 0.5), Percentile(r.latenciesMs, 0.99),
           (cpu1 - cpu0) * 1000 / double(n), r.failures);
    if (aged >= 0 && all) {
      // The drain alone: from the first submit_sm after the release to the last.
      double drain = Seconds(Clock::time_point(Clock::duration(sink.firstNs.load())), last);
      printf("aged %d s: %zu queued messages drained in %.2f s, %.0f msg/s\n", aged, n, drain,
             drain > 0 ? double(n) / drain : 0.0);
    }
    fflush(stdout);
    if (!r.firstFailure.empty()) fprintf(stderr, "first failure: %s\n", r.firstFailure.c_str());
    if (!all) {
      fprintf(stderr, "only %llu of %zu messages reached the sink\n",
              static_cast<unsigned long long>(sink.CountSeen(first, first + n)), n);
      rc = 1;
    }
    first += n;
  }
  SyscallSample s = TraceSample(gw, webPort, sink, first, straceN, 8, home, keep);
  if (s.ran && s.requests) {
    printf("system calls per request (strace, %zu requests, 8 clients): %.1f all threads, %.1f web threads\n",
           s.requests, double(s.total) / double(s.requests), double(s.web) / double(s.requests));
    std::vector<std::pair<uint64_t, std::string>> top;
    for (auto& [name, c] : s.webCalls) top.push_back({c, name});
    std::sort(top.rbegin(), top.rend());
    printf("  web threads:");
    for (size_t i = 0; i < top.size() && i < 12; ++i)
      printf(" %s %.1f", top[i].second.c_str(), double(top[i].first) / double(s.requests));
    printf("\n");
  } else if (straceN) {
    printf("system calls per request: strace not available\n");
  }
  first += straceN;

  // Exactly once: nothing missing, nothing twice, nothing unknown.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t missing = 0, twice = 0;
  {
    std::lock_guard<std::mutex> g(sink.lock);
    for (size_t i = 0; i < first; ++i) {
      if (sink.seen[i] == 0) ++missing;
      if (sink.seen[i] > 1) ++twice;
    }
  }
  printf("delivery check: %zu messages, %zu missing, %zu more than once, %llu unknown\n", first, missing, twice,
         static_cast<unsigned long long>(sink.unknown.load()));
  if (missing || twice || sink.unknown) rc = 1;

  kill(gw, SIGTERM);
  int status = 0;
  waitpid(gw, &status, 0);
  if (keep) {
    if (s.ran)
      printf("data folder kept: %s (system call trace beside it: %s.strace.txt)\n", home.c_str(), home.c_str());
    else
      printf("data folder kept: %s\n", home.c_str());
  } else {
    std::vector<std::string> rm = {"rm", "-rf", home};
    pid_t p = Spawn(rm, env, -1, -1, -1);
    if (p > 0) waitpid(p, nullptr, 0);
  }
  return rc;
}
