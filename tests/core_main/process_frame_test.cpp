// The process frame: heap wrappers, thread registry, console events and the
// fatal-signal handler.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/process_frame.h"
#include "gateway/delivery/libbind.h"
#include "platform/base/sysclock.h"
#include "platform/tobrin/bind.h"
#include "tests/common/temp_home.h"

namespace {

TEST(GWmalloc, ZeroSizeGivesZeroedSpareAndCounts) {
  int before = core::LiveBlockCount;
  auto* p = static_cast<unsigned char*>(core::GWmalloc(0));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(core::LiveBlockCount, before + 1);
  EXPECT_EQ(core::GWfree(p), 1);
  EXPECT_EQ(core::LiveBlockCount, before);
}

TEST(GWmalloc, ReallocZeroFillsGrowthAndForeignFreeIsRefused) {
  auto* p = static_cast<char*>(core::GWmalloc(8));
  memset(p, 'x', 8 + 64);
  p = static_cast<char*>(core::GWrealloc(p, 200));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 'x');
  for (int i = 72; i < 264; ++i) ASSERT_EQ(p[i], 0) << i;
  int count = core::LiveBlockCount;
  char notOurs[128] = {};
  EXPECT_EQ(core::GWfree(notOurs + 64), 0);
  EXPECT_EQ(core::LiveBlockCount, count);
  EXPECT_EQ(core::GWfree(p), 1);
}

TEST(ThreadRegistry, FullRegistryAndSlotReuse) {
  core::ClearThreadRegistry();
  EXPECT_EQ(core::ReleaseThreadNumber(), 0);  // never registered
  EXPECT_EQ(core::GetThreadNumber(), 0);
  // One thread may hold several slots; fill all of them.
  for (int i = 1; i <= core::kThreadRegistrySize; ++i) ASSERT_EQ(core::AssignThreadNumber("filler"), i);
  EXPECT_EQ(core::AssignThreadNumber("one too many"), 0);
  EXPECT_EQ(core::ReleaseThreadNumber(), 1);  // frees the first slot held
  EXPECT_EQ(core::AssignThreadNumber("again"), 1);
  core::ClearThreadRegistry();
}

TEST(ThreadRegistry, WorkerFrameNumbersAndCountsThreads) {
  core::ClearThreadRegistry();
  std::atomic<int> seenNumber{-1};
  std::string seenName;
  std::atomic<bool> release{false};
  ASSERT_TRUE(core::StartWorkerThread("ThreadUnderTest", [&] {
    seenName = core::GetThreadDescription();
    seenNumber = core::GetThreadNumber();  // published last: the name is ready
    while (!release) SleepMs(5);
  }));
  while (seenNumber < 0) SleepMs(5);
  EXPECT_EQ(seenNumber, 1);
  EXPECT_EQ(seenName, "ThreadUnderTest");
  EXPECT_EQ(core::ActiveThreadCount, 1);
  release = true;
  for (int i = 0; i < 400 && core::ActiveThreadCount > 0; ++i) SleepMs(5);
  EXPECT_EQ(core::ActiveThreadCount, 0);
  core::DecrementActiveThreadCount();  // never below zero
  EXPECT_EQ(core::ActiveThreadCount, 0);
}

TEST(HandlerRoutine, WhichConsoleEventsStop) {
  struct Case {
    unsigned event;
    bool stops;
  } cases[] = {{0, true}, {1, true}, {2, true}, {5, false}, {6, true}};
  for (const auto& c : cases) {
    core::ShutdownFlag = 0;
    EXPECT_EQ(core::HandlerRoutine(c.event), 1);
    EXPECT_EQ(core::ShutdownFlag != 0, c.stops) << c.event;
  }
  core::ShutdownFlag = 0;
}

// A fault in a registered worker ends the process with 45233 and leaves one
// EXCEPT.LOG entry naming the thread, even when two threads fault.
TEST(UnhandledException, WorkerFaultWritesExceptLogOnceAndExits) {
  // Forked, not re-run: the child must write into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempHome home("frame");
  ASSERT_FALSE(home.dir().empty());
  EXPECT_EXIT(
      {
        core::InstallProcessHandlers();
        core::ClearThreadRegistry();
        for (int i = 0; i < 2; ++i) {
          core::StartWorkerThread("ThreadThatFaults", [] {
            SleepMs(50);
            raise(SIGSEGV);
          });
        }
        SleepMs(5000);
        _exit(3);
      },
      ::testing::ExitedWithCode(core::kExceptionExitCode & 0xFF), "Exception occurred in thread #");
  std::string log = ReadText(home / "PRIVATE/EXCEPT.LOG");
  EXPECT_NE(log.find("Exception occurred in thread #"), std::string::npos) << log;
  EXPECT_NE(log.find("Thread Description:  ThreadThatFaults\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" @ "), std::string::npos);
  EXPECT_EQ(log.find("Exception occurred"), log.rfind("Exception occurred")) << "written twice";
  EXPECT_NE(log.find("-------\r\n"), std::string::npos);
}

// A crash while the message-id stores are bound and in use, where a
// clean-up step waits on a lock the faulting thread holds (as a crash
// inside the allocator leaves it): the process still ends with its crash
// code, and what the store committed is there after the restart.
TEST(UnhandledException, CrashWithStoresBoundEndsEvenWhenCleanUpBlocks) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempHome home("crash");
  ASSERT_FALSE(home.dir().empty());
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
  EXPECT_EXIT(
      {
        core::InstallProcessHandlers();
        core::ClearThreadRegistry();
        if (!LoadTobrinDLL() || gw::SMSCMessageIdAdd("SMPP1", "5A5A", "MSG00000042", "alice", "1", "2") != 1)
          _exit(2);
        static std::mutex held;
        core::ExceptionCleanupHooks[0] = CloseTobrinMessageIdStores;
        core::ExceptionCleanupHooks[1] = [] { std::lock_guard<std::mutex> wait(held); };
        core::StartWorkerThread("ThreadThatFaults", [] {
          held.lock();
          raise(SIGSEGV);
        });
        SleepMs(60000);
        _exit(3);
      },
      ::testing::ExitedWithCode(core::kExceptionExitCode & 0xFF), "Exception occurred in thread #");
  std::string log = ReadText(home / "PRIVATE/EXCEPT.LOG");
  EXPECT_NE(log.find("Thread Description:  ThreadThatFaults\r\n"), std::string::npos) << log;
  ResetTobrinBindingForTests();
  ASSERT_NE(LoadTobrinDLL(), nullptr);
  char local[200] = "";  // at least the engine's message-id size
  EXPECT_EQ(gw::SMSCMessageIdFind("SMPP1", "5A5A", local), 1);
  EXPECT_STREQ(local, "MSG00000042");
  CloseTobrinMessageIdStores();
  ResetTobrinBindingForTests();
}

}  // namespace
