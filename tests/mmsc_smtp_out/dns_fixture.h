// Canned DNS answers and a scripted name server on a loopback address:
// the answers are built byte by byte here (RFC 1035 layout), not with the
// resolver library the code under test uses.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace dnstest {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kQR = 0x8000, kAA = 0x0400, kTC = 0x0200, kRD = 0x0100, kRA = 0x0080;
constexpr uint16_t kNXDomain = 3;
constexpr uint16_t kTypeNS = 2, kTypeCNAME = 5, kTypeMX = 15;

inline void U16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A name in labels, uncompressed.
inline Bytes Name(const std::string& dotted) {
  Bytes b;
  size_t at = 0;
  while (at < dotted.size()) {
    size_t dot = dotted.find('.', at);
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<uint8_t>(dot - at));
    b.insert(b.end(), dotted.begin() + static_cast<long>(at), dotted.begin() + static_cast<long>(dot));
    at = dot + 1;
  }
  b.push_back(0);
  return b;
}

inline Bytes MXData(uint16_t preference, const std::string& host) {
  Bytes b;
  U16(b, preference);
  Bytes n = Name(host);
  b.insert(b.end(), n.begin(), n.end());
  return b;
}

struct Record {
  Bytes owner;  // the owner name as bytes (Name(...) or a pointer)
  uint16_t type;
  Bytes data;
};

inline Record MX(const std::string& owner, uint16_t pref, const std::string& host) {
  return {Name(owner), kTypeMX, MXData(pref, host)};
}
inline Record CNAME(const std::string& owner, const std::string& target) {
  return {Name(owner), kTypeCNAME, Name(target)};
}
inline Record NS(const std::string& owner, const std::string& server) { return {Name(owner), kTypeNS, Name(server)}; }

// An answer to an MX question for qname.
inline Bytes Answer(uint16_t id, uint16_t flags, const std::string& qname, const std::vector<Record>& answers,
                    const std::vector<Record>& authority = {}) {
  Bytes b;
  U16(b, id);
  U16(b, flags);
  U16(b, 1);
  U16(b, static_cast<uint16_t>(answers.size()));
  U16(b, static_cast<uint16_t>(authority.size()));
  U16(b, 0);
  Bytes q = Name(qname);
  b.insert(b.end(), q.begin(), q.end());
  U16(b, kTypeMX);
  U16(b, 1);
  for (const auto* section : {&answers, &authority}) {
    for (const Record& r : *section) {
      b.insert(b.end(), r.owner.begin(), r.owner.end());
      U16(b, r.type);
      U16(b, 1);
      U16(b, 0);
      U16(b, 300);
      U16(b, static_cast<uint16_t>(r.data.size()));
      b.insert(b.end(), r.data.begin(), r.data.end());
    }
  }
  return b;
}

// The question name of a query (labels from byte 12), lower case.
inline std::string QueryName(const uint8_t* p, size_t n) {
  std::string name;
  size_t at = 12;
  while (at < n && p[at] != 0 && p[at] < 64) {
    size_t len = p[at];
    if (at + 1 + len > n) break;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < len; ++i) name += static_cast<char>(std::tolower(p[at + 1 + i]));
    at += 1 + len;
  }
  return name;
}

// A name server on address:port (port 0: the system chooses) that answers
// each query with what the script gives for its id and name (nothing:
// silence). Queries are counted.
class FakeNameServer {
 public:
  using Script = std::function<std::vector<Bytes>(uint16_t id, const std::string& qname)>;
  FakeNameServer(const char* address, uint16_t port, Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  int queries() const { return queries_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      ++queries_;
      uint16_t id = static_cast<uint16_t>(buf[0] << 8 | buf[1]);
      for (const Bytes& out : script_(id, QueryName(buf, static_cast<size_t>(n))))
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

}  // namespace dnstest
