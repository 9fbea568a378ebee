// spawn: running outside programs with an argument vector (see spawn.h).
#include "platform/base/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/sysclock.h"

extern char** environ;

namespace {

// Opens a redirection target in the parent, so a bad path is reported as a
// failed start instead of a child that dies silently.
int OpenRedirect(const std::string& path, bool output, int& err) {
  const char* p = path.empty() ? "/dev/null" : path.c_str();
  int fd;
  if (!output) {
    fd = ::open(p, O_RDONLY | O_CLOEXEC);
  } else {
    fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd >= 0) {
      ::fchmod(fd, 0660);
    } else if (errno == EEXIST) {
      fd = ::open(p, O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
  }
  if (fd < 0) err = errno;
  return fd;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitCodeOf(status);
}

// Waits up to timeoutMs for pid; true when it ended (status in *status).
bool WaitTimed(pid_t pid, int timeoutMs, int* status) {
  uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
#ifdef SYS_pidfd_open
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  int pfd = -1;
#endif
  unsigned nap = 1;
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) {
      if (pfd >= 0) ::close(pfd);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      if (pfd >= 0) ::close(pfd);
      *status = -1;
      return true;  // not our child any more: nothing to wait for
    }
    uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    int left = static_cast<int>(deadline - now);
    if (pfd >= 0) {
      struct pollfd p {pfd, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      SleepMs(nap < static_cast<unsigned>(left) ? nap : static_cast<unsigned>(left));
      if (nap < 20) nap *= 2;
    }
  }
  if (pfd >= 0) ::close(pfd);
  return false;
}

}  // namespace

SpawnResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinPath,
                       const std::string& stdoutPath, const std::string& stderrPath,
                       int timeoutMs, const std::string& workDir) {
  SpawnResult res;
  if (argv.empty() || argv[0].empty()) {
    res.error = EINVAL;
    return res;
  }
  int err = 0;
  int inFd = OpenRedirect(stdinPath, false, err);
  int outFd = inFd >= 0 ? OpenRedirect(stdoutPath, true, err) : -1;
  bool sameErr = !stderrPath.empty() && stderrPath == stdoutPath;
  int errFd = (outFd >= 0 && !sameErr) ? OpenRedirect(stderrPath, true, err) : -1;
  if (inFd < 0 || outFd < 0 || (!sameErr && errFd < 0)) {
    if (inFd >= 0) ::close(inFd);
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    res.error = err;
    return res;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  posix_spawn_file_actions_adddup2(&fa, sameErr ? outFd : errFd, 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a time-out kills whatever the program started;
  // default signal handling and an empty mask (our threads block the
  // console signals, which the child must not inherit).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(inFd);
  ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  if (rc != 0) {
    res.error = rc;
    return res;
  }
  res.started = true;

  if (timeoutMs < 0) {
    res.exitCode = WaitBlocking(pid);
    return res;
  }
  int status = 0;
  if (WaitTimed(pid, timeoutMs, &status)) {
    res.exitCode = status == -1 ? -1 : ExitCodeOf(status);
    return res;
  }
  res.timedOut = true;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
  res.exitCode = WaitBlocking(pid);
  return res;
}
