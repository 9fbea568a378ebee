// Gastrov's WSP calls (a GET of 60 KB in segments, POSTs small and of 300
// KB in segments) and the gateway's WSP retrieval against a real WAP
// gateway: Debian Kannel's bearerbox and wapbox on 127.0.0.1:9201, in front
// of Python's http.server (tests/inbound/mms_post_peer.py) serving
// m-retrieve-conf PDUs of the tests' own MMS encoder and logging the
// m-notifyresp-ind it is posted. A capture of the loopback is read back
// with tshark -V.
#include <sys/wait.h>

#include <cstring>

#include "gateway/inbound/inbound_queue.h"
#include "gateway/inbound/mms_retrieve.h"
#include "platform/gastrov/bind.h"
#include "tests/inbound/mms_fixture.h"
#include "tests/wsp/kannel_wap.h"

namespace {

using namespace mmstest;

// The same name is the section in the configuration, the ModemName of the pushed SMS and the key
// to the queue folder; they have to agree for a notification to reach this connection.
constexpr const char* kConnection = "SMPP - smsc";

// Each test gets its own Kannel pair, HTTP peer and home folder. A test gives the peer a body with
// Serve, sends requests through the gateway, then checks what arrived at the peer, in the store
// and in the capture.
class WSPKannelTest : public MMSTestBase {
 protected:
  void SetUp() override {
    if (!KannelWap::Installed()) {
      // Only the presence of the variable counts, whatever its value: it turns the skip into a
      // failure, so a machine meant to have Kannel cannot pass without running these tests.
      if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << "Debian kannel (bearerbox, wapbox) is required";
      GTEST_SKIP() << "Debian kannel is not installed";
    }
    MMSTestBase::SetUp();
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    ASSERT_NE(LoadGastrovDLL(), nullptr);
    ASSERT_GT(StartPeer(), 0);
    // Start returns true only after wapbox has answered a WSP Connect, so a test can send its
    // first request at once.
    ASSERT_TRUE(kannel_.Start(home_)) << kannel_.Log("bearerbox") << kannel_.Log("wapbox");
  }
  // Runs after a skipped or failed SetUp too; Stop copes with that, since resetting an empty
  // unique_ptr does nothing.
  void TearDown() override {
    kannel_.Stop();
    // Still set when a test left early through an ASSERT or tshark never reported that it was
    // capturing. The guard matters: kill with -1 would signal every process this user may signal.
    if (capture_ > 0) {
      kill(capture_, SIGTERM);
      waitpid(capture_, nullptr, 0);
    }
    lock_.Close();
    MMSTestBase::TearDown();
  }

  // The body reaches the peer through a file, so a test can change it between requests while the
  // peer keeps running.
  void Serve(const std::string& body) { WriteText(home_ + "peer.log.serve", body); }
  std::string Url(const std::string& path = "/m.mms") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A UDP socket bound to any port, as the retrieval opens one.
  static int UdpSocket() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, on any local address. The caller closes the socket.
    bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any);
    return s;
  }

  // The reply text of one request, "" when none.
  std::string Request(int sock, char* session, const std::string& request) {
    char* reply = nullptr;
    unsigned length = 0;
    Gastrov.WSPRequest(sock, "127.0.0.1", session, request.data(), static_cast<unsigned>(request.size()), &reply,
                       &length, "");
    if (!reply) return "";
    // Built from the length and not up to a NUL, because MMS bodies contain zero octets. The copy
    // is made before GWfree releases the library's buffer.
    std::string text(reply, length);
    EXPECT_EQ(core::GWfree(reply), 1);
    return text;
  }

  // Text after the first blank line: "HTTP/1.1 200 OK\r\n\r\nabc" has it at 15, so the body starts
  // at 19. A reply without a blank line and one with an empty body both give "".
  static std::string Body(const std::string& reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }

  // tshark capturing UDP 9201 on the loopback into file (false when this
  // machine does not let us capture).
  bool StartCapture(const std::string& file) {
    const char* argv[] = {"/usr/bin/tshark", "-q", "-i", "lo", "-f", "udp port 9201", "-w", file.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // tshark reports "Capturing on" on stderr, so that goes to a file the loop below can poll.
    posix_spawn_file_actions_addopen(&fa, 2, (home_ + "tshark.err").c_str(), O_WRONLY | O_CREAT, 0600);
    int rc = posix_spawn(&capture_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    // Up to 10 seconds (100 times 100 ms). Returning before tshark is listening would lose the
    // first packets of the session.
    for (int i = 0; i < 100; ++i) {
      if (ReadText(home_ + "tshark.err").find("Capturing on") != std::string::npos) return true;
      usleep(100000);
    }
    return false;
  }
  std::string StopCapture(const std::string& file) {
    // Gives the last packets time to reach tshark before it is told to stop.
    usleep(500000);
    kill(capture_, SIGINT);
    // The capture file is read only after tshark has exited and finished writing it. Clearing
    // capture_ then keeps TearDown from signalling a process id that is no longer ours.
    waitpid(capture_, nullptr, 0);
    capture_ = -1;
    return RunCommand("tshark -r " + file + " -V 2>&1");
  }
  // tshark -V of the capture shows each item and no malformed one.
  void ExpectCaptureShows(bool captured, const std::string& file, std::initializer_list<const char*> items) {
    // Without a capture the rest of the test still counts; only the packet checks are dropped,
    // unless the test peers are required.
    if (!captured) {
      if (getenv("VANTREL_REQUIRE_TEST_PEERS")) ADD_FAILURE() << "tshark cannot capture on the loopback here";
      return;
    }
    std::string view = StopCapture(file);
    for (const char* item : items) EXPECT_NE(view.find(item), std::string::npos) << item << "\n" << view.substr(0, 2000);
    size_t malformed = view.find("Malformed");
    // The message is evaluated only on failure, when malformed is a real position: at 5000 it
    // prints from 3000, at 100 from the start. With npos the substr would throw.
    EXPECT_EQ(malformed, std::string::npos) << view.substr(malformed > 2000 ? malformed - 2000 : 0, 2500);
  }

  // The gateway's side: a connection receiving MMS through the WAP gateway.
  void Connection(const std::string& keys) {
    SetNow(2026, 12, 1, 10, 0, 0);
    Korvel("ReceiveSMS=Yes\n", std::string("[") + kConnection + "]\nReceiveMMS=Yes\nMMSURL=127.0.0.1:" +
                                              std::to_string(port_) + "/mmsc\nWAPGatewayIP=127.0.0.1\n" + keys);
    WriteText(home_ + "MMSC.INI", "[MMSC]\nHeaderUserAgent=vantrel-test/1.0\n");
    // Held in a member so that the lock file stays open after this method returns, through the
    // test's passes until TearDown.
    ASSERT_EQ(osf::OpenFile(Folder() + "MMSINQ.LCK", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true,
                            lock_),
              0);
  }
  std::string Folder() const { return gw::GetMMSINQDirectory(kConnection); }
  std::vector<std::string> Queued() const {
    std::vector<std::string> out;
    for (const std::string& n : osf::ListFolderNoCase(Folder(), "*.Q")) out.push_back(Folder() + n);
    return out;
  }
  // The WAP push with the notification, as an SMSC delivered it.
  void Push(const std::string& url) {
    std::string hex = RunCommand("python3 " + Encoder() + " push-notification '" + url + "'");
    PublishText(home_ + "SMS-IN/A0000001.in", std::string("[SMS-IN]\r\nModemName=") + kConnection +
                                                   "\r\nSender=+4790000002\r\nPhoneNumber=+4790000001\r\n"
                                                   "UDH=0605040B8423F0\r\nBinary=1\r\nData=" + hex + "\r\n");
    // The SMS file was put in the folder by hand, so the queue size counter is raised by hand as
    // well, before the pass takes the file.
    core::AddStatCounter(gw::STAT_SMSINQSIZE, 1);
    gw::TwoWayThreadState state;
    gw::ProcessInboundQueuePass(gw::kInboundMaster, state);
  }
  // Uploads lists GETs too, hence the filter on method and path. The result covers the whole test
  // so far, so expected counts grow from step to step.
  std::vector<std::string> NotifyResps() const {
    std::vector<std::string> out;
    for (const Upload& u : Uploads())
      if (!u.mmsHex.empty() && u.request.rfind("POST /mmsc", 0) == 0) out.push_back(u.mmsHex);
    return out;
  }
  // One entry per stored message, in the order of the folder listing, which need not be the order
  // of arrival.
  std::vector<std::string> StoredParts(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& hdr : osf::ListFolderNoCase(Store(), "*.hdr"))
      out.push_back(ReadText(Store() + Id(hdr) + "/" + name));
    return out;
  }

  KannelWap kannel_;
  pid_t capture_ = -1;
  osf::File lock_;
};

TEST_F(WSPKannelTest, GastrovGetsAndPostsThroughWapbox) {
  std::string file = home_ + "posts.pcap";
  // Started before WSPConnect so that the capture holds the session from its first packet.
  bool captured = StartCapture(file);
  std::string large = Fixture("retrieve_conf_60k.bin");
  Serve(large);
  int sock = UdpSocket();
  // One buffer serves WSPConnect, every request and WSPDisconnect, so it has to outlive them all.
  alignas(8) char session[100] = {};
  ASSERT_EQ(Gastrov.WSPConnect(sock, "127.0.0.1", "User-Agent: vantrel-test/1.0\r\n", session, ""), 1);
  std::string reply = Request(sock, session,
                              "GET " + Url() + " HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\n"
                              "Host: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("\r\nContent-Type: application/vnd.wap.mms-message"), std::string::npos);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of 60 KB of binary.
  EXPECT_TRUE(Body(reply) == large) << "body of " << Body(reply).size() << " octets, sent " << large.size();

  // The explicit length keeps the NUL that ends the transaction id; without it the string would
  // stop after 6 of its 11 octets.
  std::string pdu("\x8c\x83\x98T-1\0\x8d\x92\x95\x81", 11);
  reply = Request(sock, session,
                  "POST " + Url("/mmsc") + " HTTP/1.1\r\nContent-Length: " + std::to_string(pdu.size()) +
                      "\r\nContent-Type: application/vnd.wap.mms-message\r\nAccept: */*\r\nHost: 127.0.0.1\r\n\r\n" + pdu);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_EQ(Body(reply), "thanks");
  EXPECT_EQ(NotifyResps(), std::vector<std::string>{Hex(pdu)});

  // An m-send-req of 300 KB: more than a datagram holds, so the request
  // goes in segments.
  std::string big = Fixture("send_req_300k.bin");
  // Guards the point of this step: 307200 octets cannot fit the 65507 that a UDP datagram over
  // IPv4 carries at most.
  ASSERT_GT(big.size(), 300u * 1024);
  reply = Request(sock, session,
                  "POST " + Url("/mmsc") + " HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) +
                      "\r\nContent-Type: application/vnd.wap.mms-message\r\nAccept: */*\r\n\r\n" + big);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  std::vector<std::string> posted = NotifyResps();
  // The small PDU posted earlier is still entry 0, so the large one is entry 1; its hex text has
  // two digits per octet.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[1] == Hex(big)) << "posted " << posted[1].size() / 2 << " octets";

  // A missing page keeps its status.
  Serve("");
  WriteText(home_ + "peer.log.getstatus", "404");
  // Sent on the session already used, so it also shows that the session survived the large POST.
  reply = Request(sock, session, "GET " + Url("/gone") + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << reply;
  // Has to come before the capture is stopped, as "Disconnect" is one of the items looked for.
  EXPECT_EQ(Gastrov.WSPDisconnect(sock, "127.0.0.1", session, ""), 1);
  close(sock);

  ExpectCaptureShows(captured, file, {"Segmented Invoke", "Segmented Result", "Disconnect"});
}

// 8C 83, the notification's Transaction-ID, its version, Status Retrieved, Report-allowed.
const std::string kRetrieved = "8c83" + Hex(std::string("\x98T-0042\0", 8)) + "8d92" + "9581" + "9180";

TEST_F(WSPKannelTest, AnnouncedMessagesAreFetchedAndAnsweredThroughWapbox) {
  std::string file = home_ + "wsp.pcap";
  bool captured = StartCapture(file);
  Connection("");
  Serve(Fixture("retrieve_conf.bin"));
  Push(Url());
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_EQ(gw::ProcessInboundMMSPass(kConnection), 1u);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(StoredParts("pic.jpg"), std::vector<std::string>{Fixture("part3.jpg")});
  EXPECT_EQ(NotifyResps(), std::vector<std::string>{kRetrieved});

  // 60 KB: several WTP segments, put together again.
  Serve(Fixture("retrieve_conf_60k.bin"));
  Push(Url("/big.mms"));
  EXPECT_EQ(gw::ProcessInboundMMSPass(kConnection), 1u);
  EXPECT_TRUE(Queued().empty());
  std::vector<std::string> parts = StoredParts("pic.jpg");
  ASSERT_EQ(parts.size(), 2u);
  // The first message is listed as well and the listing order is not fixed, so either place will
  // do.
  EXPECT_TRUE(parts[0] == Fixture("part3_60k.jpg") || parts[1] == Fixture("part3_60k.jpg"));
  EXPECT_EQ(NotifyResps().size(), 2u);
  size_t gets = 0;
  for (const Upload& u : Uploads()) gets += u.request.rfind("GET /", 0) == 0;
  // One GET for each message: a segmented result that was fetched twice would show here.
  EXPECT_EQ(gets, 2u);

  // The User-Agent goes as a WSP header.
  ExpectCaptureShows(captured, file, {"Wireless Transaction Protocol", "Wireless Session Protocol",
                                      "Segmented Result", "vantrel-test/1.0"});
}

TEST_F(WSPKannelTest, RetrievalWaitsForAStoppedWapboxAndTriesAgain) {
  Connection("");
  Serve(Fixture("retrieve_conf.bin"));
  Push(Url());
  // bearerbox keeps running and can bind the WSP port with no wapbox behind it, so this is a
  // gateway that is up but does not answer.
  kannel_.StopWapbox();
  EXPECT_EQ(gw::ProcessInboundMMSPass(kConnection), 0u);
  ASSERT_EQ(Queued().size(), 1u);
  // The line end is part of the match, so a count of 10 would not pass for 1.
  EXPECT_NE(ReadText(Queued()[0]).find("RetryCount=1\r\n"), std::string::npos);
  EXPECT_TRUE(Uploads().empty());

  ASSERT_TRUE(kannel_.StartWapbox());
  // Moves the test clock past the retry wait instead of sleeping.
  AdvanceSeconds(61);
  EXPECT_EQ(gw::ProcessInboundMMSPass(kConnection), 1u);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(StoredParts("pic.jpg"), std::vector<std::string>{Fixture("part3.jpg")});
  // Exactly one answer: the failed attempt sent none, and the retry did not repeat it.
  EXPECT_EQ(NotifyResps(), std::vector<std::string>{kRetrieved});
}

}  // namespace
