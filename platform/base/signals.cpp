// signals: console control events and fatal signals (see signals.h).
#include "platform/base/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<ConsoleEventHandler> g_consoleHandler{nullptr};
std::atomic<bool> g_watcherStarted{false};
std::atomic<FatalSignalHandler> g_fatalHandler{nullptr};
volatile sig_atomic_t g_deadlineExitCode = 1;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

sigset_t ConsoleSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

unsigned ConsoleEventOf(int sig) {
  switch (sig) {
    case SIGINT: return 0;   // Ctrl-C
    case SIGHUP: return 2;   // console close
    default: return 6;       // SIGTERM: system shutdown
  }
}

void WatchConsoleSignals() {
  sigset_t set = ConsoleSignalSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (ConsoleEventHandler h = g_consoleHandler.load()) h(ConsoleEventOf(sig));
  }
}

// The handler must end the process; if it comes back, fall back to the
// default action so the fault is not retried forever.
void FatalTrampoline(int sig) {
  if (FatalSignalHandler h = g_fatalHandler.load()) h(sig);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// The alternate stack of one thread. A stack already installed (for
// instance by a sanitizer runtime) is kept when it is large enough;
// otherwise ours replaces it and the previous one is put back when the
// thread ends, so whoever installed it can release it.
constexpr size_t kMinAltStack = 64 * 1024;

struct AltStack {
  char* mem = nullptr;
  size_t size = 0;
  stack_t previous{};
  ~AltStack() {
    if (!mem) return;
    stack_t cur{};
    if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == mem) {
      stack_t restore = previous;
      restore.ss_flags &= SS_DISABLE;
      if (restore.ss_flags & SS_DISABLE) {
        restore.ss_sp = nullptr;
        restore.ss_size = 0;
      }
      sigaltstack(&restore, nullptr);
    }
    std::free(mem);
  }
};
thread_local AltStack t_altStack;

}  // namespace

void InstallConsoleSignals(ConsoleEventHandler handler) {
  g_consoleHandler.store(handler);
  sigset_t set = ConsoleSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (g_watcherStarted.exchange(true)) return;
  std::thread(WatchConsoleSignals).detach();
}

void EnsureAltSignalStack() {
  if (t_altStack.mem) return;
  stack_t cur{};
  if (sigaltstack(nullptr, &cur) != 0) return;
  if (!(cur.ss_flags & SS_DISABLE) && cur.ss_size >= kMinAltStack) return;
  size_t size = static_cast<size_t>(SIGSTKSZ) * 4;
  if (size < kMinAltStack) size = kMinAltStack;
  char* mem = static_cast<char*>(std::malloc(size));
  if (!mem) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = size;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(mem);
    return;
  }
  t_altStack.mem = mem;
  t_altStack.size = size;
  t_altStack.previous = cur;
}

void ArmFatalExitDeadline(unsigned seconds, int exitCode) {
  g_deadlineExitCode = exitCode;
  struct sigaction sa {};
  sa.sa_handler = [](int) { _exit(g_deadlineExitCode); };
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  alarm(seconds);
}

void InstallFatalSignalHandlers(FatalSignalHandler handler) {
  g_fatalHandler.store(handler);
  EnsureAltSignalStack();
  struct sigaction sa {};
  sa.sa_handler = FatalTrampoline;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // A fault inside the handler itself then takes the default action
  // (the kernel forces it for a blocked synchronous fault) instead of
  // nesting on the alternate stack.
  for (int s : kFatalSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kFatalSignals) sigaction(s, &sa, nullptr);
}
