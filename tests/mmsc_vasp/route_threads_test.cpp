// The outbound route sender over a real VASP queue in a temporary data
// folder: which recipients a route takes, the batches its send step gets,
// what each outcome leaves in the record, the log and the counters, the
// retries and the give-up, the route's error file and events, and the
// starter's choice of threads by their lock files. The send step is a
// scripted stand-in; the clock is the test's.
#include "mmsc/vasp/route_threads.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/vasp_queue_file.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/routing/outbound_routing.h"
#include "mmsc/vasp/route_kinds.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "tests/mmsc_store/store_fixture.h"
#include "tests/mmsc_vasp/fake_route_clock.h"

namespace mmsc {
namespace {


// The scripted send step: called with each batch, ends it as told.
std::function<void(RouteThreadState&, RouteBatch&)> gSend;
std::vector<std::vector<std::string>> gBatches;  // recipients per request

void ScriptedSend(RouteThreadState& thread, RouteBatch& batch) {
  std::vector<std::string> names;
  for (const RouteRecipient& r : batch.recipients) names.push_back(r.address);
  gBatches.push_back(names);
  gSend(thread, batch);
}

const RouteKindOps kScripted{RouteKind::MM7, true, RouteReports::All, ScriptedSend, nullptr, nullptr};

class RouteThreadTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Ini("[MMSC]\r\nHostName=mmsc.example\r\n");
    SetNow(2024, 1, 31, 7, 10);
    ClockSetTickOverride(FakeTick, FakeSleep);
    ini::SetRecheckIntervalMs(0);
    CloseMMSCLog();
    ResetOutboundRoutingTableForTests();
    gBatches.clear();
    gSend = [](RouteThreadState& t, RouteBatch& b) { CompleteRouteRecipients(t, b, ""); };
    Route("r1", "[VASP]\r\nProtocol=MM7\r\nServer=127.0.0.1:9/mm7\r\n");
  }
  void TearDown() override {
    CloseMMSCLog();
    ClockSetTickOverride(nullptr, nullptr);
    ini::SetRecheckIntervalMs(1000);
    if (state_) ReleaseVASPRouteState("r1");
    StoreTest::TearDown();
  }
  void Route(const std::string& name, const std::string& text) {
    WriteText(home_ + "VASPOUT/" + name + "/VASP.INI", text);
    ini::Forget(home_ + "VASPOUT/" + name + "/VASP.INI");
  }
  // A queue pair as the centre writes it; its .MMS path.
  std::string Queue(const std::vector<std::pair<std::string, std::string>>& recipients,
                    const std::string& pdu = Fixture("send_req.bin"),
                    core::VASPQueueEntries routing = {{"MessageID", "20240131/07/0A1B2C3D@mmsc.example"},
                                                      {"SenderAddress", "+4790000001/TYPE=PLMN"}},
                    const char* mms = "MMS", const char* ini = "INI") {
    core::VASPQueueRecord record;
    record.pdu.assign(pdu.begin(), pdu.end());
    record.routing = std::move(routing);
    record.recipients = recipients;
    core::VASPQueueWrite w = core::WriteVASPQueueFile(home_ + "VASPQ/", record, mms, ini);
    EXPECT_TRUE(w.ok()) << w.error;
    return w.mmsPath;
  }
  static std::string Record(const std::string& mms) { return mms.substr(0, mms.size() - 3) + "INI"; }
  // A sender thread's state for r1, its settings read.
  RouteThreadState& Thread() {
    if (!state_) state_ = AcquireVASPRouteState("r1");
    thread_.route = "r1";
    thread_.settings.route = "r1";
    thread_.routeState = state_;
    EXPECT_TRUE(RefreshRouteSender(thread_));
    thread_.kind = &kScripted;
    return thread_;
  }
  void Pass() {
    // As RunRouteSenderPass, with the scripted kind in place of the
    // route's own after the reload.
    loop_.maxAttempts = VASPQRetryMaxAttempts();
    ScanVASPQueueForRoute(Thread(), loop_);
  }
  std::string Log() { return ReadText(home_ + "LOGS/MMSC-20240131.LOG"); }
  std::string Private() { return home_ + "PRIVATE/"; }

  RouteThreadState thread_;
  RouteSenderLoop loop_;
  VASPRouteState* state_ = nullptr;
};

TEST(RouteThreadPieces, ArgumentsCountsAndRecipientLists) {
  EXPECT_EQ(SplitRouteThreadArgument("r1").route, "r1");
  EXPECT_EQ(SplitRouteThreadArgument("r1").index, 0u);
  EXPECT_EQ(SplitRouteThreadArgument("r1,2").index, 2u);
  EXPECT_EQ(RouteThreadArgumentText("r1", 0), "r1");
  EXPECT_EQ(RouteThreadArgumentText("r1", 3), "r1,3");
  EXPECT_EQ(RouteThreadCount(0), 1u);
  EXPECT_EQ(RouteThreadCount(-4), 1u);
  EXPECT_EQ(RouteThreadCount(3), 3u);
  EXPECT_EQ(RouteThreadCount(100000), kMaxRouteThreads);

  struct Case {
    const char* value;
    const char* route;
    bool belongs;
    const char* address;
  };
  // The route list decides alone; no routing table is read for it.
  const Case cases[] = {
      {"+4790000002/TYPE=VASP:alpha:beta", "alpha", true, "+4790000002"},
      {"+4790000002/TYPE=VASP:alpha:beta", "BETA", true, "+4790000002"},
      {"+4790000002/TYPE=VASP:alpha:beta", "alph", false, "+4790000002"},
      {"+4790000002/type=vasp:r1", "r1", true, "+4790000002"},
      {"+4790000002/TYPE=VASP:", "r1", false, "+4790000002"},
      {"bob@example.com/TYPE=VASP:r1x:r1", "r1", true, "bob@example.com"},
  };
  for (const Case& c : cases) {
    std::string address;
    EXPECT_EQ(RecipientBelongsToRoute(c.value, c.route, "+4790000001/TYPE=PLMN", address), c.belongs) << c.value;
    EXPECT_EQ(address, c.address) << c.value;
  }
}

// A [Recipients] value without a route list goes by [Outbound MMS Routing].
TEST_F(RouteThreadTest, RecipientsWithoutARouteListFollowTheRoutingTable) {
  Ini("[MMSC]\r\nHostName=mmsc.example\r\n[Outbound MMS Routing]\r\nr1=+4791*\r\nother=+4792*\r\n");
  ResetOutboundRoutingTableForTests();
  std::string address;
  EXPECT_TRUE(RecipientBelongsToRoute("+4791000001/TYPE=PLMN", "r1", "+4790000001", address));
  EXPECT_EQ(address, "+4791000001");
  EXPECT_FALSE(RecipientBelongsToRoute("+4792000001/TYPE=PLMN", "r1", "+4790000001", address));
}

TEST_F(RouteThreadTest, MaxAttemptsComeFromTheCentreThenTheGateway) {
  EXPECT_EQ(VASPQRetryMaxAttempts(), 20u);
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nRetryMaxAttempts=7\r\n");
  ini::Forget(home_ + "KORVEL.INI");
  EXPECT_EQ(VASPQRetryMaxAttempts(), 7u);
  Ini("[MMSC]\r\nVASPQRetryMaxAttempts=5\r\n");
  EXPECT_EQ(VASPQRetryMaxAttempts(), 5u);
  Ini("[MMSC]\r\nRetryMaxAttempts=0\r\nVASPQRetryMaxAttempts=5\r\n");
  EXPECT_EQ(VASPQRetryMaxAttempts(), 5u);
  Ini("[MMSC]\r\nRetryMaxAttempts=3\r\nVASPQRetryMaxAttempts=5\r\n");
  EXPECT_EQ(VASPQRetryMaxAttempts(), 3u);
}

// 250 recipients with MaxRecips 100 go as 100, 100 and 50; the route's own
// are taken, another route's stay; a delivered message leaves the queue.
TEST_F(RouteThreadTest, RecipientsGoInBatchesAndDeliveredOnesLeaveTheRecord) {
  Route("r1", "[VASP]\r\nProtocol=MM7\r\nServer=127.0.0.1:9/mm7\r\nMaxRecips=100\r\n");
  std::vector<std::pair<std::string, std::string>> recipients;
  for (int i = 0; i < 250; ++i)
    recipients.push_back({"Recip" + std::to_string(i), "+4791" + std::to_string(100000 + i) + "/TYPE=VASP:r1"});
  recipients.push_back({"Other", "+4799000000/TYPE=VASP:alph"});
  std::string mms = Queue(recipients);
  Pass();
  ASSERT_EQ(gBatches.size(), 3u);
  EXPECT_EQ(gBatches[0].size(), 100u);
  EXPECT_EQ(gBatches[1].size(), 100u);
  EXPECT_EQ(gBatches[2].size(), 50u);
  EXPECT_EQ(gBatches[0][0], "+4791100000");
  EXPECT_EQ(thread_.batchesHandled, 3u);
  auto left = ini::GetSection(Record(mms), "Recipients");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "Other");
  EXPECT_EQ(CountOf(Log(), ",MMSOUT,VASP:r1,+4790000001/TYPE=PLMN,+4791100"), 250u) << Log().substr(0, 500);
  EXPECT_NE(Log().find(",MMSOUT,VASP:r1,+4790000001/TYPE=PLMN,+4791100007,OK,"), std::string::npos);
  EXPECT_TRUE(Exists(Private() + "MMSCROUTE--r1-2024.CTR"));

  // The file now holds nothing for r1: passed over without being read.
  gBatches.clear();
  Pass();
  EXPECT_TRUE(gBatches.empty());
  EXPECT_TRUE(Exists(mms));

  // Once the other route took its recipient, the next scan removes the pair.
  ini::DeleteKeys(Record(mms), "Recipients", {"Other"});
  RouteSenderLoop other;
  ScanVASPQueueForRoute(thread_, other);
  EXPECT_FALSE(Exists(mms));
  EXPECT_FALSE(Exists(Record(mms)));
}

// The gateway's pair (".mms" with ".ini") is read like the centre's; a
// delivery indication goes one recipient per request and is logged as a
// report.
TEST_F(RouteThreadTest, GatewayPairsAndReportsOneRecipientAtATime) {
  std::string report = Fixture("delivery_ind.bin");
  ASSERT_FALSE(report.empty());
  std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}, {"2", "+4790000003/TYPE=VASP:r1"}}, report,
                         {{"MessageID", "m1"}, {"SenderAddress", "+4790000001"}}, "mms", "ini");
  Pass();
  ASSERT_EQ(gBatches.size(), 2u);
  EXPECT_EQ(gBatches[0].size(), 1u);
  EXPECT_NE(Log().find(",MMSOUT-DeliveryReport,VASP:r1,+4790000001/TYPE=PLMN,+4790000002,OK,"), std::string::npos)
      << Log();
  EXPECT_TRUE(ini::GetSection(mms.substr(0, mms.size() - 3) + "ini", "Recipients").empty());
}

// Each outcome of a send step, as the record, the log and the thread's
// counters show it.
TEST_F(RouteThreadTest, EachOutcomeLeavesItsMarks) {
  struct Case {
    const char* name;
    std::function<void(RouteThreadState&, RouteBatch&)> send;
    bool keyGone;
    const char* logStatus;
    uint32_t temporary, connection;
  };
  const Case cases[] = {
      {"complete", [](RouteThreadState& t, RouteBatch& b) { CompleteRouteRecipients(t, b, "p1"); }, true, ",OK,", 0,
       0},
      {"reject",
       [](RouteThreadState& t, RouteBatch& b) {
         RejectRouteRecipients(t, b, "Denied", "FAILED - MM7 returned StatusCode=4004");
       },
       true, ",FAILED - MM7 returned StatusCode=4004,", 0, 0},
      {"temporary", [](RouteThreadState& t, RouteBatch& b) { RouteTemporaryFailure(t, b, "MM7 Retry Pending"); },
       false, ",Retry Pending - Unable to deliver message,", 1, 0},
      {"connection", [](RouteThreadState& t, RouteBatch& b) { RouteConnectionFailure(t, b, "MM7 - unable"); }, false,
       ",Retry Pending - MM7 - unable,", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseMMSCLog();
    std::filesystem::remove(home_ + "LOGS/MMSC-20240131.LOG");
    thread_.failures = {};
    gSend = c.send;
    std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}});
    Pass();
    EXPECT_EQ(ini::GetSection(Record(mms), "Recipients").empty(), c.keyGone);
    EXPECT_NE(Log().find(c.logStatus), std::string::npos) << Log();
    EXPECT_EQ(thread_.failures.temporary, c.temporary);
    EXPECT_EQ(thread_.failures.connection, c.connection);
    std::filesystem::remove(mms);
    std::filesystem::remove(Record(mms));
  }
  // The refusal told the sender.
  EXPECT_NE(ReadFilesBeginning(home_ + "MMSCIN/", "").find("Rejected"), std::string::npos);
}

// A message that keeps failing is tried again after the retry delay and
// given up after the maximum: "FAILED - " with the last error and a
// "Message Delivery Failure" report to the sender.
TEST_F(RouteThreadTest, RetriesThenGivesUpAfterMaxAttempts) {
  Ini("[MMSC]\r\nHostName=mmsc.example\r\nRetryMaxAttempts=3\r\nRetryDelay=60\r\nRetryDelayAfterAttempts=1\r\n");
  gSend = [](RouteThreadState& t, RouteBatch& b) { RouteTemporaryFailure(t, b, "MM7 Retry Pending - busy"); };
  std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}, {"2", "+4790000003/TYPE=VASP:r1"}});
  for (int pass = 1; pass <= 3; ++pass) {
    Pass();
    EXPECT_EQ(ini::GetStringDefault(Record(mms), "Routing", "RetryCount", ""), std::to_string(pass));
    // Not due again before the delay.
    size_t sent = gBatches.size();
    Pass();
    EXPECT_EQ(gBatches.size(), sent);
    AdvanceSeconds(3600);
  }
  EXPECT_EQ(ini::GetStringDefault(Record(mms), "Routing", "LastErrorInfo", ""), "MM7 Retry Pending - busy");
  EXPECT_EQ(ini::GetStringDefault(Record(mms), "Routing", "FirstAttemptTime", ""), "20240131071000");
  EXPECT_EQ(CountOf(Log(), ",Retry Pending - Unable to deliver message,"), 2u);
  EXPECT_EQ(CountOf(Log(), ",Retry Pending - MM7 Retry Pending - busy,"), 4u);
  Pass();  // the fourth failed pass
  EXPECT_EQ(CountOf(Log(), ",FAILED - MM7 Retry Pending - busy,"), 2u) << Log();
  EXPECT_TRUE(ini::GetSection(Record(mms), "Recipients").empty());
  EXPECT_EQ(CountOf(ReadFilesBeginning(home_ + "MMSCIN/", ""), "Message Delivery Failure"), 2u);
  EXPECT_TRUE(Exists(Private() + "MMSCROUTE--r1-2024-FAILED.CTR"));
  AdvanceSeconds(3600);
  Pass();
  EXPECT_FALSE(Exists(mms));
}

// Three connection failures in a row raise one route error event and fill
// the error file; the first good file resolves it once and removes it.
TEST_F(RouteThreadTest, ConnectionFailuresRaiseOneEventAndRecoveryResolvesIt) {
  gSend = [](RouteThreadState& t, RouteBatch& b) {
    RouteConnectionFailure(t, b, "MM7 - unable to connect to server 127.0.0.1:9");
  };
  std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}});
  std::string err = Private() + "MMSCROUTE--r1.ERR";
  for (int i = 1; i <= 4; ++i) {
    int64_t before = g_testNowMs;
    Pass();
    EXPECT_EQ(thread_.failures.connection, static_cast<uint32_t>(i));
    // The route rested before the next attempt.
    EXPECT_GE(g_testNowMs - before, 20000 * i) << i;
    EXPECT_EQ(ReadText(err), "MM7 - unable to connect to server 127.0.0.1:9");
    EXPECT_EQ(ini::GetStringDefault(Record(mms), "Routing", "RetryCount", ""), "");
  }
  std::string events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  EXPECT_EQ(CountOf(events, "Error initializing MMSC Route 'r1'."), 1u) << events;
  gSend = [](RouteThreadState& t, RouteBatch& b) { CompleteRouteRecipients(t, b, ""); };
  Pass();
  Pass();
  events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  EXPECT_EQ(CountOf(events, "MMSC Route 'r1' successfully initiaized."), 1u) << events;
  EXPECT_FALSE(Exists(err));
  EXPECT_FALSE(Exists(mms));
}

// A route with no kind, or one whose kind does not send (the SMS kind
// serves), fails as a connection failure and keeps its recipients.
TEST_F(RouteThreadTest, InvalidRoutesFailAsConnectionFailures) {
  std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}});
  Route("r1", "[VASP]\r\nProtocol=Pigeon\r\n");
  RouteThreadState& t = Thread();
  t.kind = nullptr;
  ScanVASPQueueForRoute(t, loop_);
  EXPECT_EQ(t.failures.connection, 1u);
  EXPECT_EQ(ReadText(Private() + "MMSCROUTE--r1.ERR"), "Invalid MMSC route for VASP r1");

  t.failures = {};
  t.kind = &RouteKindEntry(RouteKind::SMS);
  ScanVASPQueueForRoute(t, loop_);
  EXPECT_EQ(t.failures.connection, 1u);
  EXPECT_EQ(ini::GetSection(Record(mms), "Recipients").size(), 1u);
}

// The kept connection: closed after KeepAliveTimeout seconds of idle
// scans, when the peer closed it, and after a failure on a reused one
// (without counting the failure against the message).
TEST_F(RouteThreadTest, KeptConnectionsCloseWhenIdleDeadOrFailedOnReuse) {
  Route("r1", "[VASP]\r\nProtocol=MM7\r\nServer=127.0.0.1:9/mm7\r\nKeepAliveTimeout=30\r\n");
  RouteThreadState& t = Thread();
  int pair[2];
  auto keep = [&] {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    t.connection.sock = pair[0];
  };
  keep();
  t.batchesHandled = 0;
  EXPECT_EQ(RouteSenderPause(t), 5000u);  // idle from now
  FakeSleep(29000);
  RouteSenderPause(t);
  EXPECT_TRUE(t.connection.open());
  FakeSleep(2000);
  RouteSenderPause(t);
  EXPECT_FALSE(t.connection.open());
  ::close(pair[1]);

  // A peer that closed is found at the end of a scan.
  keep();
  ::close(pair[1]);
  ScanVASPQueueForRoute(t, loop_);
  EXPECT_FALSE(t.connection.open());

  // A temporary failure over a reused connection closes it and records no
  // retry: the next pass tries the message on a new connection.
  keep();
  gSend = [](RouteThreadState& th, RouteBatch& b) {
    th.reusedConnection = true;
    RouteTemporaryFailure(th, b, "MM7 - timeout waiting for response");
  };
  std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}});
  ScanVASPQueueForRoute(t, loop_);
  EXPECT_FALSE(t.connection.open());
  EXPECT_EQ(ini::GetStringDefault(Record(mms), "Routing", "RetryCount", ""), "");
  ::close(pair[1]);
}

// A queued .MMS that is no PDU (no Content-Type) is refused by the MM7
// route before anything is sent: "Invalid Message Format" to the sender.
TEST_F(RouteThreadTest, AMessageWithoutContentTypeIsRefused) {
  std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}}, "just some text, no PDU");
  RouteThreadState& t = Thread();
  t.kind = &RouteKindEntry(RouteKind::MM7);
  ScanVASPQueueForRoute(t, loop_);
  EXPECT_TRUE(ini::GetSection(Record(mms), "Recipients").empty());
  EXPECT_NE(Log().find(",MMSOUT,VASP:r1,+4790000001/TYPE=PLMN,+4790000002,FAILED,"), std::string::npos) << Log();
  std::string reports = ReadFilesBeginning(home_ + "MMSCIN/", "");
  EXPECT_NE(reports.find("Rejected"), std::string::npos) << reports;
  EXPECT_NE(reports.find("Invalid Message Format"), std::string::npos) << reports;
  EXPECT_EQ(t.failures.connection + t.failures.temporary, 0u);
}

// Records that hold nothing: an empty and a binary one. The pair goes.
TEST_F(RouteThreadTest, EmptyAndBinaryRecordsFinishTheirMessage) {
  for (const std::string& text : {std::string(), std::string("\x01\x02\xff\x00\x7f[Rec", 10)}) {
    std::string mms = Queue({{"1", "+4790000002/TYPE=VASP:r1"}});
    WriteText(Record(mms), text);
    Pass();
    EXPECT_FALSE(Exists(mms));
    EXPECT_FALSE(Exists(Record(mms)));
    EXPECT_TRUE(gBatches.empty());
  }
}

// 100,000 recipients: every one sent once, in batches, and the record
// emptied in one rewrite per batch.
TEST_F(RouteThreadTest, AHundredThousandRecipients) {
  std::vector<std::pair<std::string, std::string>> recipients;
  for (int i = 0; i < 100000; ++i)
    recipients.push_back({"Recip" + std::to_string(i), "+47" + std::to_string(90000000 + i) + "/TYPE=VASP:r1"});
  std::string mms = Queue(recipients);
  auto start = std::chrono::steady_clock::now();
  Pass();
  EXPECT_EQ(gBatches.size(), 1000u);
  size_t total = 0;
  for (auto& b : gBatches) total += b.size();
  EXPECT_EQ(total, 100000u);
  EXPECT_TRUE(ini::GetSection(Record(mms), "Recipients").empty());
  std::cout << "100000 recipients: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
}

// The starter starts what has no live lock: ThreadCount 3 gives three
// threads; held locks are alive; ThreadCount above the cap is held at it.
TEST_F(RouteThreadTest, TheStarterStartsThreadsWhoseLockIsFree) {
  Route("r1", "[VASP]\r\nProtocol=MM7\r\nThreadCount=3\r\n");
  Route("two", "[VASP]\r\n");
  std::filesystem::create_directories(home_ + "VASPOUT/.hidden");
  std::vector<std::string> started = StartMissingRouteThreads([](const std::string&) { return true; });
  EXPECT_EQ(started, (std::vector<std::string>{"r1", "r1,1", "r1,2", "two"}));
  osf::File held = OpenVASPRouteLock("r1", 1);
  ASSERT_TRUE(held.IsOpen());
  osf::File held2 = OpenVASPRouteLock("two", 0);
  started = StartMissingRouteThreads([](const std::string&) { return true; });
  EXPECT_EQ(started, (std::vector<std::string>{"r1", "r1,2"}));
  // A thread whose index is at or above a lowered count ends at its reload.
  RouteThreadState t;
  t.route = "r1";
  t.settings.route = "r1";
  t.index = 2;
  EXPECT_TRUE(RefreshRouteSender(t));
  Route("r1", "[VASP]\r\nProtocol=MM7\r\nThreadCount=1\r\n");
  std::filesystem::last_write_time(home_ + "VASPOUT/r1/VASP.INI",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_FALSE(RefreshRouteSender(t));
  // A route that became an SMS route ends its sender threads.
  t.index = 0;
  Route("r1", "[VASP]\r\nProtocol=SMS\r\n");
  std::filesystem::last_write_time(home_ + "VASPOUT/r1/VASP.INI",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
  EXPECT_FALSE(RefreshRouteSender(t));
}

}  // namespace
}  // namespace mmsc
