// Sender threads started over a real KORVEL.INI and data folder: slots and
// their lock files, restarts from the minute tick, back-off, notices,
// backup routes and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/connection_errors.h"
#include "core/process_frame.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/sender_start.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/settings/settings.h"
#include "platform/base/eventlog.h"
#include "platform/base/osfile.h"
#include "senders_fixture.h"

using namespace gw;

namespace {

bool IsHeld(const std::string& path) { return std::filesystem::exists(path) && !osf::IsLockFree(path); }

// A stand-in SMPP kind whose connect the test steers.
std::atomic<bool> g_connectFails{true};
std::atomic<int> g_connects{0};
std::atomic<int> g_disconnects{0};

bool SteeredConnect(SenderState&, std::string& errorText) {
  ++g_connects;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!g_connectFails) return true;
  errorText = "SMPP Failure -- Unable to connect to SMPP server at a:2775";
  return false;
}

// Connected until a stop, or until connects start failing (the link drops);
// each pass ends with the reload checks, as a real scan pass does.
void SteeredRun(SenderState& state) {
  while (!SenderShouldStop(state) && !g_connectFails) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RunSenderReloadChecks(state);
  }
}

void SteeredDisconnect(SenderState&) { ++g_disconnects; }

class SenderThreadsTest : public SendersTest {
 protected:
  void SetUp() override {
    SendersTest::SetUp();
    ShutdownFlag = 0;
    WaitKnobsForTests().senderStepMs = 20;
    g_connectFails = true;
    g_connects = 0;
    g_disconnects = 0;
  }
  void TearDown() override {
    EXPECT_TRUE(StopWorkerThreads()) << "threads left running";
    steering_.reset();
    WaitKnobsForTests().senderStepMs = 1000;
    SendersTest::TearDown();
  }
  // The SMPP kind with its link steered by the test.
  void SteerSmpp() {
    steered_ = ChooseSenderKind("SMPP - ");
    steered_.connect = SteeredConnect;
    steered_.runConnected = SteeredRun;
    steered_.disconnect = SteeredDisconnect;
    steering_.emplace(steered_);
  }
  std::string Lock(unsigned i, unsigned j) const { return ConnectionLockPath(i, j); }
  static char* SlotText(const std::string& text) {
    char* slot = static_cast<char*>(GWmalloc(text.size() + 128));
    strcpy(slot, text.c_str());
    return slot;
  }

  SenderKindOps steered_{};
  std::optional<ScopedSenderKind> steering_;
};

TEST_F(SenderThreadsTest, OneThreadPerSlotAndDeadSlotsRestartAtTheMinuteTick) {
  WriteIni(
      "[KORVEL]\nModem1=SMPP - a:2775\nModem2=HTTP - b:80\nInitRetryDelay=3600\n"
      "[SMPP - a:2775]\nTransmitterCount=2\n");
  StartConnectionThreads(1);
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(Lock(1, 1)) && IsHeld(Lock(1, 2)) && IsHeld(Lock(2, 1)); }));
  EXPECT_EQ(ActiveThreadCount.load(), 3);
  EXPECT_FALSE(Exists(Lock(2, 2)));
  EXPECT_EQ(Lock(1, 2), home_ + "PRIVATE/STATS/ROUTE-1-2.LCK");

  // Live slots are left alone.
  StartConnectionThreads(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ActiveThreadCount.load(), 3);
  EXPECT_EQ(RoutingDbResetFlag.load(), 0);

  // A slot whose thread died gets a new one at the next minute tick.
  RequestSenderSlotEnd(1, 2);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(Lock(1, 2)) && ActiveThreadCount == 2; }));
  StartConnectionThreads(0);
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(Lock(1, 2)); }));
  EXPECT_EQ(ActiveThreadCount.load(), 3);
  EXPECT_EQ(RoutingDbResetFlag.load(), 0) << "only a restarted first slot resets the routing database";

  RequestSenderSlotEnd(2, 1);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(Lock(2, 1)); }));
  StartConnectionThreads(0);
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(Lock(2, 1)); }));
  EXPECT_EQ(RoutingDbResetFlag.load(), 1);

  // Each connection's failure shows in the SMSOUT log and its .ERR file.
  std::string log = SmsOutLog();
  EXPECT_NE(log.find(",System,,SMPP - a:2775,SMPP Failure -- Support DLL Plomet.DLL did not initialize"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(",System,,HTTP - b:80,HTTP Failure -- Unable to connect to HTTP server at b:80"),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadText(PrivatePath("SMPP - a-2775.ERR")), "SMPP Failure -- Support DLL Plomet.DLL did not initialize");

  ShutdownFlag = 1;
  ASSERT_TRUE(WaitUntil([] { return ActiveThreadCount == 0; }));
  EXPECT_FALSE(Exists(Lock(1, 1)));
  EXPECT_FALSE(Exists(Lock(1, 2)));
  EXPECT_FALSE(Exists(Lock(2, 1)));
}

TEST_F(SenderThreadsTest, StaleLockFilesAreReclaimedAndHeldOnesRespected) {
  WriteIni("[KORVEL]\nModem1=SMPP - a:2775\nModem2=SMPP - b:2775\nInitRetryDelay=3600\n");
  osf::MakeDirs(home_ + "PRIVATE/STATS/");
  // Slot 1-1: a file left behind by a crashed run. Slot 2-1: held by a
  // live owner.
  std::ofstream(Lock(1, 1)) << "stale";
  osf::File held;
  ASSERT_EQ(osf::OpenFile(Lock(2, 1), osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, held), 0);

  StartConnectionThreads(1);
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(Lock(1, 1)) && Exists(PrivatePath("SMPP - a-2775.ERR")); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ActiveThreadCount.load(), 1) << "the held slot got no second thread";
  EXPECT_FALSE(Exists(PrivatePath("SMPP - b-2775.ERR")));

  // Once its owner is gone, the slot is taken at the next minute tick.
  held.Close();
  StartConnectionThreads(0);
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(Lock(2, 1)); }));
  EXPECT_EQ(ActiveThreadCount.load(), 2);
}

TEST_F(SenderThreadsTest, StartUpProbesGapsButTheMinuteTickStopsAtTheFirst) {
  WriteIni("[KORVEL]\nModem1=SMPP - a:1\nModem2=SMPP - b:1\nModem4=SMPP - d:1\nInitRetryDelay=3600\n");
  StartConnectionThreads(1);
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(Lock(1, 1)) && IsHeld(Lock(2, 1)) && IsHeld(Lock(4, 1)); }));
  RequestSenderSlotEnd(4, 1);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(Lock(4, 1)); }));
  StartConnectionThreads(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Exists(Lock(4, 1)));
  EXPECT_EQ(ActiveThreadCount.load(), 2);
}

TEST_F(SenderThreadsTest, RemovedConnectionAndDroppedSlotEndTheirThreads) {
  WriteIni(
      "[KORVEL]\nModem1=SMPP - a:1\nModem2=SMPP - b:1\nInitRetryDelay=3600\n"
      "[SMPP - a:1]\nTransmitterCount=2\n");
  StartConnectionThreads(1);
  // Both connections have tried once, so each thread runs its reload checks
  // (a thread that reads its connection after the change just ends).
  ASSERT_TRUE(WaitUntil([&] {
    return IsHeld(Lock(1, 2)) && IsHeld(Lock(2, 1)) && Exists(PrivatePath("SMPP - a-1.ERR")) &&
           Exists(PrivatePath("SMPP - b-1.ERR"));
  }));
  WriteIni(
      "[KORVEL]\nModem1=SMPP - a:1\nInitRetryDelay=3600\n"
      "[SMPP - a:1]\nTransmitterCount=1\n");
  ASSERT_TRUE(WaitUntil([&] { return !Exists(Lock(2, 1)) && !Exists(Lock(1, 2)); }));
  EXPECT_TRUE(IsHeld(Lock(1, 1)));
  // A thread gives up its lock file before it leaves the count.
  EXPECT_TRUE(WaitUntil([] { return ActiveThreadCount.load() == 1; })) << ActiveThreadCount.load();
  EXPECT_TRUE(WaitUntil([] { return RoutingDbResetFlag.load() == 1; })) << "the removed connection's check resets routing";
  StartConnectionThreads(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ActiveThreadCount.load(), 1);
}

TEST_F(SenderThreadsTest, NoticeAfterTheThirdFailureAndResolvedOnce) {
  SteerSmpp();
  WriteIni("[KORVEL]\nModem1=SMPP - a:2775\nInitRetryDelay=0\n[SMPP - a:2775]\nRouteName=R1\n");
  const std::string errorNotice = "Error initializing SMSC Interface 'R1' (SMPP - a:2775).  Interface is not available.";
  const std::string resolvedNotice =
      "SMSC Interface 'R1' (SMPP - a:2775) successfully initiaized.  Error condition resolved.";
  auto notices = [] {
    std::string all;
    for (const EventEntry& e : ReadEvents()) all = e.text + "\n" + all;  // oldest first
    return all;
  };

  StartConnectionThreads(1);
  ASSERT_TRUE(WaitUntil([] { return g_connects >= 2; }));
  // Read before the third attempt began: no notice yet.
  std::string early = notices();
  if (g_connects <= 2) {
    EXPECT_EQ(early, "");
  }
  ASSERT_TRUE(WaitUntil([] { return g_connects >= 10; }));
  EXPECT_EQ(notices(), errorNotice + "\n") << "one notice for the whole error state";
  EXPECT_EQ(ReadText(PrivatePath("SMPP - a-2775.ERR")), "SMPP Failure -- Unable to connect to SMPP server at a:2775");
  EXPECT_NE(SmsOutLog().find(",System,,SMPP - a:2775,SMPP Failure -- Unable to connect to SMPP server at "
                             "a:2775,SMSCRouteName=R1\r\n"),
            std::string::npos);

  g_connectFails = false;
  ASSERT_TRUE(WaitUntil([&] { return notices() == errorNotice + "\n" + resolvedNotice + "\n"; })) << notices();
  EXPECT_TRUE(WaitUntil([&] { return !Exists(PrivatePath("SMPP - a-2775.ERR")); }));
  int connected = g_connects;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_connects.load(), connected) << "stays connected";

  // The link drops and connects fail again: a new error state, one notice.
  g_connects = 0;
  g_connectFails = true;
  ASSERT_TRUE(WaitUntil([] { return g_connects >= 10; }));
  EXPECT_EQ(notices(), errorNotice + "\n" + resolvedNotice + "\n" + errorNotice + "\n");
  EXPECT_GE(g_disconnects.load(), 1);
}

TEST_F(SenderThreadsTest, ShutdownDuringALongBackOffEndsWithinASecond) {
  WaitKnobsForTests().senderStepMs = 1000;
  WriteIni("[KORVEL]\nModem1=COM3\nInitRetryDelay=3600\n");
  StartConnectionThreads(1);
  ASSERT_TRUE(WaitUntil([&] { return Exists(PrivatePath("COM3.ERR")); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  ShutdownFlag = 1;
  ASSERT_TRUE(WaitUntil([] { return ActiveThreadCount == 0; }, 5000));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_FALSE(Exists(Lock(1, 1)));
  EXPECT_EQ(ReadText(PrivatePath("COM3.ERR")),
            "Modem Failure -- Unable to access modem, ensure that it is powered on and passes diagnostic tests.");
}

TEST_F(SenderThreadsTest, BackupConnectsOnlyWhileItsPrimaryIsInError) {
  SetDebugLog(true);
  SteerSmpp();
  g_connectFails = false;
  WriteIni(
      "[KORVEL]\nModem1=COM3\nModem2=SMPP - b:1\nInitRetryDelay=0\n"
      "[SMPP - b:1]\nBackupForRoute=Modem - COM3\n");
  // Only the backup's thread runs; the test plays the primary's .ERR file.
  osf::MakeDirs(home_ + "PRIVATE/STATS/");
  ASSERT_TRUE(StartSenderThread(SlotText(Lock(2, 1) + ",2,1")));
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(Lock(2, 1)); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_connects.load(), 0) << "the primary works";

  WriteConnectionErrorFile("COM3", "Modem Failure");
  ASSERT_TRUE(WaitUntil([] { return g_connects >= 1; }));

  WriteConnectionErrorFile("COM3", "");
  ASSERT_TRUE(WaitUntil([] { return g_disconnects >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int connects = g_connects;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_connects.load(), connects) << "waiting for the primary again";

  // Back to waiting: the thread says again what it is a backup for.
  std::string log;
  EXPECT_TRUE(WaitUntil([&] {
    log = ReadText(home_ + "LOGS/SMSDEBUG.LOG");
    return CountOf(log, "Route SMPP - b:1 is a backup for COM3") >= 2;
  }));
  EXPECT_EQ(CountOf(log, "Route SMPP - b:1 is a backup for COM3"), 2u) << log;
  EXPECT_EQ(CountOf(log, "Activating backup route SMPP - b:1 for COM3"), 1u) << log;
}

TEST_F(SenderThreadsTest, LocalRoutingThread) {
  // A proxy nobody listens on makes the virtual SMSC's connection test fail.
  WriteIni("[KORVEL]\nInitRetryDelay=3600\n[SDKLINK - VirtualSMSC]\nHTTPProxy=127.0.0.1:1\n");
  osf::MakeDirs(home_ + "PRIVATE/STATS/");
  // A slot text without commas: the lock file is the whole text, and the
  // thread is the virtual SMSC.
  std::string lock = home_ + "PRIVATE/STATS/LOCAL.LCK";
  ASSERT_TRUE(StartSenderThread(SlotText(lock)));
  ASSERT_TRUE(WaitUntil([&] { return IsHeld(lock) && Exists(PrivatePath("SDKLINK - VirtualSMSC.ERR")); }));
  ASSERT_TRUE(StartSenderThread(nullptr));
  ASSERT_TRUE(WaitUntil([] { return ActiveThreadCount == 2; }));
  EXPECT_NE(SmsOutLog().find(
                ",System,,SDKLINK - VirtualSMSC,HTTP Failure -- Unable to connect to HTTP proxy server at 127.0.0.1:1"),
            std::string::npos);
}

}  // namespace
