// Pieces the benchmark programs share: loopback sockets (listening and
// connecting), comma-separated number lists from the command line, the
// program started under test (spawned from an argument vector with its own
// data folder in the environment), its CPU time from /proc, and the kind of
// file system a data folder lies on.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/net_util.h"

extern char** environ;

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

// A connection to 127.0.0.1:port with Nagle off, and a receive timeout
// when receiveTimeoutSeconds > 0; -1 when refused.
inline int ConnectLoopback(unsigned port, int receiveTimeoutSeconds = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (receiveTimeoutSeconds > 0) {
    timeval tv{receiveTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  return fd;
}

// True when something accepts connections on 127.0.0.1:port.
inline bool PortAccepts(unsigned port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The folder of the running benchmark program (where the programs under
// test are built too).
inline std::string ExeDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/'));
}

inline bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return bool(f);
}

// Starts args (args[0] looked up on PATH when it holds no '/') with env,
// standard handles redirected where the descriptor is >= 0. The pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFd,
                   int stdoutFd, int stderrFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&fa, stderrFd, 2);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// This process's environment without VANTREL_* settings, then the data
// folder, the program folder and an instance name of its own (so a
// running installation is never disturbed).
inline std::vector<std::string> ProgramEnv(const std::string& home, const std::string& bin,
                                           const std::string& instance) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "VANTREL_", 8) != 0) env.push_back(*e);
  env.push_back("VANTREL_HOME=" + home);
  env.push_back("VANTREL_PROGRAM_DIR=" + bin);
  env.push_back("VANTREL_INSTANCE=" + instance + std::to_string(getpid()));
  return env;
}

// CPU time (user + system, all threads) of a process, in seconds.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && (in >> field); ++i) {
    if (i == 14) utime = strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = strtoull(field.c_str(), nullptr, 10);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Whether the ext4 file system under path keeps a journal. Without one,
// ext4 passes over inodes freed in the last half minute when it makes a
// file, a search that grows with the file rate, so the figures differ.
inline std::string Ext4JournalNote(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  char link[64];
  snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  char target[512];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = 0;
  const char* slash = strrchr(target, '/');
  std::string prefix = std::string(slash ? slash + 1 : target) + "-";
  bool journal = false;
  if (DIR* d = opendir("/proc/fs/jbd2")) {  // one entry per journaled device: <name>-<inode>
    while (dirent* e = readdir(d)) journal = journal || strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0;
    closedir(d);
  }
  return journal ? ", journaled" : ", no journal";
}

// The kind of file system under path, for the report.
inline std::string FileSystemName(const std::string& path) {
  struct statfs f {};
  if (statfs(path.c_str(), &f) != 0) return "?";
  switch (static_cast<unsigned long>(f.f_type)) {
    case 0x01021994UL:
      return "tmpfs";
    case 0xEF53UL:
      return "ext4" + Ext4JournalNote(path);
    case 0x58465342UL:
      return "xfs";
    case 0x9123683EUL:
      return "btrfs";
    case 0x794C7630UL:
      return "overlayfs";
    default: {
      char hex[32];
      snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(f.f_type));
      return hex;
    }
  }
}

// The mount options of the file system under path (the longest mount
// point of /proc/self/mountinfo that holds it), e.g. "rw,relatime,discard";
// empty when not known.
inline std::string MountOptions(const std::string& path) {
  char real[4096];
  if (!realpath(path.c_str(), real)) return "";
  std::string p = real;
  std::ifstream f("/proc/self/mountinfo");
  std::string line, best, options;
  while (std::getline(f, line)) {
    // id parent major:minor root mount-point mount-options ... - type source super-options
    std::istringstream in(line);
    std::string id, parent, dev, root, point, mountOpts;
    if (!(in >> id >> parent >> dev >> root >> point >> mountOpts)) continue;
    bool holds = p == point || point == "/" || (p.compare(0, point.size(), point) == 0 && p[point.size()] == '/');
    if (!holds || point.size() < best.size()) continue;
    std::string word, super;
    while (in >> word && word != "-") {
    }
    in >> word >> word >> super;  // type, source, super options
    best = point;
    options = mountOpts + (super.empty() ? "" : ";" + super);
  }
  return options;
}

// A port for the program under test to listen on, taken as the tests take
// theirs: from below the ephemeral range, where a port let go of is not
// handed to another program's outgoing connection before it binds it.
inline unsigned FreePort() {
  int port = ReserveLoopbackPort();
  if (port <= 0) {
    fprintf(stderr, "no free loopback port below the ephemeral range\n");
    exit(1);
  }
  return unsigned(port);
}

}  // namespace bench
