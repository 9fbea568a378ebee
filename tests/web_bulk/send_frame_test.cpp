// The submission frame of the send API through real HTTP requests: the
// bulk boundary and the bulk job the threads expand, scheduled sending,
// the admission checks (quota, credit, queue limit) and local delivery.
#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "core/credit.h"
#include "core/message_id.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/quota.h"
#include "core/stat_counters.h"
#include "core/user_state.h"
#include "core/util/base64.h"
#include "core/wait_knobs.h"
#include "gateway/web/bulk_delay_threads.h"
#include "tests/common/temp_home.h"
#include "tests/web/web_fixture.h"

namespace {

// Sends forms to a real server and checks the reply, the queue folders, the web log and the
// counters against each other. Small requests put files straight into Q, requests above
// MaxQDirEntries leave a job in BULKQ, and a start time parks files in DELAYQ; the tests then run
// the bulk or delay pass themselves where they need one. The clock is fixed at 09:30 on 10 March
// 2024, which also fixes the log's file name. Each test has its own user name. Teardown stops the
// server before it flushes and closes what requests write to.
class SendFrameTest : public WebServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WebServerTest::SetUp());
    UseUtcAsLocalTime();
    SetNow(2024, 3, 10, 9, 30);
    core::WaitKnobsForTests().bulkDelaySleepMs = 5;
    core::InitStatCounters();
    // The running number keeps the account unique within the process, so quota, credit or queue
    // state held for a user cannot reach a later test.
    static int serial = 0;
    user_ = "frame" + std::to_string(++serial) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    StopServer();
    for (int i = 0; i < 2; ++i) {
      core::FlushUserQuotaFiles();
      core::FlushUserCreditFiles();
    }
    core::CloseStatCounters();
    core::CloseSMSWebLog();  // the day's file would stay open in the next test's folder
    core::CloseUserSMSLog();
    ClockSetWallOverride(nullptr);
    WebServerTest::TearDown();
  }

  // POSTs a form to the send API, with Basic credentials when given.
  HttpReply Post(const std::string& body, const std::string& auth = "") {
    std::string req = "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    if (!auth.empty()) req += "Authorization: Basic " + core::Base64EncodeString(auth.c_str()) + "\r\n";
    // The length is taken from the finished body; the server needs it to know where the form ends.
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Client c(port_);
    EXPECT_TRUE(c.Ok());
    return c.Get(req, 60000);
  }

  static std::string Numbers(int first, int count) {
    std::string s;
    // Numbers(1000, 3) gives "1000,1001,1002".
    for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(first + i);
    return s;
  }

  // Queue files (*.req, *.in) below dir, relative paths.
  static std::vector<std::string> QueueFiles(const std::string& dir) {
    std::vector<std::string> out;
    // The search goes into subfolders, so a count below Q/ includes parked files in DELAYQ and
    // files in bulk buckets.
    for (const std::string& f : FilesBelow(dir)) {
      std::string lower = f;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower.ends_with(".req") || lower.ends_with(".in")) out.push_back(f);
    }
    return out;
  }

  std::string WebLog() const { return ReadText(home_ + "LOGS/SMSWEB-20240310.LOG"); }
  static size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

  void AuthOn(const std::string& more = "") {
    Configure("WebAuth=Yes\r\n" + more);
    AddUser(user_.c_str(), "pw");
  }
  std::string Auth() const { return user_ + ":pw"; }

  // Takes queued files out of the bulk buckets as a sender would, until
  // want files were taken or the time is up; returns the names taken.
  std::set<std::string> DrainBuckets(size_t want, int timeoutMs) {
    // A full bucket holds the bulk thread back, so files must be removed while it runs for it to
    // get through a large job.
    std::set<std::string> taken;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (taken.size() < want && std::chrono::steady_clock::now() < end) {
      for (const std::string& f : QueueFiles(home_ + "Q/")) {
        if (f.rfind("####", 0) != 0) continue;
        // The bucket folder is cut off, which leaves the bare file name that the reply also gives.
        taken.insert(f.substr(f.find('/') + 1));
        std::filesystem::remove(home_ + "Q/" + f);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return taken;
  }

  std::string user_;
};

TEST_F(SendFrameTest, UpToMaxQDirEntriesRecipientsAreQueuedDirectly) {
  Configure("MaxQDirEntries=100\r\n");
  StartServer();
  // The number of recipients equals the limit exactly, and that still counts as small enough to
  // queue directly.
  HttpReply r = Post("PhoneNumber=" + Numbers(1000, 100) + "&Text=Hello");
  ASSERT_TRUE(r.complete);
  EXPECT_NE(r.statusLine.find("200"), std::string::npos) << r.body;
  EXPECT_EQ(QueueFiles(home_ + "Q/").size(), 100u);
  EXPECT_EQ(MessageIds(r.body).size(), 100u);
  EXPECT_EQ(Lines(WebLog()), 100u);
  // The BULKQ folder may exist, but no job may be left in it.
  EXPECT_TRUE(!Exists(home_ + "BULKQ") || std::filesystem::is_empty(home_ + "BULKQ"));
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSSUBMIT), 100u);
}

// Without an accounting callback a file is numbered when it is named:
// taken names are passed over, never replaced, and the reply and the web
// log give each file the id it got.
TEST_F(SendFrameTest, TakenNamesGiveTheIdsTheFilesGot) {
  StartServer();
  // The counters are reset so that numbering starts from the UID.DAT written below and not from
  // ids used by earlier tests.
  core::ResetIdCountersForTests();
  std::string uid(4, '\0');
  // The number is stored with its lowest byte first.
  for (int i = 0; i < 4; ++i) uid[i] = static_cast<char>(4660 >> (8 * i));
  WriteText(home_ + "PRIVATE/UID.DAT", uid);  // the next numbers are 161C, 161D, ...
  WriteText(home_ + "Q/0000161C.req", "queued earlier");
  WriteText(home_ + "Q/0000161E.req", "queued earlier too");
  HttpReply r = Post("PhoneNumber=1000,1001&Text=Hello");
  ASSERT_TRUE(r.complete);
  // 161C is taken, so the first recipient gets 161D; 161E is taken, so the second gets 161F. An id
  // worked out before the file was created would be wrong for both.
  EXPECT_EQ(MessageIds(r.body), (std::vector<std::string>{"0000161D.req", "0000161F.req"})) << r.body;
  EXPECT_EQ(ReadText(home_ + "Q/0000161C.req"), "queued earlier");
  EXPECT_EQ(ReadText(home_ + "Q/0000161E.req"), "queued earlier too");
  EXPECT_NE(ReadText(home_ + "Q/0000161D.req").find("PhoneNumber=1000\r\n"), std::string::npos);
  EXPECT_NE(ReadText(home_ + "Q/0000161F.req").find("PhoneNumber=1001\r\n"), std::string::npos);
  const std::string log = WebLog();
  EXPECT_EQ(Lines(log), 2u);
  EXPECT_NE(log.find(",0000161D.req,"), std::string::npos) << log;
  EXPECT_NE(log.find(",0000161F.req,"), std::string::npos) << log;
  // The two files placed by hand were never counted, so the counter shows the new ones alone.
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 2u);
}

TEST_F(SendFrameTest, MoreRecipientsBecomeABulkJobThatTheThreadsExpand) {
  Configure("MaxQDirEntries=4\r\n");
  StartServer();
  uint32_t qsize = core::GetStatCounter(gw::STAT_SMSQSIZE);
  // 200 GSM characters: two parts per recipient.
  std::string text(200, 'x');
  // Nine recipients are more than the limit of 4, and with two parts each they make 18 files.
  HttpReply r = Post("PhoneNumber=" + Numbers(5000, 9) + "&Text=" + text);
  ASSERT_TRUE(r.complete);
  EXPECT_TRUE(QueueFiles(home_ + "Q/").empty()) << "nothing is queued directly";
  auto jobs = osf::ListFolderNoCase(home_ + "BULKQ/", "*", true);
  ASSERT_EQ(jobs.size(), 1u);
  std::string job = home_ + "BULKQ/" + jobs[0] + "/";
  // A block holds as many lines as MaxQDirEntries allows, so nine recipients are split 4, 4 and 1.
  EXPECT_EQ(osf::ListFolderNoCase(job, "*"),
            (std::vector<std::string>{"M1.REQ", "M2.REQ", "R0000001.BLK", "R0000002.BLK", "R0000003.BLK"}))
      << "templates and blocks of 4, 4 and 1 lines; BUILD.LCK is gone";
  EXPECT_EQ(Lines(ReadText(job + "R0000001.BLK")), 4u);
  EXPECT_EQ(Lines(ReadText(job + "R0000003.BLK")), 1u);
  std::string line = ReadText(job + "R0000003.BLK");
  // The last recipient is 5000 + 8. The name already carries the number of parts, 2, while @@CTR@@
  // stays in place until the bulk thread puts in the part number.
  EXPECT_TRUE(std::regex_search(line, std::regex("^SAR-.*5008-[0-9a-f]+-2-@@CTR@@\\.req=5008\r\n$"))) << line;
  // Templates of a split text carry the header that lets a phone join the parts.
  EXPECT_NE(ReadText(job + "M2.REQ").find("UDH=050003"), std::string::npos);
  // Every file is accounted at once: reply, web log, counters.
  std::vector<std::string> ids = MessageIds(r.body);
  EXPECT_EQ(ids.size(), 18u);
  EXPECT_EQ(Lines(WebLog()), 18u);
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSSUBMIT), 18u);
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), qsize) << "the queue grows when the files exist";

  // The bulk thread writes exactly the files the reply named.
  std::atomic<bool> done{false};
  // With a limit of 4 a bucket takes max(4 / 2, 2) = 2 files before the pass waits, so expansion
  // and draining have to run side by side.
  std::thread bulk([&] {
    while (Exists(job)) gw::ProcessBulkQueueOnce();
    done = true;
  });
  std::set<std::string> taken = DrainBuckets(18, 30000);
  bulk.join();
  // The ids were given to the client before any of these files existed, so the names formed here
  // must match them exactly.
  EXPECT_EQ(taken, std::set<std::string>(ids.begin(), ids.end()));
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), qsize + 18);
}

TEST_F(SendFrameTest, DelayUntilParksTheFileUntilItsMinute) {
  StartServer();
  uint32_t qsize = core::GetStatCounter(gw::STAT_SMSQSIZE);
  HttpReply r = Post("PhoneNumber=447700900123&Text=Later&DelayUntil=2024-03-10+09%3A33");
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(QueueFiles(home_ + "Q/").size(), 1u);
  // The file is already below Q/, but in the folder of its minute, where it does not count as
  // queued.
  EXPECT_EQ(QueueFiles(home_ + "Q/DELAYQ/20240310/0933/").size(), 1u);
  // This pass at 09:30 and the next at 09:32 must both leave the file alone.
  gw::ProcessDelayQueueOnce();
  AdvanceSeconds(120);  // 09:32
  gw::ProcessDelayQueueOnce();
  EXPECT_EQ(QueueFiles(home_ + "Q/DELAYQ/").size(), 1u);
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), qsize);
  AdvanceSeconds(60);  // 09:33
  gw::ProcessDelayQueueOnce();
  auto files = QueueFiles(home_ + "Q/");
  ASSERT_EQ(files.size(), 1u);
  // A path without a slash lies directly in the queue folder.
  EXPECT_EQ(files[0].find('/'), std::string::npos) << files[0];
  EXPECT_FALSE(Exists(home_ + "Q/DELAYQ/20240310"));
  // The queue counter rises on release, not when the request was accepted.
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), qsize + 1);
}

TEST_F(SendFrameTest, DelayUntilForms) {
  StartServer();
  struct Case {
    const char* value;
    bool accepted;
    const char* folder;  // below Q/ ("" = the queue itself)
  };
  // A time already past, 09:29, is accepted and sends at once. 30 February, hour 25 and month 13
  // are refused, not shifted to a nearby valid date.
  for (const Case& c : {Case{"2024-03-10+09%3A29", true, ""}, Case{"2024-03-10+09%3A45", true, "DELAYQ/20240310/0945/"},
                        Case{"2024-02-30+09%3A45", false, ""}, Case{"2024-03-10+25%3A00", false, ""},
                        Case{"2024-13-01", false, ""}}) {
    // Files of the case before would upset the count of one.
    std::filesystem::remove_all(home_ + "Q");
    HttpReply r = Post(std::string("PhoneNumber=447700900123&Text=x&DelayUntil=") + c.value);
    ASSERT_TRUE(r.complete) << c.value;
    if (!c.accepted) {
      EXPECT_NE(r.statusLine.find("400"), std::string::npos) << c.value;
      EXPECT_NE(r.body.find("Invalid Parameter"), std::string::npos) << c.value;
      EXPECT_TRUE(QueueFiles(home_ + "Q/").empty()) << c.value;
      continue;
    }
    auto files = QueueFiles(home_ + "Q/");
    ASSERT_EQ(files.size(), 1u) << c.value;
    // For a file directly in the queue rfind finds no slash and returns npos; adding 1 wraps to 0,
    // so the folder is the empty string. Otherwise the folder keeps its closing slash.
    EXPECT_EQ(files[0].substr(0, files[0].rfind('/') + 1), c.folder) << c.value;
  }
}

TEST_F(SendFrameTest, BulkJobCarriesTheDelayFlag) {
  Configure("MaxQDirEntries=2\r\n");
  StartServer();
  // Three recipients exceed the limit of 2, so the start time goes into a flag in the job folder
  // instead of a DELAYQ path.
  HttpReply r = Post("PhoneNumber=" + Numbers(100, 3) + "&Text=x&DelayUntil=2024-03-10+10%3A05");
  ASSERT_TRUE(r.complete);
  auto jobs = osf::ListFolderNoCase(home_ + "BULKQ/", "*", true);
  ASSERT_EQ(jobs.size(), 1u);
  std::string job = home_ + "BULKQ/" + jobs[0] + "/";
  EXPECT_TRUE(Exists(job + "QDelay-202403101005.FLG"));
  // The clock is at 09:30 and the flag says 10:05, so this pass must not touch the block.
  gw::ProcessBulkQueueOnce();
  EXPECT_TRUE(Exists(job + "R0000001.BLK")) << "the job waits for its minute";
}

TEST_F(SendFrameTest, QuotaRefusalWritesNothing) {
  AuthOn("DefaultMsgLimitPerDay=1\r\nDefaultMsgLimitPerMonth=100\r\n");
  StartServer();
  // Two messages against a daily limit of one: the request is refused as a whole, and the first
  // recipient is not served either.
  HttpReply r = Post("PhoneNumber=111,222&Text=Hello", Auth());
  ASSERT_TRUE(r.complete);
  EXPECT_NE(r.statusLine.find("403 Forbidden"), std::string::npos) << r.statusLine;
  std::smatch m;
  // The reason is taken from the title and must appear again in the body, so both show the same
  // text.
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex("<TITLE>\r\n([^\r]+)\r\n</TITLE>"))) << r.body;
  EXPECT_NE(m[1].str().find("quota exceeded"), std::string::npos) << m[1];
  EXPECT_NE(r.body.find("Error:  " + m[1].str()), std::string::npos);
  EXPECT_TRUE(QueueFiles(home_ + "Q/").empty());
  EXPECT_EQ(WebLog(), "");
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSSUBMIT), 0u);
  EXPECT_NE(DebugLog().find("MessageAccountingReject"), std::string::npos);
  // Within the quota the message goes, and the quota counts it.
  r = Post("PhoneNumber=111&Text=Hello", Auth());
  EXPECT_NE(r.statusLine.find("200"), std::string::npos) << r.body;
  EXPECT_EQ(QueueFiles(home_ + "Q/").size(), 1u);
  std::string why;
  // A result of 0 means that one more message is not allowed.
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &why, 1, true), 0) << "the day's one message is used";
}

TEST_F(SendFrameTest, ConcurrentRequestsNeverSpendTheSameCredit) {
  AuthOn();
  ASSERT_TRUE(core::EnableUserCredit(user_.c_str()));
  // A negative debit adds credit. A message costs 1000 units, so 3000 pay for three of the eight
  // requests below.
  core::ChargeUserCredit(user_.c_str(), nullptr, -3000, core::kCreditDebit);  // 3 credits
  StartServer();
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    clients.emplace_back([&, i] {
      HttpReply r = Post("PhoneNumber=" + std::to_string(700 + i) + "&Text=Hi", Auth());
      if (r.statusLine.find("200") != std::string::npos) ++ok;
      if (r.statusLine.find("403") != std::string::npos && r.body.find("credit limit exceeded") != std::string::npos)
        ++refused;
    });
  }
  for (auto& t : clients) t.join();
  // If checking and charging were separate steps, several requests could see the same balance and
  // more than three would pass.
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(QueueFiles(home_ + "Q/").size(), 3u);
  // A check with amount 0 returns the balance, which must be exactly used up and not negative.
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 0);
}

TEST_F(SendFrameTest, QueueLimitRefusalGivesTheCreditBack) {
  AuthOn("UserOutboundQueueLimit=5\r\n");
  ASSERT_TRUE(core::EnableUserCredit(user_.c_str()));
  core::ChargeUserCredit(user_.c_str(), nullptr, -10000, core::kCreditDebit);
  // The record is held until the end of the test, so the server works with the same queue count
  // that is set here.
  core::UserState* state = core::AcquireUserState(user_.c_str());
  // One above the limit of 5, so the request is refused although the credit would cover it.
  state->queueCount = 6;
  StartServer();
  HttpReply r = Post("PhoneNumber=111,222&Text=Hi", Auth());
  EXPECT_NE(r.statusLine.find("403"), std::string::npos);
  EXPECT_NE(r.body.find("queue is too large"), std::string::npos) << r.body;
  // The balance is back at its full amount, so a refusal by a later check leaves no charge behind.
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 10000);
  state->queueCount = 0;
  r = Post("PhoneNumber=111,222&Text=Hi", Auth());
  EXPECT_NE(r.statusLine.find("200"), std::string::npos);
  // Two messages at 1000 units each leave 8000 of 10000.
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 8000);
  core::ReleaseUserState(state);
}

TEST_F(SendFrameTest, LocalUserGetsInboundFilesAndNoWebLog) {
  StartServer();
  // The start time lies a day ahead, yet the files below are there at once: delivery to a local
  // user does not wait.
  HttpReply r = Post("PhoneNumber=111,222&Text=Hi+Bob&LocalUser=bob&DelayUntil=2024-03-11+09%3A00");
  ASSERT_TRUE(r.complete);
  EXPECT_NE(r.statusLine.find("200"), std::string::npos) << r.body;
  EXPECT_TRUE(QueueFiles(home_ + "Q/").empty());
  auto files = QueueFiles(home_ + "SMS-IN/");
  ASSERT_EQ(files.size(), 2u);
  std::string record = ReadText(home_ + "SMS-IN/" + files[0]);
  EXPECT_EQ(record.rfind("[SMS-IN]\r\n", 0), 0u) << record;
  EXPECT_NE(record.find("RouteToLocalUser=bob\r\n"), std::string::npos);
  EXPECT_EQ(WebLog(), "");
  // Local messages count as received and not as submitted, one for each recipient.
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSRECEIVED), 2u);
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSSUBMIT), 0u);
}

TEST_F(SendFrameTest, DistributionListNamedAsRecipientExpands) {
  // The byte order mark and the names after the dash must not end up in the recipient numbers.
  WriteText(home_ + "DLists/friends.TXT", "\xEF\xBB\xBF+44111 - Ann\r\n222 - Bob\r\n");
  StartServer();
  // The decoded value is "Friends,333": a list name in another case next to a plain number.
  HttpReply r = Post("PhoneNumber=Friends%2C333&Text=Hello");
  ASSERT_TRUE(r.complete);
  std::set<std::string> recipients;
  for (const std::string& f : QueueFiles(home_ + "Q/")) {
    std::smatch m;
    std::string text = ReadText(home_ + "Q/" + f);
    // The number is read up to the carriage return. Collecting into a set makes the check
    // independent of file order.
    if (std::regex_search(text, m, std::regex("PhoneNumber=([^\r]*)"))) recipients.insert(m[1]);
  }
  EXPECT_EQ(recipients, (std::set<std::string>{"+44111", "222", "333"}));
}

}  // namespace
