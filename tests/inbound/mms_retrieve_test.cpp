// Announced MMS messages: the WAP push step queues an m-notification-ind
// (once per content location), the retrieval pass fetches it from Python's
// http.server, answers the MMSC with the m-notifyresp-ind, and hands the
// message to the MMS-IN store, a VASP route or e-mail through mmsc (a
// Python stub); failures follow the retry schedule (clock seam) and end as
// .BAD with an event. PDUs come from tests/peers/mms_encoder.py.
#include "gateway/inbound/mms_retrieve.h"
#include "core/http_io.h"
#include "core/passwords.h"
#include "core/process_frame.h"
#include "core/stat_counters.h"
#include "gateway/inbound/inbound_queue.h"
#include "gateway/inbound/mms_push.h"
#include "platform/tobrin/bind.h"
#include "platform/wsp/wsp_pdu.h"
#include "platform/wsp/wtp_pdu.h"
#include "tests/inbound/mms_fixture.h"

namespace {

using namespace mmstest;
namespace fs = std::filesystem;

constexpr const char* kConnection = "SMPP - smsc";

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class MMSRetrieveTest : public MMSTestBase {
 protected:
  void SetUp() override {
    MMSTestBase::SetUp();
    ASSERT_GT(StartPeer(), 0);
    SetNow(2026, 12, 1, 10, 0, 0);
    UseUtcAsLocalTime();
    // Stand in for the connection's thread, so that the test's own passes
    // are the only ones.
    ASSERT_EQ(osf::OpenFile(Folder() + "MMSINQ.LCK", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true,
                            lock_),
              0);
    Serve(Fixture("retrieve_conf.bin"), 200);
  }
  void TearDown() override {
    lock_.Close();
    MMSTestBase::TearDown();
  }
  void Connection(const std::string& keys, const std::string& mmsc = "") {
    Korvel("ReceiveSMS=Yes\n", std::string("[") + kConnection + "]\nReceiveMMS=Yes\nMMSURL=127.0.0.1:" +
                                              std::to_string(port_) + "/mmsc\n" + keys);
    WriteText(home_ + "MMSC.INI", "[MMSC]\n" + mmsc);
  }
  void Serve(const std::string& body, int status) {
    WriteText(home_ + "peer.log.serve", body);
    WriteText(home_ + "peer.log.getstatus", std::to_string(status));
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/m.mms"; }
  std::string Folder() const { return gw::GetMMSINQDirectory(kConnection); }
  std::vector<std::string> Queued(const std::string& ext = "Q") const {
    std::vector<std::string> out;
    for (const std::string& n : osf::ListFolderNoCase(Folder(), "*." + ext)) out.push_back(Folder() + n);
    return out;
  }
  // The push as the SMSC delivered it, into SMS-IN, and one inbound pass.
  void Push(const std::string& hex, const std::string& name = "A0000001.in") {
    PublishText(home_ + "SMS-IN/" + name, std::string("[SMS-IN]\r\nModemName=") + kConnection +
                                              "\r\nSender=+4790000002\r\nPhoneNumber=+4790000001\r\n"
                                              "UDH=0605040B8423F0\r\nBinary=1\r\nData=" + hex + "\r\n");
    core::AddStatCounter(gw::STAT_SMSINQSIZE, 1);
    gw::TwoWayThreadState state;
    gw::ProcessInboundQueuePass(gw::kInboundMaster, state);
  }
  void QueueNotification(const std::string& url) {
    Push(RunCommand("python3 " + Encoder() + " push-notification '" + url + "'"));
  }
  // A queue file written by hand with the retry lines given.
  // (The notification PDU is made once; the file's ContentLocation is what
  // the retrieval fetches.)
  std::string HandQueued(const std::string& url, const std::string& retryLines) {
    static const std::string notification =
        Unhex(RunCommand("python3 " + Encoder() + " push-notification http://mmsc.example/m")).substr(6);
    std::string path = Folder() + "0000BEEF.Q";
    WriteText(path, gw::FormatMMSINQFile(kRecipient, kConnection,
                                         std::vector<uint8_t>(notification.begin(), notification.end()), url) +
                        retryLines);
    return path;
  }
  size_t Gets() const {
    size_t n = 0;
    for (const Upload& u : Uploads()) n += u.request.rfind("GET /m.mms", 0) == 0;
    return n;
  }
  std::vector<std::string> NotifyResps() const {
    std::vector<std::string> out;
    for (const Upload& u : Uploads())
      if (!u.mmsHex.empty() && u.request.rfind("POST /mmsc", 0) == 0) out.push_back(u.mmsHex);
    return out;
  }
  static std::string Local(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char out[32];
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
  }

  osf::File lock_;
};

// 8C 83, the notification's Transaction-ID, its version, Status, Report-allowed.
const std::string kRetrieved = "8c83" + Hex(std::string("\x98T-0042\0", 8)) + "8d92" + "9581" + "9180";
const std::string kRejected = "8c83" + Hex(std::string("\x98T-0042\0", 8)) + "8d92" + "9582" + "9180";

TEST_F(MMSRetrieveTest, NotificationIsQueuedFetchedAnsweredAndStored) {
  Connection("");
  QueueNotification(Url());
  std::vector<std::string> q = Queued();
  ASSERT_EQ(q.size(), 1u);
  std::string text = ReadText(q[0]);
  EXPECT_EQ(text.rfind("[MMSINQ]\r\nTo=+4790000001/TYPE=PLMN\r\nModemName=SMPP - smsc\r\nNotification=8C82", 0), 0u)
      << text;
  EXPECT_NE(text.find("ContentLocation=" + Url() + "\r\n"), std::string::npos);
  QueueNotification(Url());  // the same again: a duplicate
  EXPECT_EQ(Queued().size(), 1u);
  EXPECT_TRUE(FilesBelow(home_ + "SMS-IN/").empty());

  uint32_t before = core::GetStatCounter(gw::STAT_MMSIN_MODEM);
  EXPECT_EQ(gw::ProcessInboundMMSPass(kConnection), 1u);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(core::GetStatCounter(gw::STAT_MMSIN_MODEM), before + 1);
  EXPECT_EQ(NotifyResps(), std::vector<std::string>{kRetrieved});
  std::vector<std::string> stored = osf::ListFolderNoCase(Store(), "*.hdr");
  ASSERT_EQ(stored.size(), 1u);
  std::string hdr = ReadText(Store() + stored[0]);
  EXPECT_EQ(hdr.rfind("X-OrvoMMS-RCPT-TO: +4790000001/TYPE=PLMN\r\nMessage-type: m-retrieve-conf\r\n", 0), 0u);
  EXPECT_NE(hdr.find("Expiry: 604800\r\n"), std::string::npos);
  EXPECT_EQ(ReadText(Store() + Id(stored[0]) + "/pic.jpg"), Fixture("part3.jpg"));
}

TEST_F(MMSRetrieveTest, FailuresFollowTheScheduleAndEndAsBad) {
  Connection("");
  QueueNotification(Url());
  std::string q = Queued().at(0);
  Serve("", 503);
  gw::ProcessInboundMMSPass(kConnection);
  std::string text = ReadText(q);
  std::string now = Local(WallClockSeconds());
  EXPECT_NE(text.find("FirstAttemptTime=" + now + "\r\nRetryCount=1\r\nLastRetryTime=" + now + "\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(NotifyResps().empty());  // a retry answers nothing yet
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_EQ(Gets(), 1u);
  AdvanceSeconds(61);
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_EQ(Gets(), 2u);
  text = ReadText(q);
  EXPECT_NE(text.find("FirstAttemptTime=" + now + "\r\nRetryCount=2\r\n"), std::string::npos) << text;
  EXPECT_EQ(CountOf(text, "FirstAttemptTime="), 1u);

  // RetryCount 20 waits the 15-minute cap.
  WriteText(q, text.substr(0, text.find("RetryCount=")) + "RetryCount=20\r\nLastRetryTime=" +
                   Local(WallClockSeconds() - 10 * 60) + "\r\n");
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_EQ(Gets(), 2u);
  AdvanceSeconds(6 * 60);
  Serve("", 404);
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_EQ(Gets(), 3u);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Queued("BAD").size(), 1u);
  EXPECT_EQ(NotifyResps(), std::vector<std::string>{kRejected});
  EXPECT_NE(ReadText(home_ + "LOGS/EVENTLOG.TXT")
                .find("MMS Message could not be retrieved.  URL = " + Url() + "; Modem = SMPP - smsc"),
            std::string::npos);
}

TEST_F(MMSRetrieveTest, OldOrUnsafeNotificationsAreNeverFetched) {
  Connection("");
  HandQueued(Url(), "FirstAttemptTime=" + Local(WallClockSeconds() - 25 * 3600) + "\r\nRetryCount=3\r\n" +
                        "LastRetryTime=" + Local(WallClockSeconds() - 3600) + "\r\n");
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_EQ(Gets(), 0u);
  EXPECT_EQ(Queued("BAD").size(), 1u);
  EXPECT_EQ(NotifyResps(), std::vector<std::string>{kRejected});
  fs::remove(Queued("BAD").at(0));

  std::string port = std::to_string(port_);
  for (const std::string& url : {std::string("file:///etc/passwd"), std::string("gopher://127.0.0.1:") + port + "/m",
                                 "http://user:pw@127.0.0.1:" + port + "/m.mms"}) {
    HandQueued(url, "");
    gw::ProcessInboundMMSPass(kConnection);
    EXPECT_EQ(Gets(), 0u) << url;
    EXPECT_EQ(Queued("BAD").size(), 1u) << url;
    fs::remove(Queued("BAD").at(0));
  }
  // Year-2000 times (missing or malformed) never expire for age.
  HandQueued(Url(), "FirstAttemptTime=garbage\r\nRetryCount=2\r\nLastRetryTime=2000\r\n");
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_EQ(Gets(), 1u);
  EXPECT_TRUE(Queued("BAD").empty());
}

// A connection that names a WAP gateway cannot fetch here: a warning event
// a day says so and the notification waits for its retry. An answer larger
// than a request may be is not taken either and is tried again.
TEST_F(MMSRetrieveTest, UnavailableWSPAndOversizedAnswersAreRetried) {
  // A dial-up profile cannot be dialled on this system: no session, the
  // attempt retried at once, and one event a day that says why.
  Connection("WAPGatewayIP=127.0.0.1:9\nUseDial=Yes\nDialUpProfile=GPRS\n");
  QueueNotification(Url());
  std::string q = Queued().at(0);
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_NE(ReadText(q).find("RetryCount=1\r\n"), std::string::npos);
  AdvanceSeconds(61);
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_NE(ReadText(q).find("RetryCount=2\r\n"), std::string::npos);
  EXPECT_EQ(Gets(), 0u);
  EXPECT_TRUE(NotifyResps().empty());
  std::string events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  EXPECT_EQ(CountOf(events, "Dial-up data connections are not available on this system"), 1u) << events;
  EXPECT_NE(events.find("MMS retrieval over dial-up profile GPRS (connection SMPP - smsc) failed -- RAS Error 797 "
                        "-- Dial-up data connections are not available on this system"),
            std::string::npos)
      << events;

  Connection("");
  const size_t limit = core::MaxHTTPRequestSize.load();
  core::MaxHTTPRequestSize = 4096;
  Serve(Fixture("retrieve_conf.bin") + std::string(8192, 'x'), 200);
  AdvanceSeconds(3 * 60);
  gw::ProcessInboundMMSPass(kConnection);
  core::MaxHTTPRequestSize = limit;
  EXPECT_EQ(Gets(), 1u);
  EXPECT_NE(ReadText(q).find("RetryCount=3\r\n"), std::string::npos) << ReadText(q);
  EXPECT_TRUE(osf::ListFolderNoCase(Store(), "*.hdr").empty());
  EXPECT_TRUE(NotifyResps().empty());
  // Within the limit the same message is taken.
  Serve(Fixture("retrieve_conf.bin"), 200);
  AdvanceSeconds(4 * 60);
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(osf::ListFolderNoCase(Store(), "*.hdr").size(), 1u);
}

// A WAP gateway address beginning "http:" is an HTTP proxy: the fetch and
// the answer go to it with absolute URIs (Python's http.server plays it).
TEST_F(MMSRetrieveTest, AnHttpGatewayIsAskedAsAProxy) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
  Connection("WAPGatewayIP=" + proxy + "\n", "HeaderUserAgent=vantrel-test/1.0\n");
  QueueNotification(Url());
  EXPECT_EQ(gw::ProcessInboundMMSPass(kConnection), 1u);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(osf::ListFolderNoCase(Store(), "*.hdr").size(), 1u);
  std::vector<Upload> asked = Uploads();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].request, "GET " + Url());
  EXPECT_EQ(asked[1].request, "POST " + proxy + "/mmsc application/vnd.wap.mms-message");
  EXPECT_EQ(asked[1].mmsHex, kRetrieved);
}

// A WAP gateway that takes the session and then only holds on (hold-on
// Acks, never a result) keeps a fetch waiting up to its time limit; a
// shutdown of the program ends the wait at once, and the notification
// stays queued for its retry.
TEST_F(MMSRetrieveTest, ShutdownEndsAWaitOnAWAPGateway) {
  int port = 0;
  int fd = BindLoopbackUdp(port);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread gateway([&] {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[4096];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      std::optional<core::WTPPdu> in = n > 0 ? core::ReadWTPPdu(buf, static_cast<size_t>(n)) : std::nullopt;
      if (!in || in->type != core::WTPType::Invoke || in->tcl != 2 || in->data.empty()) continue;
      core::WTPPdu out;
      out.tid = in->tid | core::kWTPResponderTidBit;
      if (in->data[0] == core::kWSPConnectPdu) {
        out.type = core::WTPType::Result;
        out.ttr = true;
        out.data = {core::kWSPConnectReplyPdu, 0x01, 0x00, 0x00};
      } else {
        out.type = core::WTPType::Ack;  // holding on
      }
      std::vector<uint8_t> o = core::WriteWTPPdu(out);
      sendto(fd, o.data(), o.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  Connection("WAPGatewayIP=127.0.0.1:" + std::to_string(port) + "\n");
  QueueNotification(Url());
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    core::ShutdownFlag = 1;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gw::ProcessInboundMMSPass(kConnection), 0u);
  auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  core::ShutdownFlag = 0;
  stop = true;
  gateway.join();
  close(fd);
  EXPECT_LT(took, std::chrono::seconds(6));
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_NE(ReadText(Queued()[0]).find("RetryCount=1\r\n"), std::string::npos);
  EXPECT_EQ(Gets(), 0u);
}

TEST_F(MMSRetrieveTest, QueueFileReaderTakesWhatItCan) {
  gw::MMSINQRecord r = gw::ParseMMSINQFile(
      "junk\r\n x [mmsinq] \r\n  to=+47/TYPE=PLMN\r\nNotification=8C82ZZ00\r\nRetryCount=4\r\n"
      "LastRetryTime=2026120110\r\nUnknown=1\r\n[Other]\r\nContentLocation=http://late\r\n");
  EXPECT_EQ(r.to, "+47/TYPE=PLMN");
  EXPECT_EQ(r.notification, (std::vector<uint8_t>{0x8C, 0x82}));
  EXPECT_EQ(r.retryCount, 4u);
  EXPECT_EQ(r.lastRetry, 0);
  EXPECT_EQ(r.contentLocation, "");
  EXPECT_EQ(gw::ParseMMSINQFile("[MMSINQ]\r\nNotification=ABC").notification, (std::vector<uint8_t>{0xAB, 0xC0}));
  // Without a Transaction-ID the answer says "unknown".
  std::vector<uint8_t> resp = gw::BuildNotifyRespInd({}, false);
  EXPECT_EQ(Hex(std::string(resp.begin(), resp.end())), "8c8398" + Hex("unknown") + "008d9095819180");
  EXPECT_EQ(gw::FormatMMSINQFile("+4\r\n7", "m", {0x01}, "http://x\r\nRetryCount=0"),
            "[MMSINQ]\r\nTo=+4  7\r\nModemName=m\r\nNotification=01\r\nContentLocation=http://x  RetryCount=0\r\n");
}

TEST_F(MMSRetrieveTest, RoutedToAServiceProviderQueue) {
  Connection("MMSRouting=r1\n");
  WriteText(home_ + "VASPOUT/r1/VASP.INI", "[VASP]\r\nProtocol=MM7\r\n");
  QueueNotification(Url());
  gw::ProcessInboundMMSPass(kConnection);
  std::vector<std::string> mms = osf::ListFolderNoCase(home_ + "VASPQ/", "*.mms");
  ASSERT_EQ(mms.size(), 1u);
  EXPECT_EQ(ReadText(home_ + "VASPQ/" + mms[0]), Fixture("retrieve_conf.bin"));
  std::string ini = ReadText(home_ + "VASPQ/" + Id(mms[0]) + ".ini");
  EXPECT_EQ(ini, "[Recipients]\r\nRecip1=+4790000001/TYPE=VASP:r1\r\n[Routing]\r\nMessageID=MID-0042\r\n"
                 "SenderAddress=+4790000002/TYPE=PLMN\r\n");
  EXPECT_TRUE(osf::ListFolderNoCase(Store(), "*.hdr").empty());

  // A delivery report pushed by SMS goes the same way, in report mode.
  Push(RunCommand("python3 " + Encoder() + " push-delivery-ind"), "A0000002.in");
  std::vector<std::string> inis = osf::ListFolderNoCase(home_ + "VASPQ/", "*.ini");
  ASSERT_EQ(inis.size(), 2u);
  std::string report;
  for (const std::string& n : inis)
    if (ReadText(home_ + "VASPQ/" + n) != ini) report = ReadText(home_ + "VASPQ/" + n);
  EXPECT_EQ(report, "[Recipients]\r\nRecip1=+4790000001/TYPE=VASP:r1\r\n[Routing]\r\n"
                    "SenderAddress=+4790000009/TYPE=PLMN\r\nMessageID=MID-7\r\n");
}

// A report on a message that left over a route comes back under the peer's
// id: the id stores give the local id, which replaces it in the PDU, and the
// route the message came from, which the report goes back to.
TEST_F(MMSRetrieveTest, ReportTakesItsLocalIdAndGoesToTheOriginalRoute) {
  Connection("");
  ASSERT_NE(LoadTobrinDLL(), nullptr);
  WriteText(home_ + "VASPOUT/r2/VASP.INI", "[VASP]\r\nProtocol=MM7\r\n");
  const std::string local = "20261201/10/0000CAFEa";
  ASSERT_EQ(Tobrin.sqlMMSRemoteIDAdd("MID-7", local.c_str()), 1);
  ASSERT_EQ(Tobrin.sqlMMSLocalIDAdd(local.c_str(), "+4790000003/TYPE=PLMN", "r2"), 1);
  Push(RunCommand("python3 " + Encoder() + " push-delivery-ind"));
  std::vector<std::string> mms = osf::ListFolderNoCase(home_ + "VASPQ/", "*.mms");
  ASSERT_EQ(mms.size(), 1u);
  std::string expected = Fixture("delivery_ind.bin");
  const std::string remoteField = std::string("\x8B") + "MID-7" + std::string(1, '\0');
  ASSERT_NE(expected.find(remoteField), std::string::npos);
  expected.replace(expected.find(remoteField), remoteField.size(), "\x8B" + local + std::string(1, '\0'));
  EXPECT_EQ(Hex(ReadText(home_ + "VASPQ/" + mms[0])), Hex(expected));
  EXPECT_EQ(ReadText(home_ + "VASPQ/" + Id(mms[0]) + ".ini"),
            "[Recipients]\r\nRecip1=+4790000001/TYPE=VASP:r2\r\n[Routing]\r\n"
            "SenderAddress=+4790000009/TYPE=PLMN\r\nMessageID=" + local + "\r\n");
  fs::remove_all(home_ + "VASPQ/");

  // A route without its configuration (or one naming another folder) is not
  // taken: the report stays here, still under its local id.
  for (const char* route : {"gone", "../VASPOUT/r2"}) {
    ASSERT_EQ(Tobrin.sqlMMSLocalIDAdd(local.c_str(), "+4790000003/TYPE=PLMN", route), 1);
    Push(RunCommand("python3 " + Encoder() + " push-delivery-ind"), std::string("A000000") + route[0] + ".in");
    EXPECT_TRUE(osf::ListFolderNoCase(home_ + "VASPQ/", "*.mms").empty()) << route;
  }
  std::vector<std::string> stored = osf::ListFolderNoCase(Store(), "*.hdr");
  ASSERT_EQ(stored.size(), 2u);
  for (const std::string& name : stored) {
    std::string hdr = ReadText(Store() + name);
    EXPECT_NE(hdr.find("Message-id: " + local + "\r\n"), std::string::npos) << hdr;
  }

  // The rewrite keeps the PDU within its bound, else leaves it as it was.
  std::vector<uint8_t> pdu(expected.begin(), expected.end());
  std::vector<uint8_t> before = pdu;
  EXPECT_FALSE(gw::ReplaceMMSMessageId(pdu, std::string(64, 'x'), pdu.size() + 10));
  EXPECT_EQ(pdu, before);
  EXPECT_TRUE(gw::ReplaceMMSMessageId(pdu, "L", pdu.size()));
  EXPECT_EQ(pdu.size(), before.size() - local.size() + 1);
}

TEST_F(MMSRetrieveTest, RoutedToEMailThroughTheMMSC) {
  Connection("MMSRouting=alice@example.com\n",
             "IPAddress=127.0.0.1\nWebPort=" + std::to_string(port_) + "\n");
  SetDebugLog(true);
  QueueNotification(Url());
  gw::ProcessInboundMMSPass(kConnection);
  EXPECT_TRUE(Queued().empty());
  std::string sendReq;
  for (const Upload& u : Uploads())
    if (u.request.rfind("POST /localSystem=", 0) == 0) sendReq = Unhex(u.mmsHex);
  ASSERT_FALSE(sendReq.empty());
  for (const Upload& u : Uploads()) EXPECT_EQ(u.request.find("****"), std::string::npos);
  WriteText(home_ + "sendreq.bin", sendReq);
  std::string shown = RunCommand("python3 " + Encoder() + " tshark " + home_ + "sendreq.bin");
  if (!shown.empty()) {
    EXPECT_NE(shown.find("X-Mms-Message-Type: m-send-req"), std::string::npos) << shown;
    EXPECT_NE(shown.find("To: alice@example.com"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Part: 3, content-type: image/jpeg"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;
  }
  EXPECT_NE(sendReq.find(Fixture("part3.jpg")), std::string::npos);

  // mmsc refusing it: the notification is kept for a retry.
  PeerAnswers(500);
  QueueNotification(Url() + "?2");
  gw::ProcessInboundMMSPass(kConnection);
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_NE(ReadText(Queued()[0]).find("RetryCount=1"), std::string::npos);
  std::string debug = ReadText(home_ + "LOGS/SMSDEBUG.LOG");
  EXPECT_NE(debug.find("Error code 500 from MMSC"), std::string::npos) << debug;
  // The internal password goes to the MMSC only, never into the log.
  const std::string password = core::GetInternalPassword();
  ASSERT_FALSE(password.empty());
  EXPECT_NE(debug.find("/localSystem=****"), std::string::npos) << debug;
  EXPECT_EQ(debug.find(password), std::string::npos);

  // An answer without a status line is no acceptance either: kept for a retry.
  PeerAnswers(0);
  QueueNotification(Url() + "?3");
  gw::ProcessInboundMMSPass(kConnection);
  ASSERT_EQ(Queued().size(), 2u);
  for (const std::string& q : Queued()) EXPECT_NE(ReadText(q).find("RetryCount=1"), std::string::npos);
  EXPECT_NE(ReadText(home_ + "LOGS/SMSDEBUG.LOG").find("Invalid response from MMSC"), std::string::npos);
}

TEST_F(MMSRetrieveTest, EmbeddedSenderTurnsTheMessageIntoMail) {
  Connection("", "IPAddress=127.0.0.1\nWebPort=" + std::to_string(port_) +
                     "\nEmbedSenderAddressEnabled=Yes\nEmbedSenderDefaultDomain=example.org\n");
  // The subject "Re: hello (FM:bob)" as a plain text.
  std::string conf = Fixture("retrieve_conf.bin");
  std::string subject = std::string("\x96\x09\xEA", 3) + "Gr\xC3\xBC\xC3\x9F" "e" + std::string(1, '\0');
  size_t at = conf.find(subject);
  ASSERT_NE(at, std::string::npos);
  conf.replace(at, subject.size(), std::string("\x96") + "Re: hello (FM:bob)" + std::string(1, '\0'));
  Serve(conf, 200);
  QueueNotification(Url());
  gw::ProcessInboundMMSPass(kConnection);
  std::string sendReq;
  for (const Upload& u : Uploads())
    if (u.request.rfind("POST /localSystem=", 0) == 0) sendReq = Unhex(u.mmsHex);
  EXPECT_NE(sendReq.find(std::string("\x97") + "bob@example.org" + std::string(1, '\0')), std::string::npos);
  EXPECT_TRUE(osf::ListFolderNoCase(Store(), "*.hdr").empty());
}

}  // namespace
