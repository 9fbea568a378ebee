// web-mutator: hammers a running gateway's web port with mutated HTTP
// requests for a given time and counts them, to find crashes, hangs and
// connections the server keeps after its client has gone.
//
// Fuzz mode (default): each client thread takes a seed request (built-in
// ones for the send API, the menu, PAP, /PROVISION, /PHP/, /ADMIN, chunked
// and pipelined forms, plus the files of --corpus), mutates it (bytes
// flipped, control bytes and NULs put in, ranges dropped, doubled or
// spliced from another seed, cut short, lengths made huge), sends it on a
// fresh connection, in one write or in pieces, and then closes at once,
// or stops sending (shutdown) and reads the reply, or just reads it (the
// read ends with a whole reply, the server's close, or --wait-ms). Every 500 requests a
// plain request checks that the server still answers. Prints a line every
// 10 s and a summary: requests, replies by status class, no reply within
// the wait (and how many of those after the client had shut down its
// sending side: requests the server should have ended), connects refused,
// failed liveness checks. --dump keeps the first 100 requests the server
// kept after the client's shutdown, one file each.
//
// Cut-short mode (--cut-short N): N connections that each send part of a
// request and close; then, after --settle seconds (default 5), the number
// of the server's sockets on the port that are still open (established or
// waiting to close; TIME-WAIT is not a socket the server holds) from
// /proc/net/tcp.
//
// Usage: web-mutator --port P [--seconds S] [--clients C] [--seed N]
//                    [--wait-ms MS] [--corpus DIR] [--dump DIR]
//        web-mutator --port P --cut-short N [--settle S]
// Exit code 1 when a liveness check failed or connects were refused at the
// end (the server is gone). Loopback (127.0.0.1) only.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  int seconds = 60;
  int clients = 8;
  unsigned seed = 1;
  int waitMs = 2000;
  std::string corpus;
  std::string dump;  // folder for the requests the server kept after the client's shutdown
  int cutShort = 0;
  int settle = 5;
};

struct Counts {
  std::atomic<long> requests{0}, replies{0}, status2{0}, status4{0}, status5{0}, other{0};
  // noReply: nothing within the wait; noEnd: of those, after the client
  // had shut down its sending side (the server kept a request that can
  // never be whole).
  std::atomic<long> noReply{0}, noEnd{0}, cutByUs{0}, refused{0}, liveFailed{0};
};

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// True when got holds a whole reply: its header block and the body its
// Content-Length announces (a reply without one ends with the connection).
bool WholeReply(const std::string& got, size_t total) {
  size_t head = got.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  std::string lower = got.substr(0, head);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  size_t cl = lower.find("\ncontent-length:");
  if (cl == std::string::npos) return false;
  return total >= head + 4 + std::strtoul(lower.c_str() + cl + 16, nullptr, 10);
}

// Reads until the server closes, a whole reply is in or waitMs pass; the
// bytes read (at most a few KB are kept: the status line is what counts).
std::string ReadReply(int fd, int waitMs, bool* closed) {
  std::string got;
  size_t total = 0;
  *closed = false;
  auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (WholeReply(got, total)) return got;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return got;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *closed = true;
      return got;
    }
    total += static_cast<size_t>(n);
    if (got.size() < 4096) got.append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> BuiltInSeeds() {
  const std::string pap =
      "--xyz\r\nContent-Type: application/xml\r\n\r\n<?xml version=\"1.0\"?><pap><push-message push-id=\"p1\">"
      "<address address-value=\"WAPPUSH=+4790000001/TYPE=PLMN@ppg\"/></push-message></pap>\r\n--xyz\r\n"
      "Content-Type: text/vnd.wap.si\r\n\r\n<si><indication href=\"http://example.invalid/\">Hi</indication></si>"
      "\r\n--xyz--\r\n";
  const std::string form = "PhoneNumber=4790000001&Text=hello+there&User=u&Password=p";
  return {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /?PhoneNumber=4790000001&Text=hi&User=u&Password=p HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(form.size()) + "\r\n\r\n" + form,
      "POST /PAP HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/related; boundary=xyz\r\nContent-Length: " +
          std::to_string(pap.size()) + "\r\n\r\n" + pap,
      "GET /PROVISION?Type=SMS&AdminAction=CreditCheck&Name=a%00b HTTP/1.0\r\n\r\n",
      "GET /PHP/info.php?x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /ADMIN HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YTpi\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nPhone\r\n3;x=y\r\n=47\r\n0\r\nT: v\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\nGET /DLists HTTP/1.1\r\n\r\nGET /AddrBook HTTP/1.0\r\n\r\n",
      "GET /INBOX HTTP/1.0\r\nCookie: s=1\r\nUser-Agent: Mozilla/5.0\r\n\r\n",
  };
}

void AddCorpus(const std::string& dir, std::vector<std::string>& seeds) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!ss.str().empty()) seeds.push_back(ss.str().substr(0, 65536));
  }
  closedir(d);
}

std::string Mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937& rng) {
  auto pick = [&rng](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  int steps = 1 + static_cast<int>(pick(4));
  for (int k = 0; k < steps; ++k) {
    size_t at = pick(s.size() + 1);
    switch (pick(9)) {
      case 0:  // a byte changed
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // a control byte or a NUL put in, also first
        s.insert(k == 0 && pick(4) == 0 ? 0 : at, 1, static_cast<char>(pick(2) ? pick(32) : 0x7F));
        break;
      case 2:  // a range dropped
        if (!s.empty()) s.erase(at < s.size() ? at : 0, pick(64) + 1);
        break;
      case 3:  // a range doubled
        if (at < s.size()) s.insert(at, s.substr(at, pick(64) + 1));
        break;
      case 4: {  // spliced with another seed
        const std::string& o = seeds[pick(seeds.size())];
        s = s.substr(0, at) + o.substr(pick(o.size() + 1));
        break;
      }
      case 5:  // cut short
        s.resize(pick(s.size() + 1));
        break;
      case 6: {  // a number made huge
        size_t d = s.find_first_of("0123456789", at);
        if (d != std::string::npos) s.insert(d, std::to_string(rng()) + "999999999");
        break;
      }
      case 7:  // many headers or a long value
        s.insert(at, std::string(pick(2) ? pick(70000) : 16, pick(2) ? 'A' : '\n'));
        break;
      default:  // percent escapes
        s.insert(at, pick(2) ? "%00" : "%0D%0A");
        break;
    }
  }
  return s;
}

// One mutated request on a fresh connection.
void OneRequest(const Options& o, const std::string& req, std::mt19937& rng, Counts& c) {
  int fd = Connect(o.port);
  if (fd < 0) {
    ++c.refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  ++c.requests;
  bool ok = true;
  if (rng() % 4 == 0 && req.size() > 1) {
    size_t cut = rng() % req.size();
    ok = SendAll(fd, req.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    ok = ok && SendAll(fd, req.substr(cut));
  } else {
    ok = SendAll(fd, req);
  }
  // As clients do: some leave at once, half say they have sent all
  // (which ends a request cut short), the others wait for the reply.
  unsigned end = rng() % 10;
  if (!ok || end == 0) {
    ++c.cutByUs;
    close(fd);
    return;
  }
  bool halfClosed = end <= 5;
  if (halfClosed) shutdown(fd, SHUT_WR);
  bool closed = false;
  std::string reply = ReadReply(fd, o.waitMs, &closed);
  close(fd);
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) {
    if (!closed) ++c.noReply;
    if (!closed && halfClosed && ++c.noEnd <= 100 && !o.dump.empty()) {
      std::ofstream(o.dump + "/kept-" + std::to_string(c.noEnd.load()), std::ios::binary) << req;
    }
    return;
  }
  ++c.replies;
  char cls = reply[9];
  (cls == '2' ? c.status2 : cls == '4' ? c.status4 : cls == '5' ? c.status5 : c.other)++;
}

bool Alive(int port) {
  int fd = Connect(port);
  if (fd < 0) return false;
  bool closed = false;
  bool ok = SendAll(fd, "GET / HTTP/1.0\r\n\r\n") && ReadReply(fd, 10000, &closed).rfind("HTTP/1.", 0) == 0;
  close(fd);
  return ok;
}

void Report(const char* what, const Counts& c, double s) {
  std::printf("%s %.0fs: requests=%ld replies=%ld (2xx=%ld 4xx=%ld 5xx=%ld other=%ld) no-reply=%ld "
              "(after shutdown %ld) cut-by-client=%ld refused=%ld liveness-failed=%ld\n",
              what, s, c.requests.load(), c.replies.load(), c.status2.load(), c.status4.load(), c.status5.load(),
              c.other.load(), c.noReply.load(), c.noEnd.load(), c.cutByUs.load(), c.refused.load(),
              c.liveFailed.load());
  std::fflush(stdout);
}

int Fuzz(const Options& o) {
  std::vector<std::string> seeds = BuiltInSeeds();
  if (!o.corpus.empty()) AddCorpus(o.corpus, seeds);
  Counts c;
  auto start = Clock::now();
  auto end = start + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < o.clients; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(o.seed * 7919u + static_cast<unsigned>(t));
      for (long mine = 1; Clock::now() < end; ++mine) {
        OneRequest(o, Mutate(seeds[rng() % seeds.size()], seeds, rng), rng, c);
        if (t == 0 && mine % (500 / o.clients + 1) == 0 && !Alive(o.port)) ++c.liveFailed;
      }
    });
  }
  for (auto next = start + std::chrono::seconds(10); next < end; next += std::chrono::seconds(10)) {
    std::this_thread::sleep_until(next);
    Report("progress", c, std::chrono::duration<double>(Clock::now() - start).count());
  }
  for (auto& t : threads) t.join();
  bool alive = Alive(o.port);
  if (!alive) ++c.liveFailed;
  Report("total", c, std::chrono::duration<double>(Clock::now() - start).count());
  std::printf("server answers at the end: %s\n", alive ? "yes" : "NO");
  return c.liveFailed.load() == 0 ? 0 : 1;
}

// The server's sockets on the port, by state, from /proc/net/tcp (the
// local address is the port; LISTEN and TIME-WAIT are not counted).
int OpenServerSockets(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    unsigned localPort = 0, state = 0;
    char local[64], remote[64];
    if (std::sscanf(line.c_str(), "%*d: %63[0-9A-Fa-f]:%x %63s %x", local, &localPort, remote, &state) != 4) continue;
    if (static_cast<int>(localPort) == port && state != 0x0A && state != 0x06) ++n;
  }
  return n;
}

int CutShort(const Options& o) {
  const std::string partials[] = {"GET / HTTP/1.1\r\nHost: x", "POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\nab",
                                  "GET /", std::string("\x16\x03\x01\x02", 4), "\r\n"};
  auto start = Clock::now();
  int made = 0;
  for (int i = 0; i < o.cutShort; ++i) {
    int fd = Connect(o.port);
    if (fd < 0) continue;
    const std::string& p = partials[i % 5];
    if (SendAll(fd, p)) ++made;
    close(fd);
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d of %d cut-short requests sent and closed in %.1f s; open server sockets now: %d\n", made,
              o.cutShort, took, OpenServerSockets(o.port));
  std::this_thread::sleep_for(std::chrono::seconds(o.settle));
  int open = OpenServerSockets(o.port);
  std::printf("open server sockets on port %d after %d s: %d\n", o.port, o.settle, open);
  return Alive(o.port) ? 0 : 1;
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--port") o.port = std::atoi(v);
    else if (a == "--seconds") o.seconds = std::atoi(v);
    else if (a == "--clients") o.clients = std::max(1, std::atoi(v));
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (a == "--wait-ms") o.waitMs = std::atoi(v);
    else if (a == "--corpus") o.corpus = v;
    else if (a == "--dump") o.dump = v;
    else if (a == "--cut-short") o.cutShort = std::atoi(v);
    else if (a == "--settle") o.settle = std::atoi(v);
    else return false;
  }
  return o.port > 0 && o.port < 65536;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: web-mutator --port P [--seconds S] [--clients C] [--seed N] [--wait-ms MS] [--corpus DIR]\n"
                 "                   [--dump DIR]\n"
                 "       web-mutator --port P --cut-short N [--settle S]\n");
    return 2;
  }
  return o.cutShort > 0 ? CutShort(o) : Fuzz(o);
}
