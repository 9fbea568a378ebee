// smpp-bench: submit_sm throughput of the SMPP engine's client, windowed as
// the gateway's asynchronous sender does it, against the engine's own
// server on loopback and against the npm "smpp" package acting as SMSC;
// with --gateway, against a running vantrel's SMPP server, counting the
// queue files it made.
//
// Usage: smpp-bench [--count N] [--peer-count N] [--windows 1,10,64]
//                   [--peer PATH-TO-smsc.js] [--no-peer] [--debug]
//        smpp-bench --gateway [--count N] [--windows 1,10,64]
// Prints one line per target and window: messages, seconds, submit_sm/s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <ftw.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/plomet/engine/api.h"
#include "tools/bench_common.h"

// Times batches of SMPP submissions at several window sizes and prints one row per target and
// window. The entry point picks the targets: an in-process server on its own thread and a Node
// child process, or in gateway mode a separately spawned gateway with its own temporary data
// folder. Whatever the target, the same client loop connects, binds, keeps the window filled and
// returns a rate, with 0 standing for failure. Targets are handed over by port number alone, so
// each must be listening before the loop runs and is stopped once its windows are done.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const char kConn[] = "SMPP - bench";
// Written by the server thread through the callback and not reset between windows, so message ids
// go on rising from one run to the next.
std::atomic<unsigned> gServerCount{0};

unsigned OnSubmit(const char*, const char*, const char*, const char*, int, int, const char*,
                  const char*, int, int, const char*, char* idOut, const char*) {
  // The counter is raised before it is printed, so the first id is 00000001. The size argument
  // keeps the text inside the engine's id buffer.
  snprintf(idOut, PLOMET_MESSAGE_ID_SIZE, "%08X", ++gServerCount);
  return 0;
}


// The engine's server session, as the gateway runs it, on its own thread.
struct EngineServer {
  // Declaration order matters: the initialiser of listenFd writes the chosen port into this field,
  // so a port declared after it would be reset to 0 by its own initialiser.
  unsigned port = 0;
  int listenFd = bench::ListenLoopback(&port);
  std::atomic<bool> quit{false};
  std::thread th;
  EngineServer() {
    // Started in the constructor body, when every member the thread reads has been initialised.
    th = std::thread([this] {
      while (!quit) {
        pollfd p{listenFd, POLLIN, 0};
        // A timeout after 100 ms leads back to the quit test, so the destructor does not hang
        // waiting for a client that never comes.
        if (poll(&p, 1, 100) != 1) continue;
        int fd = accept(listenFd, nullptr, nullptr);
        char acc[500], pw[500];
        unsigned lv = 0, bt = 0;
        unsigned char bv = 0;
        if (plomet::SMPPServerWaitForLogin(fd, nullptr, 10, acc, pw, &lv, &bt, &bv)) {
          // Answers with the three values the login call has just filled in. Sessions are served
          // one at a time: a further client waits in the listen queue until this one is closed.
          plomet::SMPPServerAcceptLogin(fd, nullptr, lv, bt, bv);
          int stop = 0;
          while (!quit && !stop) plomet::SMPPServerYield(fd, nullptr, 5, acc, &stop);
        }
        close(fd);
      }
    });
  }
  // Quit must be set before the join, or the thread would loop on; the listening socket is closed
  // last because the thread polls it until it ends.
  ~EngineServer() {
    quit = true;
    th.join();
    close(listenFd);
  }
};

// One run: count submissions with at most `window` outstanding. Returns
// submit_sm per second (0 on failure).
// A run's login and whether every message gets a text of its own.
struct Login {
  const char* systemId = "bench";
  const char* password = "bench";
  bool distinct = false;
};

// Fills every free slot, lets the engine work, then collects finished slots, until count messages
// have an outcome. The clock starts after the bind, so connecting and binding are not part of the
// rate.
double Run(unsigned port, int window, int count, const Login& login = Login()) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Turns off Nagle's algorithm, so a small submission is not held back until earlier data is
  // acknowledged, which would distort the figure for small windows.
  setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
  if (plomet::SMPPConnect(fd, kConn, "127.0.0.1", port) != 0 ||
      plomet::SMPPBind(fd, nullptr, kConn, 0x34, PLOMET_BIND_TRANSMITTER, login.systemId, login.password, "") != 0) {
    fprintf(stderr, "bind failed on port %u\n", port);
    close(fd);
    return 0;
  }
  // One result buffer per window slot. The outcome is read from it after later engine calls, so
  // the buffers are sized once and must not move while a submission is outstanding.
  std::vector<std::vector<char>> entries(size_t(window), std::vector<char>(PLOMET_CENTRY_SIZE));
  std::vector<bool> busy(size_t(window), false);
  int sent = 0, done = 0, failed = 0, outstanding = 0;
  auto start = Clock::now();
  while (done < count) {
    for (int i = 0; i < window && sent < count; ++i) {
      if (busy[size_t(i)]) continue;
      std::vector<char>& e = entries[size_t(i)];
      // Clears the done flag and status of the slot's previous message; a stale done flag would
      // count the new message as finished at once.
      std::fill(e.begin(), e.end(), 0);
      uint32_t timeout = 30;
      // Copied bytewise because the entry is a plain char buffer, with fields at fixed offsets and
      // no promise of alignment.
      memcpy(&e[PLOMET_CENTRY_TIMEOUT], &timeout, 4);
      char text[64] = "Benchmark message text";
      if (login.distinct) snprintf(text, sizeof text, "Benchmark message %d", sent);
      if (plomet::SMPPSubmitMessageAsync(fd, nullptr, kConn, 0x34, "Vantrel", "447700900123", 0, 0, "", text, 0x02,
                                         0, nullptr, "", "", e.data()) != 0) {
        fprintf(stderr, "submit refused\n");
        close(fd);
        return 0;
      }
      busy[size_t(i)] = true;
      ++sent;
      ++outstanding;
    }
    int fail = 0;
    // Passes 1 when the window is full and 0 otherwise. With window 10 and count 25, it is 0 once
    // the last messages are sent and fewer than 10 are outstanding.
    plomet::SMPPYield(fd, nullptr, kConn, 0x34, outstanding >= window ? 1 : 0, &fail);
    for (int i = 0; i < window; ++i) {
      if (!busy[size_t(i)]) continue;
      uint32_t d, st;
      memcpy(&d, &entries[size_t(i)][PLOMET_CENTRY_DONE], 4);
      if (!d) continue;
      memcpy(&st, &entries[size_t(i)][PLOMET_CENTRY_STATUS], 4);
      // A non-zero status is tallied as failed, but the message still counts as done, so the loop
      // ends even when some are rejected.
      if (st) ++failed;
      busy[size_t(i)] = false;
      ++done;
      --outstanding;
    }
    if (fail) {
      fprintf(stderr, "link failed after %d\n", done);
      break;
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  plomet::SMPPUnbind(fd, nullptr, kConn, 0x34);
  close(fd);
  if (failed) fprintf(stderr, "%d submissions failed\n", failed);
  // A run cut short by a broken link has done below count and yields 0. A full run of 50000 in 2
  // seconds yields 25000.
  return done == count && secs > 0 ? count / secs : 0;
}

// The npm peer; it runs until its standard input closes.
struct NodeSmsc {
  pid_t pid = -1;
  int out = -1, in = -1;
  unsigned port = 0;
  explicit NodeSmsc(const std::string& script) {
    // Pipe p carries the child's standard output to out, and pipe q carries in to the child's
    // standard input.
    int p[2], q[2];
    if (pipe(p) != 0 || pipe(q) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, q[0], 0);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    // If the child kept its own copy of this write end, closing in would never give it end of
    // file.
    posix_spawn_file_actions_addclose(&fa, q[1]);
    std::string cfg = "{\"quiet\":true}";
    std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(cfg.c_str()), nullptr};
    if (posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the write end closed, a child that dies early shows up as end of
    // file below instead of a full wait.
    close(p[1]);
    close(q[0]);
    out = p[0];
    in = q[1];
    std::string line;
    pollfd pf{out, POLLIN, 0};
    // Collects output until the first newline, since the line may arrive in pieces. The 15 second
    // limit applies to each wait, not to the whole start.
    while (pid > 0 && line.find('\n') == std::string::npos && poll(&pf, 1, 15000) == 1) {
      char buf[256];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
    size_t at = line.find("\"port\":");
    // Skips the 7 characters of the matched text, so {"port":2775} gives 2775. Without a match
    // port stays 0, which the caller takes as a failed start.
    if (at != std::string::npos) port = unsigned(atoi(line.c_str() + at + 7));
  }
  ~NodeSmsc() {
    if (in >= 0) close(in);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

// ---- gateway mode: a vantrel of its own on a temporary data folder

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink does not end the text with a null, so the string is built from the returned length.
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/'));
}


// With child null, waits and returns the exit code, or -1 when the program was ended by a signal.
// Otherwise returns 0 at once and leaves the caller to signal and reap the process. A failed spawn
// gives -1 either way.
int RunProgram(const std::string& path, std::vector<std::string> args, const std::string& home, pid_t* child) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  // Inherited values of both variables are dropped, so the child sees one definition of each and
  // not the caller's own installation.
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "VANTREL_HOME=", 13) != 0 && strncmp(*e, "VANTREL_INSTANCE=", 17) != 0) envText.push_back(*e);
  envText.push_back("VANTREL_HOME=" + home);
  envText.push_back("VANTREL_INSTANCE=bench" + std::to_string(getpid()));
  std::vector<char*> envp;
  // Pointers are taken only after envText is complete, because a later push_back could move the
  // strings.
  for (std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  if (child) {
    *child = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The nftw callback has no user argument and its lambda cannot capture, so the count goes through
// this global.
size_t g_files = 0;

size_t CountQueueFiles(const std::string& q) {
  g_files = 0;
  nftw(q.c_str(), [](const char* path, const struct stat*, int type, struct FTW*) {
    size_t n = strlen(path);
    // Compares the last four characters without regard to case, so both A1.req and A1.REQ count. A
    // missing folder makes nftw fail and the count stays 0.
    if (type == FTW_F && n > 4 && strcasecmp(path + n - 4, ".req") == 0) ++g_files;
    return 0;
  }, 16, FTW_PHYS);
  return g_files;
}

void RemoveTree(const std::string& dir) {
  // FTW_DEPTH visits contents before their folder, since remove needs a folder to be empty;
  // FTW_PHYS removes symbolic links without following them.
  nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

int GatewayBench(int count, const std::vector<int>& windows) {
  // The data folder in $TMPDIR (else /tmp), as send-bench makes its own.
  const char* tmp = getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so afterwards this string holds the real
  // folder name.
  std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/smpp-bench-XXXXXX";
  if (!mkdtemp(made.data())) {
    fprintf(stderr, "cannot make a data folder in %s\n", tmp && *tmp ? tmp : "/tmp");
    return 1;
  }
  const std::string home = made + "/";
  const std::string bin = ProgramDir();
  const unsigned port = bench::FreePort();
  {
    FILE* f = fopen((home + "KORVEL.INI").c_str(), "w");
    if (!f) return 1;
    fprintf(f, "[KORVEL]\r\nWebPort=%u\r\nSMPPPort=%u\r\nDebug=No\r\n", bench::FreePort(), port);
    fclose(f);
  }
  if (RunProgram(bin + "/vantrel-accounts", {"add", "bench", "--password", "bench", "--smpp"}, home, nullptr) != 0) {
    fprintf(stderr, "vantrel-accounts failed\n");
    return 1;
  }
  pid_t gateway = -1;
  // The umask the service unit gives the gateway (deploy/systemd, UMask=).
  const mode_t oldMask = umask(0007);
  int spawned = RunProgram(bin + "/vantrel", {}, home, &gateway);
  umask(oldMask);
  if (spawned != 0) return 1;
  bool up = false;
  // Up to 300 tries with 0.1 second pauses, about 30 seconds. Each try takes a new socket, as one
  // whose connect failed cannot be relied on for another.
  for (int i = 0; i < 300 && !up; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (!up) usleep(100000);
  }
  int rc = 0;
  if (!up) {
    fprintf(stderr, "the gateway's SMPP port %u never opened\n", port);
    rc = 1;
  }
  Login login;
  login.distinct = true;
  for (size_t k = 0; up && k < windows.size(); ++k) {
    int w = windows[k];
    int n = w == 1 ? std::min(count, 10000) : count;
    // The files are compared with this window's n alone, so those of the previous window must go
    // first.
    RemoveTree(home + "Q");
    auto t0 = Clock::now();
    double rate = Run(port, w, n, login);
    // This time also covers connecting, binding and unbinding, so messages divided by seconds
    // comes out below the printed rate.
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    size_t files = CountQueueFiles(home + "Q");
    printf("%-22s %7d %10d %9.2f %14.0f   queue files %zu%s\n", "vantrel SMPP server", w, n, secs, rate, files,
           files == size_t(n) && rate > 0 ? "" : "  MISMATCH");
    fflush(stdout);
    if (files != size_t(n) || rate <= 0) rc = 1;
  }
  kill(gateway, SIGTERM);
  // The gateway must have ended before its data folder is removed, or it could still be writing
  // there.
  waitpid(gateway, nullptr, 0);
  RemoveTree(made);
  return rc;
}

}  // namespace

// The defaults in the last lines are those of --gateway. Without it the engine server gets 50000
// messages, at most 20000 at window 1, and the npm peer 10000, at most 5000 at window 1.
const char kUsageText[] =
    "Usage: smpp-bench [--count N] [--peer-count N] [--windows 1,10,64] [--peer FILE] [--no-peer] [--debug]\n"
    "       smpp-bench --gateway [--count N] [--windows 1,10,64]\n"
    "Benchmark of the SMPP engine's client: submit_sm throughput per window size\n"
    "against the engine's own server and against the npm smpp SMSC\n"
    "(tests/plomet/peers/smsc.js) on loopback. --gateway starts vantrel (next to this\n"
    "program) on a temporary data folder (in $TMPDIR, else /tmp) with an SMPP account\n"
    "and submits distinct messages to its SMPP server; every accepted submit must be\n"
    "exactly one queue file\n"
    "(default 100000 at windows 1, 10 and 64; window 1 takes 10000).\n"
    "Operator's guide: docs/guide.md (Connections, SMPP: WindowSize).\n";

int main(int argc, char** argv) {
  int count = 50000, peerCount = 10000;
  std::vector<int> windows = {1, 10, 64};
  std::string source = __FILE__;
  // Takes the source tree's root from the compiled-in path: /src/tools/x.cpp gives /src, and the
  // peer script is then looked for below it.
  source = source.substr(0, source.rfind("/tools/"));
  std::string peer = source + "/tests/plomet/peers/smsc.js";
  bool usePeer = true;
  bool gateway = false;
  // Tells an explicit --count from the default, because the gateway mode has a larger default of
  // its own.
  bool countGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last without its value fails this test and ends in the final else, with the
    // usage text and exit code 2.
    if (a == "--count" && i + 1 < argc) {
      count = atoi(argv[++i]);
      countGiven = true;
    }
    else if (a == "--gateway") gateway = true;
    else if (a == "--peer-count" && i + 1 < argc) peerCount = atoi(argv[++i]);
    else if (a == "--windows" && i + 1 < argc) windows = bench::ParseNumberList(argv[++i]);
    else if (a == "--peer" && i + 1 < argc) peer = argv[++i];
    else if (a == "--no-peer") usePeer = false;
    else if (a == "--debug") {
      plomet::SMPPSetLogFunction([](const char* t) { fprintf(stderr, "%s\n", t); });
      plomet::SMPPSetDebugMode(1);
    }
    else if (a == "--help" || a == "-h") {
      fputs(kUsageText, stdout);
      return 0;
    } else {
      fputs(kUsageText, stderr);
      return 2;
    }
  }
  // Writing to a connection the other side has closed then returns an error instead of ending the
  // program.
  signal(SIGPIPE, SIG_IGN);
  printf("%-22s %7s %10s %9s %14s\n", "target", "window", "messages", "seconds", "submit_sm/s");
  if (gateway) return GatewayBench(countGiven ? count : 100000, windows);
  plomet::SMPPServerSetReceiveMessageCallback(OnSubmit);
  {
    // The block ends the server and joins its thread before the peer's runs begin, so the two do
    // not compete for the processor.
    EngineServer server;
    for (int w : windows) {
      int n = w == 1 ? std::min(count, 20000) : count;
      auto t0 = Clock::now();
      double rate = Run(server.port, w, n);
      printf("%-22s %7d %10d %9.2f %14.0f\n", "engine server", w, n,
             std::chrono::duration<double>(Clock::now() - t0).count(), rate);
      fflush(stdout);
    }
  }
  if (usePeer) {
    NodeSmsc smsc(peer);
    if (smsc.port == 0) {
      fprintf(stderr, "npm smsc peer did not start (%s)\n", peer.c_str());
      return 1;
    }
    for (int w : windows) {
      int n = w == 1 ? std::min(peerCount, 5000) : peerCount;
      auto t0 = Clock::now();
      double rate = Run(smsc.port, w, n);
      printf("%-22s %7d %10d %9.2f %14.0f\n", "npm smpp (node)", w, n,
             std::chrono::duration<double>(Clock::now() - t0).count(), rate);
      fflush(stdout);
    }
  }
  return 0;
}
