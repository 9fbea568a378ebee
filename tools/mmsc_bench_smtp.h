// mmsc_bench_smtp: the smtp mode of mmsc-bench, an SMTP client that
// measures the MMS service centre's mail intake from outside.
//
//   mmsc-bench smtp --port P [--host 127.0.0.1] [--to bob@mmsc.test]
//                   [--mails N] [--connections 1,32] [--check FOLDER]
//
// For each connection count, N mails of about 30 KB (MIME with a base64
// JPEG part, a unique Message-ID each) are sent over that many connections
// at once, one transaction after another on each (mmsc runs already, on
// the port given). Reported: mails accepted per second and the p50/p99
// time from MAIL FROM to "250". With --check, once every run is over, each
// mail answered "250" must be in exactly one file of FOLDER or its
// subfolders (MMSCIN, or the user's MMSQ once routed), found by its
// Message-ID; missing and doubled mails are counted and make the exit
// status 1.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/bench_common.h"

namespace smtp_bench {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string to = "bob@mmsc.test";
  int mails = 2000;
  std::vector<int> connections{1, 32};
  std::string check;
};

// A blocking client connection with a read buffer.
struct Conn {
  int fd = -1;
  std::string in;
  bool ReadReply(std::string& line) {
    for (;;) {
      size_t nl = in.find("\r\n");
      if (nl != std::string::npos) {
        line = in.substr(0, nl);
        in.erase(0, nl + 2);
        if (line.size() >= 4 && line[3] == '-') continue;  // a continuation line
        return true;
      }
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
  }
  bool Send(const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  bool Command(const std::string& cmd, const char* code) {
    std::string line;
    return Send(cmd + "\r\n") && ReadReply(line) && line.compare(0, 3, code) == 0;
  }
};

inline bool Connect(const Options& o, Conn& c) {
  c.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(o.port));
  inet_pton(AF_INET, o.host.c_str(), &a.sin_addr);
  int one = 1;
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  std::string line;
  return c.ReadReply(line) && line.compare(0, 3, "220") == 0 && c.Command("EHLO bench.example", "250");
}

// The body after the Message-ID line: a text part and a 30 KB JPEG part,
// base64 in 76-character lines, as a mail program writes it.
inline std::string MailBody() {
  std::mt19937 rng(7);
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  while (jpeg.size() < 22 * 1024) jpeg += static_cast<char>(rng() & 0xFF);
  static const char* k64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i + 2 < jpeg.size(); i += 3) {
    uint32_t v = (uint8_t(jpeg[i]) << 16) | (uint8_t(jpeg[i + 1]) << 8) | uint8_t(jpeg[i + 2]);
    for (int k = 3; k >= 0; --k) b64 += k64[(v >> (6 * k)) & 63];
    if (b64.size() % 78 == 76) b64 += "\r\n";
  }
  return "MIME-Version: 1.0\r\nSubject: bench\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nA picture.\r\n--b1\r\nContent-Type: image/jpeg\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + b64 + "\r\n--b1--\r\n.\r\n";
}

struct RunResult {
  std::vector<double> latencies;  // ms of each accepted mail
  std::vector<std::string> accepted;
  int refused = 0;
  double seconds = 0;
};

inline RunResult Run(const Options& o, int connections, int runNumber, const std::string& body) {
  RunResult r;
  std::mutex lock;
  std::atomic<int> next{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      Conn c;
      if (!Connect(o, c)) {
        std::lock_guard<std::mutex> g(lock);
        r.refused += 1;
        return;
      }
      std::vector<double> mine;
      std::vector<std::string> ids;
      int refused = 0;
      for (int n; (n = next.fetch_add(1)) < o.mails;) {
        char id[96];
        std::snprintf(id, sizeof id, "<bench-%d-%d-%d-%d@bench.example>", static_cast<int>(getpid()), runNumber, t, n);
        auto begin = Clock::now();
        std::string line;
        bool ok = c.Command("MAIL FROM:<bench@bench.example>", "250") && c.Command("RCPT TO:<" + o.to + ">", "250") &&
                  c.Command("DATA", "354") &&
                  c.Send("From: bench@bench.example\r\nTo: " + o.to + "\r\nMessage-ID: " + id + "\r\n" + body) &&
                  c.ReadReply(line);
        if (ok && line.compare(0, 3, "250") == 0) {
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
          ids.push_back(id);
        } else {
          ++refused;
          if (!ok) break;
          c.Command("RSET", "250");
        }
      }
      c.Command("QUIT", "221");
      close(c.fd);
      std::lock_guard<std::mutex> g(lock);
      r.latencies.insert(r.latencies.end(), mine.begin(), mine.end());
      r.accepted.insert(r.accepted.end(), ids.begin(), ids.end());
      r.refused += refused;
    });
  }
  for (auto& th : threads) th.join();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Each accepted Message-ID: how many files of the folder hold it.
inline int CheckFolder(const std::string& folder, const std::vector<std::string>& ids) {
  std::map<std::string, int> seen;
  for (const std::string& id : ids) seen[id] = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
      if (line.compare(0, 12, "Message-ID: ") != 0) continue;
      std::string id = line.substr(12);
      if (!id.empty() && id.back() == '\r') id.pop_back();
      auto found = seen.find(id);
      if (found != seen.end()) ++found->second;
      break;
    }
  }
  int missing = 0, doubled = 0;
  for (auto& [id, n] : seen) {
    missing += n == 0;
    doubled += n > 1;
  }
  std::printf("check %s: %zu accepted, %d missing, %d in more than one file\n", folder.c_str(), ids.size(), missing,
              doubled);
  return missing + doubled;
}

inline int Usage() {
  std::fputs("Usage: mmsc-bench smtp --port P [--host H] [--to ADDRESS] [--mails N] [--connections 1,32]"
             " [--check FOLDER]\n", stderr);
  return 2;
}

// mmsc-bench smtp ARGS (argv[1] is "smtp").
inline int Main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "smtp") != 0) return Usage();
  Options o;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--port") o.port = static_cast<unsigned>(std::atoi(v));
    else if (k == "--host") o.host = v;
    else if (k == "--to") o.to = v;
    else if (k == "--mails") o.mails = std::atoi(v);
    else if (k == "--connections") o.connections = bench::ParseNumberList(v);
    else if (k == "--check") o.check = v;
    else return Usage();
  }
  if (!o.port || o.mails < 1) return Usage();
  std::string body = MailBody();
  std::vector<std::string> all;
  int run = 0;
  for (int connections : o.connections) {
    RunResult r = Run(o, connections, ++run, body);
    std::printf("smtp %d connection(s): %zu mails of %zu bytes accepted in %.2f s = %.0f mails/s, p50 %.1f ms,"
                " p99 %.1f ms, %d refused\n",
                connections, r.accepted.size(), body.size() + 80, r.seconds,
                static_cast<double>(r.accepted.size()) / r.seconds, Percentile(r.latencies, 0.5),
                Percentile(r.latencies, 0.99), r.refused);
    all.insert(all.end(), r.accepted.begin(), r.accepted.end());
  }
  if (!o.check.empty() && CheckFolder(o.check, all) != 0) return 1;
  return 0;
}

}  // namespace smtp_bench
