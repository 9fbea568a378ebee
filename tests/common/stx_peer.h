// stx_peer: the far end of a UCP or CIMD link in engine tests: a loopback
// listener the engine connects to (or a socket pair for links the SMSC
// opens), whole frames read with a deadline, raw bytes written.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>


struct StxPeer {
  int listenFd = -1;
  int fd = -1;
  unsigned port = 0;
  std::string buffer;  // bytes read and not yet framed

  // A listener on 127.0.0.1 for the engine to connect to.
  void Listen() {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listenFd, 4);
    socklen_t len = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  bool Accept(int ms = 10000) {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    fd = accept(listenFd, nullptr, nullptr);
    return fd >= 0;
  }
  // A connected pair: returns the engine's end, keeps the other.
  int Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    fd = sv[1];
    return sv[0];
  }
  void Write(const std::string& bytes) { (void)!write(fd, bytes.data(), bytes.size()); }
  // The next whole frame (without STX/ETX; bytes before its STX are
  // dropped), "" when none came in time.
  std::string ReadFrame(int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t etx = buffer.find('\x03');
      if (etx != std::string::npos) {
        size_t stx = buffer.rfind('\x02', etx);
        std::string frame = stx == std::string::npos ? std::string() : buffer.substr(stx + 1, etx - stx - 1);
        buffer.erase(0, etx + 1);
        if (stx != std::string::npos) return frame;
        continue;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "";
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) != 1) return "";
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return "";
      buffer.append(buf, static_cast<size_t>(n));
    }
  }
  void CloseConnection() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~StxPeer() {
    CloseConnection();
    if (listenFd >= 0) close(listenFd);
  }
};
