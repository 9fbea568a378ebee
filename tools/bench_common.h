// Pieces the benchmark programs share: a listening loopback socket and
// comma-separated number lists from the command line.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

// A socket listening on 127.0.0.1 at a free port (stored in *port); -1 on
// failure.
inline int ListenLoopback(unsigned* port, int backlog = 64) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// "1,8,32" -> {1, 8, 32}; values below 1 are left out.
inline std::vector<int> ParseNumberList(const char* s) {
  std::vector<int> out;
  while (*s) {
    int v = atoi(s);
    if (v > 0) out.push_back(v);
    const char* c = strchr(s, ',');
    if (!c) break;
    s = c + 1;
  }
  return out;
}

}  // namespace bench
