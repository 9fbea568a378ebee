// The queues a notification leaves by: gateway SMS files, the UDP queue
// (a real datagram on 127.0.0.1 under the clock seam) and the PAP queue
// against a Python push proxy gateway and openssl s_server.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/version.h"
#include "mmsc/delivery/ip_notify.h"
#include "mmsc/delivery/notify_queue.h"
#include "mmsc/delivery/pap_push.h"
#include "mmsc/delivery/push_queue.h"
#include "mmsc/store/store_id.h"
#include "mmsc/store/store_record.h"
#include "platform/base/spawn.h"
#include "platform/sarvek/bind.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_store/store_fixture.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(StoreTest, GatewaySMSFilesKeepTheirOwnKeysAndSegmentTogether) {
  mmsc::GatewaySMS sms;
  sms.folder = home_ + "Q/MMSQ__/";
  sms.submittedBy = "LocalSystem";
  sms.number = "+4790000002";
  sms.optionLines = mmsc::SendOptionLines(
      {"X=1\r\nPhoneNumber=+1", "PhoneNumber=+4799999999", "sender=evil", "[SMS]", "MMWAPURLOnly=Yes",
       "MMWAPTemplate-x=y", "SMSCRoute=fast", " UDH =00", "Binary=0"});
  EXPECT_EQ(sms.optionLines, (std::vector<std::string>{"X=1PhoneNumber=+1", "SMSCRoute=fast"}));
  auto names = mmsc::WriteGatewaySMSFiles(sms, std::string(230, 'A'), 0x42);
  ASSERT_EQ(names.size(), 1u);
  std::string text = ReadText(sms.folder + names[0]);
  EXPECT_EQ(text,
            "[SMS]\r\nSubmittedBy=LocalSystem\r\nSubmitUser=localsystem-mmsc\r\nPhoneNumber=+4790000002\r\nData=" +
                std::string(230, 'A') +
                "\r\nUDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\nX=1PhoneNumber=+1\r\nSMSCRoute=fast\r\n");
  EXPECT_EQ(CountOf(text, "\nPhoneNumber="), 1u);
  names = mmsc::WriteGatewaySMSFiles(sms, std::string(300, 'B'), 0x42);
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) EXPECT_EQ(n.rfind("SAR-", 0), 0u) << n;
  std::string all = ReadText(sms.folder + names[0]) + ReadText(sms.folder + names[1]);
  EXPECT_NE(all.find("UDH=0B05040B8423F00003420201\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("UDH=0B05040B8423F00003420202\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Data=" + std::string(256, 'B') + "\r\n"), std::string::npos);
  EXPECT_NE(all.find("Data=" + std::string(44, 'B') + "\r\n"), std::string::npos);
  // Nothing half-written is left under another name.
  EXPECT_EQ(Names(sms.folder).size(), 3u);
}

// Notifications to one phone written at once while the gateway takes
// segments away as they appear: every group reaches it whole, each file
// under the reference its UDH carries.
TEST_F(StoreTest, SegmentGroupsToOnePhoneStayWholeWhileTheGatewayTakesThem) {
  mmsc::GatewaySMS sms;
  sms.folder = home_ + "Q/MMSQ__/";
  sms.submittedBy = "LocalSystem";
  sms.number = "+4790000002";
  const std::string sent = home_ + "sent/";
  std::filesystem::create_directories(sent);
  std::filesystem::create_directories(sms.folder);
  std::atomic<bool> writing{true};
  std::atomic<int> queued{0};
  int taken = 0;  // names come again once taken: each gets a number
  auto take = [&] {
    for (const std::string& n : Names(sms.folder))
      if (n[0] != '.') std::rename((sms.folder + n).c_str(), (sent + std::to_string(++taken) + "." + n).c_str());
  };
  std::thread gateway([&] {
    while (writing) take();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 150; ++i) queued += static_cast<int>(mmsc::WriteGatewaySMSFiles(sms, std::string(300, 'C'), 0x42).size());
    });
  for (std::thread& w : writers) w.join();
  writing = false;
  gateway.join();
  take();
  std::map<std::string, int> perGroupAndSegment;
  std::vector<std::string> files = Names(sent);
  EXPECT_EQ(static_cast<int>(files.size()), queued.load());
  EXPECT_EQ(queued.load(), 4 * 150 * 2);
  for (const std::string& n : files) {
    // <taken>.SAR-<number>-<ref>-<count>-<k>.req
    size_t k = n.rfind('-'), c = n.rfind('-', k - 1), r = n.rfind('-', c - 1);
    unsigned ref = static_cast<unsigned>(std::stoul(n.substr(r + 1, c - r - 1), nullptr, 16));
    std::string text = ReadText(sent + n);
    size_t at = text.find("UDH=0B05040B8423F00003");
    ASSERT_NE(at, std::string::npos) << n;
    EXPECT_EQ(std::stoul(text.substr(at + 22, 2), nullptr, 16), ref & 0xFF) << n << "\n" << text;
    ++perGroupAndSegment[n.substr(r + 1, c - r - 1) + "/" + n.substr(k + 1, 1)];
  }
  for (const auto& [key, count] : perGroupAndSegment) {
    if (key.back() != '1') continue;
    EXPECT_EQ(count, perGroupAndSegment[key.substr(0, key.size() - 1) + "2"]) << "group " << key << " is not whole";
  }
}

class IPNotifyTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Ini("[MMSC]\r\nHostName=mmsc.example\r\n[IPNotify]\r\n+4790000003=127.0.0.1\r\n");
    sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    mmsc::SetIPNotifyPortForTests(ntohs(a.sin_port));
    SetNow(2024, 1, 31, 7, 10);
    mmsc::StoreRecord r;
    r.pending = {"+4790000003"};
    ASSERT_TRUE(mmsc::WriteStoreRecord(kId, r));
  }
  void TearDown() override {
    mmsc::SetIPNotifyPortForTests(0);
    close(sock_);
    StoreTest::TearDown();
  }
  // One datagram within ms, with its source port; empty when none came.
  std::string Receive(int ms = 1500, int* fromPort = nullptr) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    char buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  std::string Queued() {
    auto names = Names(mmsc::GetIPNotifyDirectory());
    return names.empty() ? "" : mmsc::GetIPNotifyDirectory() + names[0];
  }
  static constexpr const char* kId = "20240131/07/0A1B2C3D";
  int sock_ = -1;
};

TEST_F(IPNotifyTest, RepeatsWithGrowingPausesUntilFetchedOrADayIsOver) {
  std::string push = "42060" "3BEAF848C829830413142433344008D90830068747470003A00";
  ASSERT_TRUE(mmsc::WriteIPNotifyQueueFile("+4790000003", "+4790000003", push, kId));
  mmsc::ProcessIPNotifyQueuePass();
  int port = 0;
  std::string got = Receive(1500, &port);
  EXPECT_EQ(Hex(Bytes(got)), push);
  EXPECT_EQ(port, mmsc::kIPNotifySourcePort);
  if (HaveTshark()) {
    std::string shown = TsharkPushes({push});
    EXPECT_NE(shown.find("Wireless Session Protocol, Method: Push (0x06)"), std::string::npos) << shown;
  }
  // The n-th repeat comes n minutes after the one before, at most 10.
  int sends = 1;
  for (int minute = 1; sends < 14; ++minute) {
    unsigned pause = std::min(sends, 10);
    AdvanceSeconds(pause * 60 - 1);
    mmsc::ProcessIPNotifyQueuePass();
    ASSERT_EQ(Receive(50), "") << "early, after send " << sends;
    AdvanceSeconds(1);
    mmsc::ProcessIPNotifyQueuePass();
    ASSERT_EQ(Receive(), got) << "send " << sends + 1;
    ++sends;
  }
  EXPECT_NE(ReadText(Queued()).find("RetryCount=14\r\n"), std::string::npos);
  // Fetched: the next due pass deletes it without sending.
  ini::WriteString(mmsc::StoreRecordPath(kId), "Recipient Status", "+4790000003", "Delivrd");
  AdvanceSeconds(600);
  mmsc::ProcessIPNotifyQueuePass();
  EXPECT_EQ(Receive(100), "");
  EXPECT_EQ(Queued(), "");

  // A day after the first send the file goes, also while still pending.
  ini::WriteString(mmsc::StoreRecordPath(kId), "Recipient Status", "+4790000003", "Pending");
  ASSERT_TRUE(mmsc::WriteIPNotifyQueueFile("+4790000003", "+4790000003", "01G6", kId));
  mmsc::ProcessIPNotifyQueuePass();
  EXPECT_EQ(Receive(), std::string(1, '\x01'));  // "01G6": one octet
  AdvanceSeconds(24 * 3600 + 60);
  mmsc::ProcessIPNotifyQueuePass();
  EXPECT_EQ(Receive(100), "");
  EXPECT_EQ(Queued(), "");
}

TEST_F(IPNotifyTest, BadQueueFilesNeitherStopTheQueueNorRepeatForever) {
  std::string folder = mmsc::GetIPNotifyDirectory();
  // Without MessageID: sent once, deleted in the next pass.
  ASSERT_TRUE(mmsc::WriteIPNotifyQueueFile("+4790000003", "+4790000003", "0106", ""));
  mmsc::ProcessIPNotifyQueuePass();
  EXPECT_EQ(Receive(), std::string("\x01\x06", 2));
  AdvanceSeconds(60);
  mmsc::ProcessIPNotifyQueuePass();
  EXPECT_EQ(Receive(100), "");
  EXPECT_TRUE(Names(folder).empty());

  // Retry lines in the middle and times that are no times: the rewrite
  // cuts at the first RetryCount= and counts from now.
  for (const char* stamp : {"2024", "99999999999999", "20240231000000"}) {
    WriteText(folder + "A.ipn", std::string("[IPNotify]\r\nPhoneNumber=+4790000003\r\nRetryCount=3\r\nLastRetryTime=") +
                                    stamp + "\r\nFirstAttemptTime=" + stamp + "\r\nPushData=0106\r\nOriginalRecipient=" +
                                    "+4790000003\r\nMessageID=" + kId + "\r\n");
    EXPECT_EQ(mmsc::ProcessIPNotifyFile(folder + "A.ipn"), mmsc::IPNotifyResult::kSent) << stamp;
    EXPECT_EQ(Receive(), std::string("\x01\x06", 2)) << stamp;
    EXPECT_EQ(ReadText(folder + "A.ipn"), "[IPNotify]\r\nPhoneNumber=+4790000003\r\nRetryCount=4\r\n"
                                          "LastRetryTime=20240131071100\r\nFirstAttemptTime=20240131071100\r\n")
        << stamp;
  }
  // Files whose retry lines the reader would not find again after an
  // append (an empty line ends what it reads; an older retry line written
  // otherwise would hide the new one; lone CR line ends): the rewrite cuts
  // there, and the count goes on.
  const std::string tied = std::string("OriginalRecipient=+4790000003\r\nMessageID=") + kId + "\r\n";
  for (const std::string& head : {"[IPNotify]\r\nPhoneNumber=+4790000003\r\n" + tied + "\r\nPushData=0106\r\n",
                           "[IPNotify]\r\nPhoneNumber=+4790000003\r\n" + tied + " Retrycount =7\r\nPushData=0106\r\n",
                           "[IPNotify]\r\nPhoneNumber=+4790000003\r\n" + tied + "FirstAttemptTime=2024\r\nPushData=0106\r\n",
                           std::string("[IPNotify]\rPhoneNumber=+4790000003\rPushData=0106\rOriginalRecipient=") +
                               "+4790000003\rMessageID=" + kId + "\r"}) {
    WriteText(folder + "D.ipn", head);
    for (unsigned sends = 1; sends <= 3; ++sends) {
      AdvanceSeconds(600);
      ASSERT_EQ(mmsc::ProcessIPNotifyFile(folder + "D.ipn"), mmsc::IPNotifyResult::kSent) << head;
      mmsc::PushQueueFile f;
      ASSERT_TRUE(mmsc::OpenPushQueueFile(folder + "D.ipn", f));
      EXPECT_EQ(f.retryCount, sends + (head.find("=7") != std::string::npos ? 7 : 0)) << head;
      EXPECT_TRUE(f.firstAttempt) << head;
    }
    AdvanceSeconds(24 * 3600 + 60);
    EXPECT_EQ(mmsc::ProcessIPNotifyFile(folder + "D.ipn"), mmsc::IPNotifyResult::kFinished) << head;
  }
  while (Receive(100) != "") {
  }
  // Without PhoneNumber or no longer listed: no datagram, but the day runs.
  WriteText(folder + "B.ipn", std::string("[IPNotify]\r\nPushData=0106\r\nMessageID=") + kId +
                                  "\r\nOriginalRecipient=+4790000003\r\n");
  EXPECT_EQ(mmsc::ProcessIPNotifyFile(folder + "B.ipn"), mmsc::IPNotifyResult::kSent);
  EXPECT_EQ(Receive(100), "");
  EXPECT_NE(ReadText(folder + "B.ipn").find("RetryCount=1\r\n"), std::string::npos);
  // Locked by its writer: skipped.
  osf::File held;
  ASSERT_EQ(osf::OpenFile(folder + "B.ipn", osf::kReadWrite, osf::kShareNone, osf::kOpenExisting, false, held), 0);
  EXPECT_EQ(mmsc::ProcessIPNotifyFile(folder + "B.ipn"), mmsc::IPNotifyResult::kSkipped);
  held.Close();
  // More than a megabyte of short lines: the retry lines would go where
  // the reader never reads; ERROR/ as well.
  std::string many = "[IPNotify]\r\nPhoneNumber=+4790000003\r\nPushData=0106\r\n";
  while (many.size() <= mmsc::kMaxPushQueueFile) many += "X-Note=" + std::string(90, 'n') + "\r\n";
  WriteText(folder + "E.ipn", many);
  EXPECT_EQ(mmsc::ProcessIPNotifyFile(folder + "E.ipn"), mmsc::IPNotifyResult::kError);
  // A 10 MB line: the file goes to ERROR/, the queue goes on.
  WriteText(folder + "C.ipn", "[IPNotify]\r\nPhoneNumber=+4790000003\r\nPushData=" + std::string(10 << 20, '0') + "\r\n");
  EXPECT_EQ(mmsc::ProcessIPNotifyFile(folder + "C.ipn"), mmsc::IPNotifyResult::kError);
  EXPECT_EQ(Names(folder + "ERROR/"), (std::vector<std::string>{"C.ipn", "E.ipn"}));
  // Odd and non-hex PushData.
  EXPECT_EQ(mmsc::DecodeHexText("010", true, 2000), (std::vector<uint8_t>{0x01, 0x00}));
  EXPECT_EQ(mmsc::DecodeHexText("010", false, 2000), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(mmsc::DecodeHexText("zz01", true, 2000), (std::vector<uint8_t>{}));
  EXPECT_EQ(mmsc::DecodeHexText(std::string(5000, 'F'), true, 2000).size(), 2000u);
}

TEST(IPNotifyRules, RetryIsDueAfterMinCountTenMinutes) {
  struct Case {
    unsigned count;
    std::optional<int64_t> last;
    int64_t now;
    bool due;
  } cases[] = {
      {0, 1000, 1000, true},        {3, std::nullopt, 0, true}, {3, 1000, 1000 + 119, false},
      {3, 1000, 1000 + 180, true},  {12, 1000, 1000 + 599, false}, {12, 1000, 1000 + 600, true},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::IsIPNotifyRetryDue(c.count, c.last, c.now), c.due) << c.count;
}

// ---- PAP

class PAPTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    mmsc::SetPAPResponseSecondsForTests(2);
    SetNow(2024, 1, 31, 7, 10);
    core::DebugLogOptions o;
    o.debug = true;
    core::SetDebugLogOptions(o);
  }
  void TearDown() override {
    core::SetDebugLogOptions(core::DebugLogOptions{});
    core::CloseDebugLog();
    mmsc::SetPPGURLForTests(std::nullopt);
    mmsc::SetPAPResponseSecondsForTests(0);
    StoreTest::TearDown();
  }
  int StartPPG(const std::vector<std::string>& answers) {
    log_ = home_ + "ppg.log";
    std::vector<std::string> args = {log_};
    args.insert(args.end(), answers.begin(), answers.end());
    int port = ppg_.StartPythonPeer("tests/peers/fake_ppg.py", args);
    // The URL is read once per process run: the test points it at this peer.
    return port;
  }
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    std::string all = ReadText(log_);
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      out.push_back(all.substr(at, end - at));
      at = end == std::string::npos ? all.size() : end + 1;
    }
    return out;
  }
  std::string DebugLogText() { return ReadFilesBeginning(home_ + "LOGS/", "SMSDEBUG"); }
  Background ppg_;
  std::string log_;
};

TEST(PAPRules, ResponsesAreJudgedByStatusAndPAPCode) {
  struct Case {
    const char* response;
    mmsc::PushOutcome outcome;
  } cases[] = {
      {"HTTP/1.0 202 Accepted\r\n\r\n", mmsc::PushOutcome::kDelivered},
      {"HTTP/1.0 202 Accepted\r\n\r\n<pap><push-response><response-result code=\"1001\"/></push-response></pap>",
       mmsc::PushOutcome::kDelivered},
      {"HTTP/1.0 200 OK\r\n\r\n<pap><push-response><response-result code=\"1002\"/></push-response></pap>",
       mmsc::PushOutcome::kRetry},
      {"HTTP/1.0 200 OK\r\n\r\n<pap><push-response><response-result code=\"2002\"/></push-response></pap>",
       mmsc::PushOutcome::kRejected},
      {"HTTP/1.0 200 OK\r\n\r\n<pap><push-response><response-result code=", mmsc::PushOutcome::kRetry},
      {"HTTP/1.0 200 OK\r\n\r\n<pap><badmessage-response code=\"2000\"/></pap>", mmsc::PushOutcome::kRejected},
      {"HTTP/1.0 400 Bad Request\r\n\r\n", mmsc::PushOutcome::kRejected},
      {"HTTP/1.0 408 Timeout\r\n\r\n", mmsc::PushOutcome::kRetry},
      {"HTTP/1.0 429 Slow down\r\n\r\n", mmsc::PushOutcome::kRetry},
      {"HTTP/1.0 503 Busy\r\n\r\n", mmsc::PushOutcome::kRetry},
      {"HTTP/1.1 100 Continue\r\n\r\n", mmsc::PushOutcome::kRetry},
      {"", mmsc::PushOutcome::kRetry},
      {"garbage 200", mmsc::PushOutcome::kRetry},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mmsc::JudgePAPResponse(mmsc::ParsePAPResponse(c.response)), c.outcome) << c.response;
  // A status line whose code is no HTTP status has none.
  for (const char* odd : {"HTTP/1.0 021 OK\r\n\r\n", "HTTP/1.0 20 OK\r\n\r\n", "HTTP/1.0 x200\r\n\r\n"})
    EXPECT_EQ(mmsc::ParsePAPResponse(odd).status, 0) << odd;
}

// The request as the push proxy gateway gets it, line for line, and the
// targets of configured URLs.
TEST(PAPRules, TheRequestIsTheExactPAPPushMessage) {
  mmsc::PAPPush p;
  p.number = "+4790000002";
  p.contentType = "application/vnd.wap.mms-message";
  p.applicationId = "X-WAP-Application:mms.ua";
  p.content = {0x8C, 0x82, 0x0D, 0x0A};
  p.pushId = 0x0A1B2C3D;
  p.hostName = "mmsc.example";
  std::string control =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n"
      "          \"http://www.wapforum.org/DTD/pap_2.0.dtd\"\r\n"
      "          [<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n"
      "<pap>\r\n"
      "   <push-message push-id=\"0a1b2c3d@mmsc.example\">\r\n"
      "      <address address-value=\"WAPPUSH=+4790000002/TYPE=PLMN\"></address>\r\n"
      "   </push-message>\r\n"
      "</pap>\r\n";
  const std::string b = "--mime-boundary-wap-push-0A1B2C3D";
  EXPECT_EQ(mmsc::PAPBoundary(p.pushId), b);
  EXPECT_EQ(mmsc::BuildPAPBody(p), "--" + b + "\r\nContent-Type: application/xml\r\nContent-Length: " +
                                       std::to_string(control.size()) + "\r\n\r\n" + control + "--" + b +
                                       "\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                                       "X-Wap-Application-id: 4\r\nContent-Length: 4\r\n\r\n\x8C\x82\r\n\r\n--" +
                                       b + "--\r\n");
  p.applicationId = "x-wap-application:wml.ua";
  EXPECT_NE(mmsc::BuildPAPBody(p).find("\r\nX-Wap-Application-id: x-wap-application:wml.ua\r\n"), std::string::npos);
  p.applicationId.clear();
  EXPECT_EQ(mmsc::BuildPAPBody(p).find("X-Wap-Application-id"), std::string::npos);

  struct Case {
    const char* url;
    bool served, https;
    const char* host;
    unsigned port;
    const char* path;
    const char* hostLine;
  } cases[] = {
      {"ppg.example/push", true, false, "ppg.example", 80, "push", "Host: ppg.example\r\n"},
      {"http://ppg.example", true, false, "ppg.example", 80, "", "Host: ppg.example\r\n"},
      {"HTTP://ppg.example:8080/a/b  ", true, false, "ppg.example", 8080, "a/b", "Host: ppg.example:8080\r\n"},
      {"http://ppg.example:0\\x", true, false, "ppg.example", 80, "x", "Host: ppg.example\r\n"},
      {"https://ppg.example/p", true, true, "ppg.example", 443, "p", "Host: ppg.example:443\r\n"},
      {"ftp://ppg.example/p", false, false, "", 0, "", ""},
      {"http:///p", false, false, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    mmsc::PAPTarget t;
    ASSERT_EQ(mmsc::ParsePPGURL(c.url, t), c.served) << c.url;
    if (!c.served) continue;
    EXPECT_EQ(t.https, c.https) << c.url;
    EXPECT_EQ(t.host, c.host) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
    EXPECT_EQ(t.path, c.path) << c.url;
    std::string head = mmsc::BuildPAPHead(t, "", "", b, 99);
    EXPECT_EQ(head, "POST /" + std::string(c.path) + " HTTP/1.0\r\nUser-Agent: " + core::ProgramBanner() +
                        "\r\nAccept: */*\r\nConnection: Close\r\n" + c.hostLine +
                        "Content-Type: multipart/related; boundary=\"" + b +
                        "\"; type=\"application/xml\"\r\nContent-Length: 99\r\n\r\n")
        << c.url;
  }
}

TEST_F(PAPTest, PushesReachTheGatewayWholeAndItsAnswersDecideTheFile) {
  int port = StartPPG({"202:1001", "503", "400", "202"});
  ASSERT_GT(port, 0);
  Ini("[MMSC]\r\nHostName=mmsc.example\r\n[WAPPPG]\r\nUser=pushuser\r\nPassword=secret\r\n"
      "PushAddressDomain=ppg.example\r\n");
  mmsc::SetPPGURLForTests("127.0.0.1:" + std::to_string(port) + "/ppg");  // no scheme: http

  std::string pdu = "8C829830413142433344008D9083687474703A2F2F6D6D73632E6578616D706C652F3100";
  ASSERT_TRUE(mmsc::WritePPGQueueFile("+4790000002", mmsc::kMMSContentType, mmsc::kMMSApplicationId, pdu));
  std::string folder = mmsc::GetPPGQueueDirectory();
  mmsc::ProcessPPGQueuePass();
  EXPECT_TRUE(Names(folder).empty()) << "202 with code 1001 deletes the file";
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  for (const std::string& want : std::vector<std::string>{"\"request\": \"POST /ppg HTTP/1.0\"",
                           "\"authorization\": \"Basic cHVzaHVzZXI6c2VjcmV0\"",
                           "\"address\": \"WAPPUSH=+4790000002/TYPE=PLMN@ppg.example\"",
                           "\"part_type\": \"application/vnd.wap.mms-message\"", "\"application_id\": \"4\"",
                           "\"content_hex\": \"" + pdu + "\"", "\"boundary_ok\": true",
                           "\"host\": \"127.0.0.1:" + std::to_string(port) + "\""})
    EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r;
  size_t id = r.find("\"push_id\": \"");
  ASSERT_NE(id, std::string::npos);
  EXPECT_EQ(r.substr(id + 12 + 8, 14), "@mmsc.example\"") << r;
  EXPECT_EQ(DebugLogText().find("cHVzaHVzZXI6c2VjcmV0"), std::string::npos) << "the credentials are never logged";
  EXPECT_NE(r.find("\"control\": \"<?xml version=\\\"1.0\\\"?>\\r\\n<!DOCTYPE pap PUBLIC"), std::string::npos) << r;
  if (HaveTshark()) {
    // The content part's bytes are the MMS PDU as tshark decodes it.
    size_t at = r.find("\"content_hex\": \"") + 16;
    std::string bytes;
    for (size_t i = at; r[i] != '"'; i += 2) bytes += static_cast<char>(std::stoi(r.substr(i, 2), nullptr, 16));
    WriteText(home_ + "pap.bin", bytes);
    std::string shown = TsharkPDUs({home_ + "pap.bin"});
    EXPECT_NE(shown.find("X-Mms-Message-Type: m-notification-ind"), std::string::npos) << shown;
    EXPECT_NE(shown.find("X-Mms-Content-Location: http://mmsc.example/1"), std::string::npos) << shown;
  }

  // 503: kept with its retry lines; 400: moved to ERROR/.
  ASSERT_TRUE(mmsc::WritePPGQueueFile("+4790000002", mmsc::kMMSContentType, mmsc::kMMSApplicationId, pdu));
  mmsc::ProcessPPGQueuePass();
  auto left = Names(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(ReadText(folder + left[0]).find("RetryCount=1\r\n"), std::string::npos);
  mmsc::ProcessPPGQueuePass();
  EXPECT_TRUE(Names(folder).empty());
  EXPECT_EQ(Names(folder + "ERROR/").size(), 1u);

  // 3,000 digits of Data arrive whole; a 2xx without PAP document counts.
  std::string big = pdu + std::string(3000 - pdu.size(), 'A');
  ASSERT_TRUE(mmsc::WritePPGQueueFile("+4790000002", mmsc::kMMSContentType, "x-wap-application:wml.ua", big));
  mmsc::ProcessPPGQueuePass();
  EXPECT_TRUE(Names(folder).empty());
  requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[3].find("\"content_hex\": \"" + big + "\""), std::string::npos);
  EXPECT_NE(requests[3].find("\"application_id\": \"x-wap-application:wml.ua\""), std::string::npos);
}


TEST_F(PAPTest, SilentGatewaysAreRetriedPacedAndGivenUpAfterADay) {
  int port = StartPPG({"hang", "continue", "503"});
  ASSERT_GT(port, 0);
  mmsc::SetPPGURLForTests("http://127.0.0.1:" + std::to_string(port) + "/ppg");
  ASSERT_TRUE(mmsc::WritePPGQueueFile("+4790000002", mmsc::kMMSContentType, mmsc::kMMSApplicationId, "8C82"));
  std::string folder = mmsc::GetPPGQueueDirectory();
  std::string path = folder + Names(folder)[0];
  // No answer, only an interim answer, then 503: three quick tries.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mmsc::ProcessPPGQueueFile(path), mmsc::PPGFileResult::kRetry) << i;
  // Then at most once a minute.
  EXPECT_EQ(mmsc::ProcessPPGQueueFile(path), mmsc::PPGFileResult::kNotDue);
  AdvanceSeconds(60);
  EXPECT_EQ(mmsc::ProcessPPGQueueFile(path), mmsc::PPGFileResult::kRetry);
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_NE(ReadText(path).find("RetryCount=4\r\nLastRetryTime=20240131071100\r\nFirstAttemptTime=20240131071000"),
            std::string::npos)
      << ReadText(path);
  // A day after the first try: ERROR/, without another request.
  AdvanceSeconds(24 * 3600);
  EXPECT_EQ(mmsc::ProcessPPGQueueFile(path), mmsc::PPGFileResult::kError);
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_EQ(Names(folder + "ERROR/").size(), 1u);
  // Files that can never be sent.
  WriteText(folder + "A.req", "[WAPPUSH]\r\nContentType=x\r\nData=00\r\n");
  EXPECT_EQ(mmsc::ProcessPPGQueueFile(folder + "A.req"), mmsc::PPGFileResult::kDeleted);
  WriteText(folder + "B.req", "[WAPPUSH]\r\nPhoneNumber=+1\r\nData=0G\r\n");
  EXPECT_EQ(mmsc::ProcessPPGQueueFile(folder + "B.req"), mmsc::PPGFileResult::kError);
  WriteText(folder + "C.req", "[WAPPUSH]\r\nPhoneNumber=+1\r\nData=" + std::string(70000, '0') + "\r\n");
  EXPECT_EQ(mmsc::ProcessPPGQueueFile(folder + "C.req"), mmsc::PPGFileResult::kError);
  EXPECT_EQ(Names(folder + "ERROR/").size(), 3u);
  EXPECT_EQ(Requests().size(), 4u);
}

// Answers that never become a whole answer: a gateway dripping its head
// one octet at a time, one whose body never ends, and a broken PAP
// document. Each leaves the file for a later try within the bounded wait.
TEST_F(PAPTest, DrippingEndlessAndBrokenAnswersAreTriedAgain) {
  int port = StartPPG({"slow", "endless", "200:raw"});
  ASSERT_GT(port, 0);
  mmsc::SetPPGURLForTests("http://127.0.0.1:" + std::to_string(port) + "/ppg");
  ASSERT_TRUE(mmsc::WritePPGQueueFile("+4790000002", mmsc::kMMSContentType, mmsc::kMMSApplicationId, "8C82"));
  std::string folder = mmsc::GetPPGQueueDirectory();
  std::string path = folder + Names(folder)[0];
  for (const char* answer : {"slow", "endless", "200:raw"}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(mmsc::ProcessPPGQueueFile(path), mmsc::PPGFileResult::kRetry) << answer;
    // The wait is 2 s without news and 4 s in all here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << answer;
    EXPECT_TRUE(Exists(path)) << answer;
  }
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_NE(ReadText(path).find("RetryCount=3\r\n"), std::string::npos) << ReadText(path);
}

TEST_F(PAPTest, HttpsGoesOnlyToATrustedGateway) {
  std::string cert = home_ + "ppg-cert.pem", key = home_ + "ppg-key.pem";
  SpawnResult made = RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                 "-out", cert, "-days", "1", "-subj", "/CN=localhost", "-addext",
                                 "subjectAltName=DNS:localhost"},
                                "", "", "", 60000);
  ASSERT_EQ(made.exitCode, 0);
  WriteText(home_ + "PRIVATE/CACERTS.PEM", ReadText(cert));
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);  // Sarvek.DLL is bound from the program folder
  ASSERT_NE(LoadSarvekDLL(), nullptr);
  ASSERT_EQ(Sarvek.sslInitLib(), 1);
  SetSarvekTLSReadyForTests(true);
  Ini("[MMSC]\r\nHostName=mmsc.example\r\n[WAPPPG]\r\nUser=pushuser\r\nPassword=secret\r\n");
  std::string folder = mmsc::GetPPGQueueDirectory();
  for (bool trusted : {true, false}) {
    if (!trusted) {
      std::filesystem::remove(home_ + "PRIVATE/CACERTS.PEM");
      ASSERT_EQ(Sarvek.sslInitLib(), 1);
    }
    int port = ReserveLoopbackPort();
    // s_server answers with what it reads (its input stays open two
    // seconds).
    Background server;
    ASSERT_TRUE(server.Start({"/bin/sh", "-c",
                              "(printf 'HTTP/1.0 202 Accepted\\r\\n\\r\\n'; sleep 2) | /usr/bin/openssl s_server -accept "
                              "127.0.0.1:" + std::to_string(port) + " -cert " + cert + " -key " + key +
                                  " -naccept 1"}));
    ASSERT_NE(server.WaitFor("ACCEPT", 20000).find("ACCEPT"), std::string::npos);
    mmsc::SetPPGURLForTests("https://localhost:" + std::to_string(port) + "/ppg");
    ASSERT_TRUE(mmsc::WritePPGQueueFile("+4790000002", mmsc::kMMSContentType, mmsc::kMMSApplicationId, "8C82"));
    std::string path = folder + Names(folder)[0];
    if (trusted) {
      EXPECT_EQ(mmsc::ProcessPPGQueueFile(path), mmsc::PPGFileResult::kDelivered);
      // The 202 came back through the TLS session s_server made.
      EXPECT_NE(server.WaitFor("1 server accepts that finished", 5000).find("1 server accepts that finished"),
                std::string::npos);
    } else {
      EXPECT_EQ(mmsc::ProcessPPGQueueFile(path), mmsc::PPGFileResult::kRetry);
      EXPECT_EQ(server.WaitFor("POST", 1000).find("POST"), std::string::npos);
      EXPECT_TRUE(Exists(path));
    }
  }
  SetSarvekTLSReadyForTests(false);
}

}  // namespace
