// Scan passes over a real queue tree with a stand-in connection kind whose
// send step records what it was given: selection, passing over, caching,
// fairness, the message lock between sender slots and long-message order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_handoff.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/qcache.h"
#include "gateway/delivery/queue_prefetch.h"
#include "gateway/delivery/queue_scan.h"
#include "gateway/delivery/segment_groups.h"
#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_start.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/routing/routing_db.h"
#include "platform/base/name_feed.h"
#include "platform/base/osfile.h"
#include "scan_fixture.h"

using namespace gw;

namespace {

// What the stand-in kind was asked to send: "<connection>|<relative name>".
std::mutex g_sentLock;
std::vector<std::string> g_sent;
std::atomic<bool> g_fail{false};
std::atomic<int> g_sendDelayMs{0};
// Messages taken over as a window would (SendStatus::Handed), still open.
std::vector<QueuedMessage> g_handed;
bool g_hand = false;
bool g_restartAfterSend = false;
int g_loads = 0;

// Called first by each send (the sending thread), when set.
std::function<void(const QueuedMessage&)> g_onSend;

void FakeSend(SenderState& state, QueuedMessage& message, SendResult& result) {
  if (g_onSend) g_onSend(message);
  if (g_sendDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(g_sendDelayMs));
  {
    std::lock_guard<std::mutex> hold(g_sentLock);
    g_sent.push_back(std::string(state.connectionName) + "|" + message.relativeName);
  }
  if (g_restartAfterSend) state.restartPass = true;
  if (g_hand) {
    g_handed.push_back(std::move(message));
    result.status = SendStatus::Handed;
  } else if (g_fail) {
    result.status = SendStatus::Failed;
    result.errorText = "boom";
  } else {
    result.status = SendStatus::Sent;
  }
}

std::vector<std::string> Sent() {
  std::lock_guard<std::mutex> hold(g_sentLock);
  return g_sent;
}

void EndOfPassNothing(SenderState&, uint32_t) {}
void CountLoads(SenderState&, SMSMessageRecord&) { ++g_loads; }
bool ConnectAlways(SenderState&, std::string&) { return true; }
bool SetUpAlways(SenderState&) { return true; }
void Nothing(SenderState&) {}

const char* kConnection = "HTTP - fake:80";

class QueueScanTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    g_sent.clear();
    g_fail = false;
    g_sendDelayMs = 0;
    g_handed.clear();
    g_hand = false;
    g_restartAfterSend = false;
    g_loads = 0;
    g_onSend = nullptr;
    ResetQCache();
    ops_ = SenderKindOps{"HTTP - ", ConnectionKind::Http, false, 0, SetUpAlways, ConnectAlways, RunScanPasses,
                         Nothing, Nothing, FakeSend, nullptr, nullptr, EndOfPassNothing};
    state_.kind = &ops_;
    snprintf(state_.connectionName, sizeof state_.connectionName, "%s", kConnection);
    state_.retryMaxAttempts = 20;
  }
  void TearDown() override {
    g_onSend = nullptr;
    StopThreads();
    g_handed.clear();
    SkipQFree(state_.skipQ);
    WaitKnobsForTests().senderStepMs = 1000;
    ResetQCache();
    ScanTest::TearDown();
  }
  // Puts the stand-in kind before the table for the threads of real slots.
  void InstallFakeHttpKind() {
    installed_ = ops_;
    installed_.endOfPass = nullptr;  // one wait step between passes
    scoped_.emplace(installed_);
    WaitKnobsForTests().senderStepMs = 20;
  }
  void StopThreads() {
    EXPECT_TRUE(StopWorkerThreads()) << "threads left running";
    scoped_.reset();
  }
  size_t QueuedCount() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(qdir_)) {
      std::string name = e.path().filename().string();
      if (name.size() > 4 && (name.substr(name.size() - 4) == ".req" || name.substr(name.size() - 4) == ".REQ")) ++n;
    }
    return n;
  }
  static std::vector<std::string> With(const std::string& connection, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) out.push_back(connection + "|" + n);
    return out;
  }

  void ThresholdPlusOnePerPass(bool hand);
  // A round of the hand-off tests: the connection hands its messages to a
  // window (hand) or sends them; the round's own folder.
  static std::string StartHandOffRound(bool hand) {
    g_hand = hand;
    g_sent.clear();
    return hand ? "alice/" : "bob/";
  }

  SenderKindOps ops_{};
  SenderKindOps installed_{};
  std::optional<ScopedSenderKind> scoped_;
  SenderState state_;
};

TEST_F(QueueScanTest, APassTakesWhatIsForItAndPassesOverTheRest) {
  WriteIni("Modem1=HTTP - fake:80\nRetryDelay=600\n", "[HTTP - fake:80]\nRouteName=Fast\n");
  state_.routeName = "Fast";
  Queue("VT01.req", "+1");
  Queue("alice/VT02.req", "+1");
  Queue("bob###0001/VT03.req", "+1");
  Queue("VT04.req", "+1", "SMSCRoute=Other\r\n");
  Queue("VT05.req", "");
  Queue("VT06.req", "+1", "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=" + FormatQueueTimestamp() + "\r\n");
  Queue("VT07.req", "+1", "SMSCRoute=~~invalid~~\r\n");
  Queue("RT_-_Other_-_alice/VT08.req", "+1");
  Queue("RT_-_Fast_-_alice/VT09.req", "+1", "SMSCRoute=fast\r\n");

  EXPECT_EQ(RunScanPass(state_), 4u);
  EXPECT_EQ(Sent(), With(kConnection, {"VT01.req", "alice/VT02.req", "bob###0001/VT03.req",
                                       "RT_-_Fast_-_alice/VT09.req"}));
  for (const char* gone : {"VT01.req", "alice/VT02.req", "bob###0001/VT03.req", "VT05.req", "VT07.req",
                           "RT_-_Fast_-_alice/VT09.req"})
    EXPECT_FALSE(Exists(qdir_ + gone)) << gone;
  for (const char* kept : {"VT04.req", "VT06.req", "RT_-_Other_-_alice/VT08.req"})
    EXPECT_TRUE(Exists(qdir_ + kept)) << kept;
  std::string log = SmsOutLog();
  EXPECT_EQ(CountOf(log, "OK -- HTTP - fake:80"), 4u) << log;
  EXPECT_EQ(CountOf(log, "Error:  No SMSC defined to route message"), 1u) << log;
  EXPECT_EQ(CountOf(log, "VT05.req"), 1u) << "a file without a recipient fails with a trace";
  EXPECT_TRUE(Exists(qdir_ + "VT05.ERR"));

  // The message for another route was cached: later passes do not open it,
  // even when its file would now be taken.
  std::string value;
  ASSERT_TRUE(RoutingDbLookup("VT04.req", &value));
  EXPECT_EQ(value, "*=Other");
  Queue("VT04.req", "+1");
  EXPECT_EQ(RunScanPass(state_), 0u);
  RoutingDbRemove("VT04.req");
  EXPECT_EQ(RunScanPass(state_), 1u);

  // Without route queues the other route's folder is a user folder.
  WriteIni("Modem1=HTTP - fake:80\nRetryDelay=600\nUseRouteQueues=No\n", "[HTTP - fake:80]\nRouteName=Fast\n");
  EXPECT_EQ(RunScanPass(state_), 1u);
  EXPECT_EQ(Sent().back(), std::string(kConnection) + "|RT_-_Other_-_alice/VT08.req");
  EXPECT_TRUE(Exists(qdir_ + "VT06.req")) << "its retry is not due yet";
}

// Files that can never be sent never reach the connection: each leaves one
// SMSOUT line naming it and the reason, and its error-queue copy.
TEST_F(QueueScanTest, FilesThatCannotBeSentFailWithATraceAndACopy) {
  WriteIni("Modem1=HTTP - fake:80\n");
  static const char kNulPhone[] = "[SMS]\r\nPhoneNumber=44\0" "10006\r\nData=hi\r\n";
  std::string random;
  for (int i = 0; i < 4096; ++i) random += static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"RANDOM.req", random, "not a message file"},
      {"EMPTY.req", "", "empty file"},
      {"NOPHONE.req", "[SMS]\r\nSender=1\r\nData=hi\r\n", "no recipient (PhoneNumber)"},
      {"NOSECTION.req", "PhoneNumber=+4477\r\nData=hi\r\n", "not a message file"},
      {"BIGSECTION.req", "[" + std::string(100 * 1024, 'S') + "]\r\nPhoneNumber=1\r\n", "not a message file"},
      {"CRPHONE.req", "[SMS]\r\nPhoneNumber=44\r10006\r\nData=hi\r\n", "PhoneNumber holds a control character"},
      {"NULPHONE.req", std::string(kNulPhone, sizeof kNulPhone - 1),
       "PhoneNumber holds a control character"},
      {"PATHPHONE.req", "[SMS]\r\nPhoneNumber=../../../x\r\nData=hi\r\n", "invalid recipient address"},
      {"HUGEDATA.req", "[SMS]\r\nPhoneNumber=+4477\r\nData=" + std::string(10 * 1024 * 1024, 'd') + "\r\n",
       "Data longer than 8191 characters"},
      {"ODDHEX.req", "[SMS]\r\nPhoneNumber=+4477\r\nBinary=1\r\nData=ABC\r\n",
       "binary Data is not hexadecimal octets"},
      {"NOTHEX.req", "[SMS]\r\nPhoneNumber=+4477\r\nBinary=1\r\nData=ZZ\r\n",
       "binary Data is not hexadecimal octets"},
      {"BIGUDH.req", "[SMS]\r\nPhoneNumber=+4477\r\nUDH=" + std::string(10000, 'A') + "\r\nData=hi\r\n",
       "UDH longer than 499 characters"},
      {"LONGNUM.req", "[SMS]\r\nPhoneNumber=" + std::string(10000, '4') + "\r\nData=hi\r\n",
       "PhoneNumber longer than 149 characters"},
  };
  for (const Case& c : cases) PublishText(qdir_ + c.name, c.text);
  Queue("GOOD.req", "+4477", "", "tab\there");

  EXPECT_EQ(RunScanPass(state_), 1u);
  EXPECT_EQ(Sent(), With(kConnection, {"GOOD.req"}));
  std::string log = SmsOutLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    std::string stem = name.substr(0, name.size() - 4);
    EXPECT_EQ(CountOf(log, name + ","), 1u) << log.substr(0, 4000);
    size_t at = log.find(name + ",");
    if (at != std::string::npos) {
      std::string line = log.substr(at, log.find("\r\n", at) - at);
      EXPECT_NE(line.find(c.reason), std::string::npos) << line.substr(0, 300);
    }
    EXPECT_FALSE(Exists(qdir_ + name));
    ASSERT_TRUE(Exists(qdir_ + stem + ".ERR"));
    EXPECT_EQ(ReadText(qdir_ + stem + ".ERR"), c.text);
  }
  EXPECT_EQ(RunScanPass(state_), 0u);  // nothing comes back
}

// A link dropped into a queue folder is never followed: its target keeps
// every byte, and the link itself goes with a warning. Links put where the
// error-queue copy or a segment group's lock file goes are not written
// through either.
TEST_F(QueueScanTest, LinksInTheQueueAreNeverWrittenThrough) {
  WriteIni("Modem1=HTTP - fake:80\n");
  std::string victim = home_ + "victim.txt";
  const std::string precious = "[SMS]\r\nPhoneNumber=+4477\r\nData=precious\r\n";
  WriteText(victim, precious);
  std::filesystem::create_symlink(victim, qdir_ + "BADLINK.req");
  std::filesystem::create_symlink(victim, qdir_ + "NOPHONE.ERR");
  PublishText(qdir_ + "NOPHONE.req", "[SMS]\r\nData=x\r\n");

  EXPECT_EQ(RunScanPass(state_), 0u);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ReadText(victim), precious);
  EXPECT_FALSE(std::filesystem::is_symlink(qdir_ + "BADLINK.req"));
  EXPECT_FALSE(Exists(qdir_ + "NOPHONE.req"));
  std::string events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  EXPECT_NE(events.find("BADLINK.req in the queue is not a regular file"), std::string::npos) << events;
}

LocalDelivery FakeLocalUsers(SMSMessageRecord& record, const char*) {
  std::string to = record.PhoneNumber;
  if (to == "+local") return LocalDelivery::Delivered;
  if (to == "+busy") return LocalDelivery::Failed;
  return LocalDelivery::NotLocal;
}

TEST_F(QueueScanTest, LocalUsersAndTheNamesOfABackupsPrimary) {
  DeliverToLocalUserHook = FakeLocalUsers;
  state_.backupConnection = "SMPP - a:2775";
  state_.backupRouteName = "Main";
  Queue("VT01.req", "+local");
  Queue("VT02.req", "+busy");
  Queue("VT03.req", "+1", "SMSCRoute=SMPP - A:2775\r\n");
  Queue("VT04.req", "+1", "SMSCRoute=main\r\n");
  Queue("VT05.req", "+1", "SMSCRoute=SMPP - b:2775\r\n");
  EXPECT_EQ(RunScanPass(state_), 2u);
  DeliverToLocalUserHook = nullptr;
  EXPECT_EQ(Sent(), With(kConnection, {"VT03.req", "VT04.req"}));
  EXPECT_FALSE(Exists(qdir_ + "VT01.req")) << "delivered locally";
  EXPECT_TRUE(Exists(qdir_ + "VT02.req")) << "local delivery failed: stays queued";
  EXPECT_TRUE(Exists(qdir_ + "VT05.req"));
  EXPECT_EQ(CountOf(SmsOutLog(), "VT01"), 0u);
}

// A message handed to a window (recorded later) counts like one sent.
TEST_F(QueueScanTest, OneAccountSendsAtMostThresholdPlusOnePerPass) {
  for (bool hand : {false, true}) {
    SCOPED_TRACE(hand ? "handed" : "sent");
    g_hand = hand;
    g_sent.clear();
    ThresholdPlusOnePerPass(hand);
    g_handed.clear();
    std::filesystem::remove_all(qdir_);
    std::filesystem::create_directories(qdir_);
  }
}

// Passes that each take an account's share go on through the folder's
// listing; files queued in between, before or after where the last pass
// stopped, are still sent, and every file exactly once.
TEST_F(QueueScanTest, SharesOfALargeFolderLeaveInOrderAndFilesQueuedMeanwhileFollow) {
  char name[32];
  std::vector<std::string> first;
  for (int i = 0; i < 40; ++i) {
    snprintf(name, sizeof name, "alice/VT%04d.req", i * 10);
    Queue(name, "+1");
    first.push_back(name);
  }
  std::vector<std::string> later;
  for (int pass = 0; pass < 40 && QueuedCount() > 0; ++pass) {
    RunScanPass(state_);
    if (pass < 3) {
      snprintf(name, sizeof name, "alice/VT%04d.req", 5 + pass * 100);  // before and after the cursor
      Queue(name, "+1");
      later.push_back(name);
    }
  }
  EXPECT_EQ(QueuedCount(), 0u);
  std::vector<std::string> sent = Sent();
  std::vector<std::string> sorted = sent;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a file was sent twice";
  EXPECT_EQ(sent.size(), first.size() + later.size());
  std::vector<std::string> firstSent;
  for (const std::string& s : sent)
    if (std::find(later.begin(), later.end(), s.substr(s.find('|') + 1)) == later.end()) firstSent.push_back(s);
  EXPECT_EQ(firstSent, With(kConnection, first));
}

// True when path can be locked now (no sender or read-ahead holds it).
bool Lockable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A large account folder is read ahead of the sender: what the read-ahead
// holds between passes is locked against every other opener (another slot
// passes it over), a file someone else has locked is left for later, and
// once the sender stops nothing stays locked. Every file goes once.
TEST_F(QueueScanTest, ReadAheadHoldsItsFilesLockedOnlyWhileTheSenderGoesOn) {
  char name[32];
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    snprintf(name, sizeof name, "alice/VT%04d.req", i);
    paths.push_back(Queue(name, "+1"));
  }
  int foreign = ::open(paths[5].c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(foreign, 0);
  ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(RunScanPass(state_), 11u);
  ASSERT_TRUE(state_.prefetch) << "a folder of 60 files is read ahead";
  auto heldNow = [&] {
    size_t n = 0;
    for (const std::string& path : paths)
      if (Exists(path) && path != paths[5] && !Lockable(path)) ++n;
    return n;
  };
  size_t held = 0;
  for (int wait = 0; wait < 200 && (held = heldNow()) == 0; ++wait)  // the helper thread's pace
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(held, 0u) << "the next pass's files stay held between passes";
  EXPECT_LE(held, kPrefetchAhead);

  // Another slot of the connection passes over what the read-ahead holds.
  SenderState other;
  other.kind = &ops_;
  snprintf(other.connectionName, sizeof other.connectionName, "%s", "HTTP - fake:81");
  other.retryMaxAttempts = 20;
  RunScanPass(other);
  for (const std::string& s : Sent())
    EXPECT_FALSE(s.rfind("HTTP - fake:81|", 0) == 0 && s.find("VT0005") != std::string::npos) << s;

  ::close(foreign);
  // The other slot does not come back: what it read ahead for its next
  // pass is given back within a moment, and this slot sends it.
  for (int pass = 0; pass < 400 && QueuedCount() > 0; ++pass) {
    if (RunScanPass(state_) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(QueuedCount(), 0u);
  std::vector<std::string> sorted;
  for (const std::string& s : Sent()) sorted.push_back(s.substr(s.find('|') + 1));
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a file was sent twice";
  EXPECT_EQ(sorted.size(), paths.size());

  // A sender that leaves gives back what it read ahead.
  for (int i = 0; i < 30; ++i) {
    snprintf(name, sizeof name, "alice/VU%04d.req", i);
    paths.push_back(Queue(name, "+1"));
  }
  EXPECT_EQ(RunScanPass(state_), 11u);
  PrefetchDrop(*state_.prefetch);
  for (size_t i = 60; i < paths.size(); ++i)
    EXPECT_TRUE(!Exists(paths[i]) || Lockable(paths[i])) << paths[i];
  SkipQFree(other.skipQ);
}

// Between passes that each take an account's share, the folder's listing
// is made again (it grew old, and without the kernel's notices nothing
// tells what it lacks); the read-ahead held for the old listing is not
// taken for the new one's positions: every file goes once, in order.
TEST_F(QueueScanTest, ReadAheadKeepsTheOrderWhenTheListingIsMadeAgain) {
  osf::FeedOffForTests(true);
  char name[32];
  std::vector<std::string> queued;
  for (int i = 0; i < 50; ++i) {
    snprintf(name, sizeof name, "alice/VT%04d.req", i);
    Queue(name, "+1");
    queued.push_back(name);
  }
  for (int pass = 0; pass < 40 && QueuedCount() > 0; ++pass) {
    RunScanPass(state_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the listing's young age
  }
  osf::FeedOffForTests(false);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(Sent(), With(kConnection, queued));
}

// Many accounts with a file or two each: while one account's file is
// sent, the next account's first files are already open and locked by the
// read-ahead. A pass that ends before it comes to that account gives them
// back at once, and the next pass sends them, each once and in order.
TEST_F(QueueScanTest, TheNextAccountsFirstFilesAreReadAheadWhileOneSends) {
  const std::vector<std::string> queued = {"alice/VT0001.req", "bob/VT0002.req", "bob/VT0003.req",
                                           "carol/VT0004.req", "dave/VT0005.req"};
  for (const std::string& name : queued) Queue(name, "+1");
  // Told from the sending thread: whether the next account's first file
  // was held by the read-ahead while this one's went out.
  std::map<std::string, bool> nextHeld;
  const std::map<std::string, std::string> nextOf = {
      {"alice/VT0001.req", "bob/VT0002.req"}, {"bob/VT0003.req", "carol/VT0004.req"},
      {"carol/VT0004.req", "dave/VT0005.req"}};
  g_onSend = [&](const QueuedMessage& m) {
    auto next = nextOf.find(m.relativeName);
    if (next == nextOf.end()) return;
    bool held = false;
    for (int wait = 0; wait < 200 && !(held = !Lockable(qdir_ + next->second)); ++wait)  // the helper's pace
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    nextHeld[m.relativeName] = held;
  };
  EXPECT_EQ(RunScanPass(state_), 5u);
  EXPECT_EQ(Sent(), With(kConnection, queued));
  for (const auto& [sent, held] : nextHeld) EXPECT_TRUE(held) << "nothing read ahead while " << sent << " went";
  EXPECT_EQ(nextHeld.size(), nextOf.size());

  // The pass ends after alice's file: bob's, read ahead, are free again.
  g_sent.clear();
  g_onSend = nullptr;
  for (const std::string& name : queued) Queue(name, "+1");
  g_restartAfterSend = true;
  EXPECT_EQ(RunScanPass(state_), 1u);
  for (const std::string& name : queued) {
    EXPECT_TRUE(!Exists(qdir_ + name) || Lockable(qdir_ + name)) << name << " stays held after the pass";
  }
  g_restartAfterSend = false;
  for (int pass = 0; pass < 10 && QueuedCount() > 0; ++pass) RunScanPass(state_);
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(Sent(), With(kConnection, queued));
}

// A kind that asks for a fresh pass ends this one at once: no later file
// of it is opened and a long message behind it gets no claim.
TEST_F(QueueScanTest, AKindAskingForAFreshPassEndsItAtOnce) {
  Queue("AA01.req", "+1");
  Queue("SAR-VTy-4-2-1.req", "+1");
  Queue("SAR-VTy-4-2-2.req", "+1");
  Queue("VT03.req", "+1");
  ops_.applyDefaults = CountLoads;
  g_restartAfterSend = true;
  EXPECT_EQ(RunScanPass(state_), 1u);
  EXPECT_EQ(g_loads, 1);
  EXPECT_FALSE(Exists(qdir_ + "SAR-VTy-4.LCK"));
  EXPECT_EQ(Sent(), With(kConnection, {"AA01.req"}));
  g_restartAfterSend = false;
  EXPECT_EQ(RunScanPass(state_), 3u);
  EXPECT_EQ(QueuedCount(), 0u);
}

void QueueScanTest::ThresholdPlusOnePerPass(bool hand) {
  ASSERT_EQ(gw::CurrentSettings()->UserQueueThreshold, 10);
  char name[32];
  for (int i = 0; i < 15; ++i) {
    snprintf(name, sizeof name, "VT%04d.req", i);
    Queue(std::string("alice/") + name, "+1");
    Queue(std::string("bob/") + name, "+1");
  }
  for (int i = 0; i < 5; ++i) {
    snprintf(name, sizeof name, "VT%04d.req", 100 + i);
    Queue(std::string("alice###0001/") + name, "+1");
  }
  auto countFor = [](const std::string& prefix) {
    auto sent = Sent();
    return std::count_if(sent.begin(), sent.end(), [&](const std::string& s) {
      return s.find("|" + prefix) != std::string::npos;
    });
  };
  EXPECT_EQ(RunScanPass(state_), 22u);
  EXPECT_EQ(countFor("alice"), 11) << "the bucket folder belongs to the same account";
  EXPECT_EQ(countFor("bob/"), 11);
  if (hand) return;  // the handed files stay open (locked) here
  EXPECT_EQ(RunScanPass(state_), 13u);
  EXPECT_EQ(QueuedCount(), 0u);
}

// Files made after a listing that was walked to its end are walked next
// without listing the folder again: those handed off by their writers and
// those only the kernel told of. A name that comes both ways, or for a
// file in the window or already gone, is sent once.
TEST_F(QueueScanTest, AHandedOffFileIsSentOnceEvenWhenTheListingAlsoHasIt) {
  for (bool hand : {true, false}) {
    SCOPED_TRACE(hand ? "handed to a window" : "sent");
    std::string folder = StartHandOffRound(hand);
    std::string first = Queue(folder + "VT0001.req", "+1");
    EXPECT_EQ(RunScanPass(state_), 1u);  // listed
    std::string second = Queue(folder + "VT0002.req", "+1");
    Queue(folder + "VT0003.req", "+1");  // not handed off
    HandOffQueueFile(first);  // also in the listing just walked
    HandOffQueueFile(second);
    HandOffQueueFile(second);
    EXPECT_EQ(RunScanPass(state_), 2u);
    EXPECT_EQ(RunScanPass(state_), 0u);
    EXPECT_EQ(Sent(), With(kConnection, {folder + "VT0001.req", folder + "VT0002.req", folder + "VT0003.req"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listing is old now
    HandOffQueueFile(second);
    EXPECT_EQ(RunScanPass(state_), 0u) << "in the window or gone";
    EXPECT_EQ(QueuedCount(), hand ? 3u : 0u);
    for (QueuedMessage& m : g_handed) RemoveOpenQueueFile(m.file, m.path);  // the window's answers
    g_handed.clear();
    EXPECT_EQ(RunScanPass(state_), 0u);
    EXPECT_EQ(Sent().size(), 3u);
  }
}

// Without the kernel's notices (no inotify, or its limit reached), files
// handed off are still walked after a listing that was walked to its end,
// without listing the folder again; a folder that shows no change is not
// listed again before 250 ms. A name that comes both ways, or for a file in
// the window or already gone, is sent once.
TEST_F(QueueScanTest, WithoutNoticesAHandedOffFileIsSentOnceAndTheRestByListing) {
  osf::FeedOffForTests(true);
  // The folder's time held still, as if nothing changed in it: what is not
  // handed off waits for the listing to grow old.
  time_t still = time(nullptr) - 120;
  auto holdStill = [&](const std::string& folder) {
    struct utimbuf times {still, still};
    ASSERT_EQ(utime(folder.c_str(), &times), 0);
  };
  for (bool hand : {true, false}) {
    SCOPED_TRACE(hand ? "handed to a window" : "sent");
    std::string folder = StartHandOffRound(hand);
    std::string first = Queue(folder + "VT0001.req", "+1");
    holdStill(qdir_ + folder);
    EXPECT_EQ(RunScanPass(state_), 1u);  // listed
    std::string second = Queue(folder + "VT0002.req", "+1");
    std::string third = Queue(folder + "VT0003.req", "+1");
    holdStill(qdir_ + folder);
    HandOffQueueFile(first);  // also in the listing just walked
    HandOffQueueFile(second);
    HandOffQueueFile(second);
    EXPECT_EQ(RunScanPass(state_), 1u);  // the hand-off only
    holdStill(qdir_ + folder);            // (a sent file's removal moved it)
    EXPECT_EQ(RunScanPass(state_), 0u);
    EXPECT_EQ(Sent(), With(kConnection, {folder + "VT0001.req", folder + "VT0002.req"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listing is old now
    HandOffQueueFile(second);
    EXPECT_EQ(RunScanPass(state_), 1u) << "listed again: the third; the others in the window or gone";
    EXPECT_EQ(Sent(), With(kConnection, {folder + "VT0001.req", folder + "VT0002.req", folder + "VT0003.req"}));
    EXPECT_EQ(QueuedCount(), hand ? 3u : 0u);
    for (QueuedMessage& m : g_handed) RemoveOpenQueueFile(m.file, m.path);  // the window's answers
    g_handed.clear();
    EXPECT_EQ(RunScanPass(state_), 0u);
    EXPECT_EQ(Sent().size(), 3u);
  }
  osf::FeedOffForTests(false);
}

// A folder removed and made again between passes is another folder: its
// files, listed or handed off, are opened in it, not in the one the last
// pass kept open.
TEST_F(QueueScanTest, AFolderMadeAgainBetweenPassesIsScannedAsTheNewOne) {
  for (bool handOff : {false, true}) {
    SCOPED_TRACE(handOff ? "handed off" : "listed");
    g_sent.clear();
    Queue("alice/VT0001.req", "+1");
    EXPECT_EQ(RunScanPass(state_), 1u);
    std::filesystem::remove_all(qdir_ + "alice");
    std::string second = Queue("alice/VT0002.req", "+1");
    if (handOff) HandOffQueueFile(second);
    EXPECT_EQ(RunScanPass(state_), 1u);
    EXPECT_EQ(Sent(), With(kConnection, {"alice/VT0001.req", "alice/VT0002.req"}));
    EXPECT_EQ(QueuedCount(), 0u);
  }
}

// Writers publishing while three sender slots run: every file leaves once,
// whether a slot found it by the hand-off or by listing.
TEST_F(QueueScanTest, FilesPublishedWhileSlotsRunLeaveOnceEach) {
  WriteIni("Modem1=HTTP - fake:80\n", "[HTTP - fake:80]\nTransmitterCount=3\n");
  InstallFakeHttpKind();
  StartConnectionThreads(1);
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i) {
    NewQueueFile f;
    ASSERT_TRUE(CreateMessageFile(f, qdir_ + (i % 3 == 0 ? "" : i % 3 == 1 ? "alice/" : "bob/"), "req"));
    ASSERT_TRUE(f.file.WriteAll(std::string("[SMS]\r\nPhoneNumber=+1\r\nSender=1234\r\nData=hi\r\n")));
    std::string relative = f.path.substr(qdir_.size());
    ASSERT_TRUE(PublishQueueFile(f));
    files.push_back(relative);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ASSERT_TRUE(WaitUntil([&] { return QueuedCount() == 0; })) << QueuedCount() << " left";
  StopThreads();
  std::map<std::string, int> times;
  for (const std::string& s : Sent()) ++times[s.substr(s.find('|') + 1)];
  EXPECT_EQ(times.size(), files.size());
  for (const std::string& f : files) EXPECT_EQ(times[f], 1) << f;
}

TEST_F(QueueScanTest, LockedFilesAndLaterSegmentsWaitAndALongMessageGoesOutInOrder) {
  // Twelve segments: "-12-10" lists before "-12-2", yet they leave in order
  // (one after the other, without going back to the listing).
  char name[64];
  for (int k = 12; k >= 1; --k) {
    snprintf(name, sizeof name, "SAR-VTlong-2b-12-%d.req", k);
    Queue(name, "+1");
  }
  Queue("VT01.req", "+1");
  osf::File held, heldFirst;
  ASSERT_EQ(osf::OpenFile(qdir_ + "VT01.req", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, held), 0);
  ASSERT_EQ(osf::OpenFile(qdir_ + "SAR-VTlong-2b-12-1.req", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting,
                          false, heldFirst), 0);
  EXPECT_EQ(RunScanPass(state_), 0u) << "held by another sender; segment 1 still queued";
  EXPECT_TRUE(Sent().empty());
  held.Close();
  heldFirst.Close();

  EXPECT_EQ(RunScanPass(state_), 13u);
  std::vector<std::string> expected;
  for (int k = 1; k <= 12; ++k) {
    snprintf(name, sizeof name, "SAR-VTlong-2b-12-%d.req", k);
    expected.push_back(name);
  }
  expected.push_back("VT01.req");
  EXPECT_EQ(Sent(), With(kConnection, expected));
  EXPECT_TRUE(Exists(qdir_ + "SAR-VTlong-2b.LCK"));
  CleanupSARLockFiles(1);
  EXPECT_FALSE(Exists(qdir_ + "SAR-VTlong-2b.LCK"));
}

TEST_F(QueueScanTest, AFailedSegmentStaysQueuedWithItsGroupStillOpenToOthers) {
  WriteIni("RetryDelay=600\nRetryDelayAfterAttempts=1\n");
  Queue("SAR-VTx-3-2-1.req", "+1");
  Queue("SAR-VTx-3-2-2.req", "+1");
  g_fail = true;
  EXPECT_EQ(RunScanPass(state_), 0u);
  EXPECT_EQ(Sent(), With(kConnection, {"SAR-VTx-3-2-1.req"}));
  std::string text = ReadText(qdir_ + "SAR-VTx-3-2-1.req");
  EXPECT_EQ(CountOf(text, "[ErrorDetail]"), 1u) << text;
  EXPECT_NE(text.find("LastErrorInfo=boom -- HTTP - fake:80"), std::string::npos) << text;
  std::string lock = ReadText(qdir_ + "SAR-VTx-3.LCK");
  EXPECT_EQ(lock.substr(0, lock.find('\0')), "Pending:HTTP - fake:80");
  // Not due again yet; the second segment still waits for the first.
  EXPECT_EQ(RunScanPass(state_), 0u);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(QueueScanTest, TheQueueCacheSnapshotAndTheSDKLinkSwitchDecideWhatIsSeen) {
  EditSettings()->UseQCache = 1;
  Queue("alice/VT01.req", "+1");
  RefreshQCache();
  Queue("alice/VT02.req", "+1");
  EXPECT_EQ(RunScanPass(state_), 1u) << "only what the snapshot holds";
  RefreshQCache();
  EXPECT_EQ(RunScanPass(state_), 1u);
  EXPECT_EQ(Sent(), With(kConnection, {"alice/VT01.req", "alice/VT02.req"}));

  // An SDKLink connection carries nothing while SDKLinkEnabled is off.
  WriteIni("", "[SDKLink]\n+1=127.0.0.1:9\n");
  EditSettings()->UseQCache = 0;
  Queue("VT03.req", "+1");
  ops_.kind = ConnectionKind::SDKLink;
  snprintf(state_.connectionName, sizeof state_.connectionName, "SDKLink - local");
  gw::RunState.SDKLinkEnabled = 0;
  EXPECT_EQ(RunScanPass(state_), 0u);
  gw::RunState.SDKLinkEnabled = 1;
  RoutingDbReset();
  EXPECT_EQ(RunScanPass(state_), 1u);
  gw::RunState.SDKLinkEnabled = 0;
}

TEST_F(QueueScanTest, ThreeSenderSlotsNeverSendOneFileTwice) {
  WriteIni("Modem1=HTTP - fake:80\n", "[HTTP - fake:80]\nTransmitterCount=3\n");
  InstallFakeHttpKind();
  g_sendDelayMs = 1;
  std::vector<std::string> files;
  char name[32];
  for (int i = 0; i < 40; ++i) {
    snprintf(name, sizeof name, "VT%04d.req", i);
    files.push_back(name);
    files.push_back(std::string("alice/") + name);
  }
  for (const std::string& f : files) Queue(f, "+1");
  StartConnectionThreads(1);
  ASSERT_TRUE(WaitUntil([&] { return QueuedCount() == 0; })) << QueuedCount() << " left";
  StopThreads();

  std::map<std::string, int> times;
  for (const std::string& s : Sent()) ++times[s.substr(s.find('|') + 1)];
  EXPECT_EQ(times.size(), files.size());
  for (const auto& [file, n] : times) EXPECT_EQ(n, 1) << file << " sent " << n << " times";
  EXPECT_EQ(CountOf(SmsOutLog(), "OK -- HTTP - fake:80"), files.size());
}

TEST_F(QueueScanTest, SegmentsOfOneMessageAllLeaveThroughOneConnectionInOrder) {
  WriteIni("Modem1=HTTP - p:80\nModem2=HTTP - q:80\n",
           "[HTTP - p:80]\nTransmitterCount=2\n[HTTP - q:80]\nTransmitterCount=2\n");
  InstallFakeHttpKind();
  g_sendDelayMs = 2;
  char name[64];
  const int groups = 6, count = 4;
  for (int g = 0; g < groups; ++g)
    for (int k = count; k >= 1; --k) {
      snprintf(name, sizeof name, "%sSAR-VTm%d-%x-%d-%d.req", g % 2 ? "alice/" : "", g, 16 + g, count, k);
      Queue(name, "+1");
    }
  StartConnectionThreads(1);
  ASSERT_TRUE(WaitUntil([&] { return QueuedCount() == 0; })) << QueuedCount() << " left";
  StopThreads();

  // Per group: one connection, segments 1..count in order, each once.
  std::map<std::string, std::vector<std::string>> byGroup;
  std::map<std::string, std::string> connectionOf;
  for (const std::string& s : Sent()) {
    std::string connection = s.substr(0, s.find('|'));
    std::string file = s.substr(s.find('|') + 1);
    std::string group = file.substr(0, file.rfind('-', file.rfind('-') - 1));
    byGroup[group].push_back(file.substr(file.rfind('-') + 1));
    if (connectionOf.count(group)) {
      EXPECT_EQ(connectionOf[group], connection) << group;
    }
    connectionOf[group] = connection;
  }
  ASSERT_EQ(byGroup.size(), static_cast<size_t>(groups));
  for (const auto& [group, parts] : byGroup)
    EXPECT_EQ(parts, (std::vector<std::string>{"1.req", "2.req", "3.req", "4.req"})) << group;
}

}  // namespace
