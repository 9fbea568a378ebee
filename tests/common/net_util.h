// Loopback sockets on ports the system chooses, and a background child
// process whose output a test waits on.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// A listening socket on 127.0.0.1 with a port chosen by the system.
inline int ListenLoopback(int& port, int backlog = 16) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A loopback port for a server the test starts on it itself. A port the
// system chose and the test let go can be chosen again for another test's
// socket before the server binds it. These ports come from below the
// system's ephemeral range instead, in turn, through a counter file that
// every test process (C++ and Python alike) shares under a lock, and only
// while nothing is bound to them.
inline int ReserveLoopbackPort() {
  constexpr int kFirst = 20000, kCount = 12000;
  int fd = open("/tmp/vantrel-test-ports", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) (void)fchmod(fd, 0666);  // whoever made it: other users' runs share it
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  char text[16] = {};
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  long next = got > 0 ? std::strtol(text, nullptr, 10) : 0;
  int port = -1;
  for (int tries = 0; tries < kCount && port < 0; ++tries) {
    int candidate = kFirst + static_cast<int>(next++ % kCount);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(candidate));
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = candidate;
    if (s >= 0) close(s);
  }
  std::string out = std::to_string(next % kCount) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) port = -1;
  close(fd);
  return port;
}

// A UDP socket bound to 127.0.0.1 on a port of ReserveLoopbackPort (held
// from here on); -1 when none could be had.
inline int BindLoopbackUdp(int& port) {
  for (int tries = 0; tries < 20; ++tries) {
    int candidate = ReserveLoopbackPort();
    if (candidate < 0) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(candidate));
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      port = candidate;
      return fd;
    }
    if (fd >= 0) close(fd);
  }
  return -1;
}

// fd connected to the port on 127.0.0.1, or closed and -1.
inline int ConnectToLoopbackPort(int fd, int port) {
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

inline int ConnectLoopback(int port) {
  return ConnectToLoopbackPort(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), port);
}

// A client from another loopback address (source, e.g. "127.0.0.2") to the
// port on 127.0.0.1, for servers that look at who connects; -1 on failure.
inline int ConnectLoopbackFrom(const char* source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, source, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return ConnectToLoopbackPort(fd, port);
}

// A socket listening on the port of 127.0.0.1, so that a server finds it
// taken; -1 on failure.
inline int HoldLoopbackPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes, waiting at most 20 s in all
// (a guard against a hang, not a time being measured); "<still open>" is
// appended when it did not close.
inline std::string ReadToClose(int fd) {
  std::string out;
  char buf[512];
  for (int waited = 0; waited < 20000; waited += 100) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return out + "<still open>";
}

// The next n bytes the peer sends, waiting at most 20 s in all; fewer when
// it closes first or the time is up.
inline std::string ReadBytes(int fd, size_t n) {
  std::string out;
  char buf[512];
  for (int waited = 0; waited < 20000 && out.size() < n; waited += 100) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// A child process whose standard output and error come back through a pipe;
// killed and reaped when the object goes.
class Background {
 public:
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool Start(const std::vector<std::string>& args) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    out_ = p[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
#ifdef VANTREL_SOURCE_DIR
  // Starts python3 on a script of the source tree (a path below it) with
  // its arguments; the port the peer prints as "PORT n", 0 on failure.
  int StartPythonPeer(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(VANTREL_SOURCE_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!Start(argv)) return 0;
    std::string out = WaitFor("\n", 20000);
    size_t at = out.find("PORT ");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 5);
  }
#endif
  // Output read so far, waiting up to timeoutMs for text to appear in it.
  std::string WaitFor(const std::string& text, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, static_cast<size_t>(n));
    }
    return seen_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};
