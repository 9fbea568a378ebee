// Processes: the single-instance shared area, spawning with redirection and
// time-out, console signals and the fatal-signal handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base_test_util.h"
#include "platform/base/events.h"
#include "platform/base/osfile.h"
#include "platform/base/shmarea.h"
#include "platform/base/signals.h"
#include "platform/base/spawn.h"
#include "platform/base/sysclock.h"

namespace {

// True when pid is gone or only a zombie waiting to be reaped.
bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or ')', so the last one is
  // looked for. In "123 (a) b) Z 1" the state letter is two characters after it.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

TEST(SharedArea, SingleInstanceLockAcrossProcesses) {
  std::string inst = "basetest-" + std::to_string(getpid());
  setenv("VANTREL_INSTANCE", inst.c_str(), 1);
  const char* base = "ORVO_KORVEL_ShMem";
  EXPECT_EQ("/ORVO_KORVEL_ShMem_" + inst, SharedAreaName(base));
  // Clears an area left by an earlier run that had the same process id.
  SharedAreaRemove(base);

  // The pipe makes the parent wait until the child has tried to take the area; without it the
  // second create below could win the race.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(30);  // never outlive a failed test
    SharedArea a;
    char c = SharedAreaCreate(base, a) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early gives end of file, so read returns
  // 0 and the assertion fails instead of blocking.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  ASSERT_EQ('y', c);

  SharedArea second;
  EXPECT_EQ(kShmAlreadyExists, SharedAreaCreate(base, second));
  EXPECT_EQ(nullptr, second.bytes);
  EXPECT_TRUE(SharedAreaIsHeld(base));

  // Another instance name is another program copy.
  setenv("VANTREL_INSTANCE", (inst + "-other").c_str(), 1);
  // The variable is read when a name is built, so this area must be removed before the old
  // instance name is put back.
  SharedArea other;
  EXPECT_EQ(0, SharedAreaCreate(base, other));
  SharedAreaClose(other);
  SharedAreaRemove(base);
  setenv("VANTREL_INSTANCE", inst.c_str(), 1);

  // A killed holder leaves nothing that blocks the next start.
  kill(holder, SIGKILL);
  int status = 0;
  // kill returns before the target has ended. Waiting for it makes sure its hold on the area is
  // gone before that is checked.
  waitpid(holder, &status, 0);
  EXPECT_FALSE(SharedAreaIsHeld(base));
  SharedArea mine;
  ASSERT_EQ(0, SharedAreaCreate(base, mine));

  // The control command's view (no lock) shares the bytes with the holder.
  SharedArea control;
  ASSERT_EQ(0, SharedAreaOpen(base, control));
  // The first and the last byte are both tried, which shows that the two views share the full size
  // and not just a first page.
  control.bytes[0] = 1;
  control.bytes[kSharedAreaSize - 1] = 7;
  EXPECT_EQ(1, mine.bytes[0]);
  EXPECT_EQ(7, mine.bytes[kSharedAreaSize - 1]);
  SharedAreaClose(control);
  SharedAreaClose(mine);
  EXPECT_TRUE(SharedAreaRemove(base));
  EXPECT_NE(0, SharedAreaOpen(base, control));
}

TEST(Spawn, RedirectionExitCodesAndStartFailures) {
  TempHome home;
  ASSERT_TRUE(osf::WriteFileAtomic(home / "in.txt", "line one\nline two\n"));

  // Output and errors name the same file, and both lines must survive in order. With a separate
  // offset for each stream, "err" would be written over "out".
  SpawnResult r = RunProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, "", home / "both.txt",
                             home / "both.txt", 5000);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ("out\nerr\n", ReadText(home / "both.txt"));

  r = RunProcess({"/bin/sh", "-c", "cat; echo err >&2"}, home / "in.txt", home / "out.txt",
                 home / "err.txt", 5000);
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("line one\nline two\n", ReadText(home / "out.txt"));
  EXPECT_EQ("err\n", ReadText(home / "err.txt"));

  // Arguments reach the program as they are: no shell splits or expands them.
  r = RunProcess({"/bin/echo", "a b", "$HOME", ";", "*"}, "", home / "out.txt", "", 5000);
  EXPECT_EQ("a b $HOME ; *\n", ReadText(home / "out.txt"));

  r = RunProcess({"/bin/pwd"}, "", home / "out.txt", "", 5000, home / "");
  char real[4096];
  // pwd prints the path with symbolic links resolved, so the expected folder is resolved too.
  ASSERT_NE(nullptr, realpath(home.dir().c_str(), real));
  EXPECT_EQ(std::string(real) + "\n", ReadText(home / "out.txt"));

  // The shell kills itself here. Death by a signal is reported as 128 plus its number, so SIGKILL
  // gives 137.
  r = RunProcess({"/bin/sh", "-c", "kill -9 $$"}, "", "", "", 5000);
  EXPECT_EQ(128 + SIGKILL, r.exitCode);

  r = RunProcess({home / "no-such-program"}, "", "", "", 5000);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(ENOENT, r.error);

  // The program exists, so ENOENT can only come from the missing folder of the output file: a
  // failed redirection also counts as not started.
  r = RunProcess({"/bin/true"}, "", home / "no/such/folder/out.txt", "", 5000);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(ENOENT, r.error);
}

TEST(Spawn, TimeOutKillsTheWholeProcessGroup) {
  TempHome home;
  uint64_t t0 = MonotonicMs();
  // The shell puts a sleep in the background, notes its pid in the working folder and waits, so
  // both are still running when the 300 ms are over.
  SpawnResult r = RunProcess({"/bin/sh", "-c", "sleep 30 & echo $! > bg.pid; wait"}, "", "", "", 300,
                             home.dir());
  uint64_t took = MonotonicMs() - t0;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(128 + SIGKILL, r.exitCode);
  // Far below the 30 seconds of the sleep, so the call came back through the kill, yet wide enough
  // for a loaded machine.
  EXPECT_LT(took, 10000u);
  // The leading "0" turns an empty file into 0, which the next line reports; stol would throw on
  // empty text.
  pid_t bg = static_cast<pid_t>(std::stol("0" + ReadText(home / "bg.pid")));
  ASSERT_GT(bg, 0);
  // Polls for up to two seconds, because the orphan's end is not synchronous with the return of
  // RunProcess.
  for (int i = 0; i < 100 && !ProcessGone(bg); ++i) SleepMs(20);
  EXPECT_TRUE(ProcessGone(bg)) << "the program's own child survived the time-out";
}

TEST(Spawn, ChildDoesNotInheritBlockedConsoleSignals) {
  // A blocked mask survives fork and exec. If the child kept it, SIGTERM would stay pending, the
  // sleep would finish and the exit code would be 0 instead of 143.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  SpawnResult r = RunProcess({"/bin/sh", "-c", "kill -TERM $$; sleep 5"}, "", "", "", 20000);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(128 + SIGTERM, r.exitCode);
}

namespace {
std::atomic<int> g_lastEvent{-1};
AutoResetEvent g_gotEvent;
// The value is stored before the event is set, so a thread woken by g_gotEvent reads the code that
// belongs to this wake-up.
int RecordConsoleEvent(unsigned event) {
  g_lastEvent = static_cast<int>(event);
  g_gotEvent.Set();
  return 1;
}
}  // namespace

TEST(Signals, ConsoleSignalsArriveAsWindowsEvents) {
  InstallConsoleSignals(RecordConsoleEvent);
  // The numbers are the Windows codes for Ctrl+C, close and shutdown. Signals go out one at a
  // time, since only the last code is kept.
  const std::pair<int, int> cases[] = {{SIGINT, 0}, {SIGHUP, 2}, {SIGTERM, 6}};
  for (auto [sig, event] : cases) {
    ASSERT_EQ(0, kill(getpid(), sig));
    ASSERT_TRUE(g_gotEvent.Wait(5000)) << "signal " << sig;
    EXPECT_EQ(event, g_lastEvent.load());
  }
}

namespace {

// Async-signal-safe: what a real handler does before it ends the process.
void TestFatalHandler(int sig) {
  char msg[] = "fatal handler ran: signal 00\n";
  // Counted from the end, the array holds the NUL, the newline, the units and the tens, so signal
  // 6 prints as "06". Formatting by hand avoids snprintf, which is not async-signal-safe.
  msg[sizeof msg - 4] = static_cast<char>('0' + sig / 10);
  msg[sizeof msg - 3] = static_cast<char>('0' + sig % 10);
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  _exit(45233);  // the shell sees 45233 & 0xFF
}

void FaultOnProtectedPage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

volatile int g_depthLimit = 1 << 30;
// Each frame holds at least 2048 bytes, so fewer than 256 calls fill a 512 KiB stack, long before
// the depth limit. The volatile array and the addition after the call keep the compiler from
// turning the recursion into a loop.
int Recurse(int depth) {
  volatile char pad[2048];
  pad[depth % sizeof pad] = static_cast<char>(depth);
  if (depth > g_depthLimit) return pad[0];
  return Recurse(depth + 1) + pad[depth % sizeof pad];
}

// Overflows the stack of a fresh thread that has only its own alternate
// stack to run the handler on.
void OverflowInThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t t;
  pthread_create(
      &t, &attr,
      [](void*) -> void* {
        // An alternate stack belongs to one thread, so it has to be set up in here. Without it the
        // kernel has no room to run the handler once the stack is full.
        EnsureAltSignalStack();
        Recurse(0);
        return nullptr;
      },
      nullptr);
  pthread_join(t, nullptr);
}

}  // namespace

TEST(SignalsDeathTest, FatalSignalsRunTheHandlerAndEndTheProcess) {
  // This style starts the test program afresh for each death test instead of only forking, which
  // matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the low eight bits of an exit status reach the parent: 45233 is 176 * 256 + 177, so 177
  // is expected.
  const int code = 45233 & 0xFF;
  EXPECT_EXIT((InstallFatalSignalHandlers(TestFatalHandler), FaultOnProtectedPage()),
              testing::ExitedWithCode(code), "fatal handler ran: signal 11");
  EXPECT_EXIT((InstallFatalSignalHandlers(TestFatalHandler), OverflowInThread()),
              testing::ExitedWithCode(code), "fatal handler ran: signal 11");
  EXPECT_EXIT((InstallFatalSignalHandlers(TestFatalHandler), abort()), testing::ExitedWithCode(code),
              "fatal handler ran: signal 06");
}

TEST(Signals, EveryThreadGetsAnAlternateStack) {
  std::thread([] {
    EnsureAltSignalStack();
    EnsureAltSignalStack();  // idempotent
    // With a null first argument sigaltstack only reports the current setting. A new thread starts
    // with none, so what is seen here comes from the calls above.
    stack_t ss{};
    ASSERT_EQ(0, sigaltstack(nullptr, &ss));
    EXPECT_FALSE(ss.ss_flags & SS_DISABLE);
    EXPECT_GE(ss.ss_size, 64u * 1024u);
  }).join();
}
