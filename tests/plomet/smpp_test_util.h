// Helpers of the SMPP engine tests: accepting on a loopback socket, the
// asynchronous entries the gateway hands to the engine, and the npm "smpp"
// peers run as child processes that speak JSON lines on stdin/stdout.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plomet/plomet.h"
#include "tests/common/net_util.h"

extern char** environ;

namespace smpptest {

using Clock = std::chrono::steady_clock;

// Accepts one connection, waiting at most timeoutMs; -1 on time-out.
inline int AcceptWithin(int listenFd, int timeoutMs) {
  pollfd p{listenFd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return -1;
  return accept(listenFd, nullptr, nullptr);
}

// A zeroed SMPPSubmitAsyncQEntry / SMPPServerAsyncQEntry of the gateway.
struct ClientEntry {
  std::vector<char> b = std::vector<char>(PLOMET_CENTRY_SIZE, 0);
  explicit ClientEntry(uint32_t timeoutS = 0) { Put(PLOMET_CENTRY_TIMEOUT, timeoutS); }
  void Put(size_t off, uint32_t v) { memcpy(&b[off], &v, 4); }
  uint32_t Get(size_t off) const {
    uint32_t v;
    memcpy(&v, &b[off], 4);
    return v;
  }
  bool Done() const { return Get(PLOMET_CENTRY_DONE) != 0; }
  uint32_t Status() const { return Get(PLOMET_CENTRY_STATUS); }
  std::string MessageId() const { return std::string(&b[PLOMET_CENTRY_MSGID]); }
  bool HasMessageId() const { return Get(PLOMET_CENTRY_MSGID_FLAG) != 0; }
  void GiveUp() { Put(PLOMET_CENTRY_GIVEUP, 1); }
  void* Ptr() { return b.data(); }
};

struct ServerEntry {
  std::vector<char> b = std::vector<char>(PLOMET_SENTRY_SIZE, 0);
  uint32_t Get(size_t off) const {
    uint32_t v;
    memcpy(&v, &b[off], 4);
    return v;
  }
  bool Done() const { return Get(PLOMET_SENTRY_DONE) != 0; }
  uint32_t Status() const { return Get(PLOMET_SENTRY_STATUS); }
  void Cancel() {
    uint32_t one = 1;
    memcpy(&b[PLOMET_SENTRY_CANCEL], &one, 4);
  }
  void* Ptr() { return b.data(); }
};

// Value of "key" in a flat JSON line: the string without quotes (escapes
// \" and \\ undone), or the number / literal as written; empty when absent.
inline std::string J(const std::string& line, const std::string& key) {
  std::string pat = "\"" + key + "\":";
  size_t p = line.find(pat);
  if (p == std::string::npos) return "";
  p += pat.size();
  if (p < line.size() && line[p] == '"') {
    std::string out;
    for (size_t i = p + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        char n = line[++i];
        if (n == 'u' && i + 4 < line.size()) {  // keep \uXXXX as written
          out += "\\u";
          continue;
        }
        out.push_back(n == 'n' ? '\n' : n);
        continue;
      }
      if (line[i] == '"') break;
      out.push_back(line[i]);
    }
    return out;
  }
  size_t e = line.find_first_of(",}", p);
  return line.substr(p, e - p);
}

inline int JInt(const std::string& line, const std::string& key) {
  std::string v = J(line, key);
  return v.empty() ? -1 : std::stoi(v);
}

// Why the npm "smpp" peers cannot run here (node missing, or the package
// not installed in tests/node_modules), empty when they can. Asked of node
// itself from the peers' folder, so it finds the package as the peers do.
inline std::string MissingSmppPeer() {
  static const std::string why = [] {
    std::string dir = std::string(VANTREL_SOURCE_DIR) + "/tests/plomet/peers";
    if (std::system("command -v node >/dev/null 2>&1") != 0)
      return std::string("needs Node.js for its SMPP peer, and 'node' was not found: install Debian's nodejs "
                         "and npm, then run 'cd tests && npm ci' (scripts/setup test does both)");
    std::string probe = "cd '" + dir + "' && node -e \"require.resolve('smpp')\" >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      return std::string("needs the npm package 'smpp' (its SMPP peer), which is not installed: run "
                         "'cd tests && npm ci' (scripts/setup test does it)");
    return std::string();
  }();
  return why;
}

// In a fixture's SetUp: the test is skipped, naming the missing peer and
// how to install it. With VANTREL_REQUIRE_TEST_PEERS set (the test command
// of scripts/setup, and so CI) a missing peer fails the test instead.
#define SKIP_WITHOUT_SMPP_PEER()                                              \
  do {                                                                        \
    std::string why_ = ::smpptest::MissingSmppPeer();                         \
    if (!why_.empty()) {                                                      \
      if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << why_;               \
      GTEST_SKIP() << why_;                                                   \
    }                                                                         \
  } while (0)

// A peer script run with node. A reader thread keeps its output drained
// (node blocks on a full pipe) and collects the lines.
class NodePeer {
 public:
  NodePeer(const std::string& script, const std::string& config) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string path = std::string(VANTREL_SOURCE_DIR) + "/tests/plomet/peers/" + script;
    std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>(path.c_str()),
                               const_cast<char*>(config.c_str()), nullptr};
    int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    fcntl(toPeer_, F_SETFD, FD_CLOEXEC);
    fcntl(fromPeer_, F_SETFD, FD_CLOEXEC);
    EXPECT_EQ(rc, 0) << "node could not be started";
    if (rc != 0) pid_ = -1;
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~NodePeer() {
    if (toPeer_ >= 0) close(toPeer_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    reader_.join();
    if (fromPeer_ >= 0) close(fromPeer_);
  }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  void Send(const std::string& jsonLine) {
    std::string l = jsonLine + "\n";
    ASSERT_EQ(write(toPeer_, l.data(), l.size()), ssize_t(l.size()));
  }

  // Next line not yet taken that satisfies pred, waiting up to timeoutMs;
  // empty when none came.
  std::string WaitFor(const std::function<bool(const std::string&)>& pred, int timeoutMs = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      for (size_t i = 0; i < lines_.size(); ++i) {
        if (!taken_[i] && pred(lines_[i])) {
          taken_[i] = true;
          return lines_[i];
        }
      }
      if (cv_.wait_until(g, deadline) == std::cv_status::timeout) {
        for (size_t i = 0; i < lines_.size(); ++i) {
          if (!taken_[i] && pred(lines_[i])) {
            taken_[i] = true;
            return lines_[i];
          }
        }
        return "";
      }
    }
  }
  std::string WaitEv(const std::string& ev, int timeoutMs = 5000) {
    return WaitFor([&](const std::string& l) { return J(l, "ev") == ev; }, timeoutMs);
  }
  // Lines with the event seen so far.
  std::vector<std::string> All(const std::string& ev) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (auto& l : lines_)
      if (J(l, "ev") == ev) out.push_back(l);
    return out;
  }

 private:
  void ReadLoop() {
    std::string partial;
    char buf[65536];
    for (;;) {
      ssize_t n = read(fromPeer_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      partial.append(buf, size_t(n));
      size_t nl;
      std::lock_guard<std::mutex> g(mu_);
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        taken_.push_back(false);
        partial.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int toPeer_ = -1, fromPeer_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
};

}  // namespace smpptest
