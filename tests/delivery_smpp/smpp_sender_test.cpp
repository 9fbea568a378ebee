// SMPP sender threads against the npm "smpp" SMSC peer: synchronous and
// windowed submits, throttling, receipts and messages coming back, receiver
// slots, keep-alive and a hung SMSC.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "core/queue_file.h"
#include "gateway/delivery/smpp/smpp_sender.h"
#include "platform/base/osfile.h"
#include "platform/sarvek/bind.h"
#include "smpp_fixture.h"

using namespace smpptest;

namespace {

using Ms = std::chrono::milliseconds;

std::vector<std::string> Texts(NodePeer& peer, const std::string& ev) {
  std::vector<std::string> out;
  for (const std::string& line : peer.All(ev)) out.push_back(J(line, "text"));
  return out;
}

class SmppSenderTest : public SmppGatewayTest {
 protected:
  void SetUp() override {
    SmppGatewayTest::SetUp();
    SKIP_WITHOUT_SMPP_PEER();
  }
};

TEST_F(SmppSenderTest, QueueFileGoesOutAsSubmitSmAndItsIdIsStored) {
  NodePeer peer("smsc.js", "{}");
  Configure(peer,
            "ReceiveSingleConnection=Yes\nSenderAddress=1234,5678\nSenderAddressOverride=No\nKeepAlive=0\n"
            "Validity=60\nOutRecipPrefixConvert=0:44\n");
  Queue("A0000001.req", "07700 900123", "SubmitUser=alice\r\nSMPPOptions=SMPPOption_user_message_reference=7; "
                                        "LocalUser=mallory\r\n",
        "hello", "5678");
  Queue("A0000002.req", "447700900124", "", "second", "9999");
  StartSlot(1);

  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); })) << SmsOutLog();
  std::string first = peer.WaitEv("submit");
  std::string second = peer.WaitEv("submit");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(J(peer.WaitEv("bind"), "kind"), "bind_transceiver");
  // Recipient cleaned and converted; a listed sender is kept, another one
  // replaced by the first SenderAddress.
  EXPECT_EQ(J(first, "destination_addr"), "447700900123");
  EXPECT_EQ(J(first, "source_addr"), "5678");
  EXPECT_EQ(J(first, "text"), "hello");
  EXPECT_EQ(J(first, "tlv_user_message_reference"), "7");
  EXPECT_FALSE(J(first, "validity_period").empty()) << first;
  EXPECT_EQ(J(second, "source_addr"), "1234");

  std::string log = SmsOutLog();
  EXPECT_EQ(CountOf(log, "OK -- " + connection_), 2u) << log;
  // The id the SMSC gave is stored under the own message id, with the
  // submitting account (an account named inside SMPPOptions is not taken).
  std::string account;
  EXPECT_EQ(LocalIdFor("M1", &account), "A0000001");
  EXPECT_EQ(account, "alice");
  EXPECT_EQ(LocalIdFor("M2"), "A0000002");
}

TEST_F(SmppSenderTest, WindowOf10Sends500FilesOnceThroughReorderedAnswersAndADroppedLink) {
  NodePeer peer("smsc.js", R"({"reorder":4,"dropAt":250})");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nWindowSize=10\n");
  constexpr int kFiles = 500;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    snprintf(name, sizeof name, "B%07X.req", i);
    Queue(name, "4477" + std::to_string(100000 + i), "", "msg-" + std::to_string(i));
  }
  StartSlot(1);
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 120000)) << "left: " << osf::ListFolderNoCase(qdir_, "*.REQ").size();
  // An accepted file leaves the folder before its line is written.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(SmsOutLog(), ",OK -- " + connection_) >= size_t(kFiles); }));
  ASSERT_FALSE(peer.WaitEv("drop").empty());
  EXPECT_GE(peer.All("bind").size(), 2u) << "the link was opened again after the drop";

  // Every file went out once: one OK line each, whose SMSC id is stored
  // for that very file.
  std::set<std::string> files;
  size_t okLines = 0;
  std::string log = SmsOutLog();
  for (size_t at = 0, next; at < log.size(); at = next + 1) {
    next = log.find('\n', at);
    if (next == std::string::npos) next = log.size();
    std::string line = log.substr(at, next - at);
    if (line.find(",OK -- " + connection_) == std::string::npos) continue;
    ++okLines;
    std::string file = line.substr(20, line.find(',', 20) - 20);
    size_t id = line.find("SMSCMsgId=");
    ASSERT_NE(id, std::string::npos) << line;
    std::string smscId = line.substr(id + 10, line.find(';', id) - id - 10);
    EXPECT_EQ(LocalIdFor(smscId) + ".req", file) << line;
    files.insert(file);
  }
  EXPECT_EQ(okLines, size_t(kFiles));
  EXPECT_EQ(files.size(), size_t(kFiles));
  // The SMSC got every message; a message came twice only when its first
  // submit was in flight when the link dropped (its answer never arrived).
  std::map<std::string, std::vector<int>> submitsOf;
  for (const std::string& line : peer.All("submit")) submitsOf[J(line, "text")].push_back(JInt(line, "n"));
  EXPECT_EQ(submitsOf.size(), size_t(kFiles));
  for (const auto& [text, numbers] : submitsOf) {
    EXPECT_LE(numbers.size(), 2u) << text;
    if (numbers.size() == 2) {
      EXPECT_GT(numbers[0], 250 - 10) << text;
      EXPECT_LT(numbers[0], 250 + 10) << text;
    }
  }
}

// Fairness between accounts holds for windowed submits: a pass hands at
// most UserQueueThreshold + 1 messages of one account to the window, then
// goes on to the next account.
TEST_F(SmppSenderTest, WindowedSubmitsTakeTurnsBetweenAccounts) {
  NodePeer peer("smsc.js", "{}");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nWindowSize=5\n",
            "UserQueueThreshold=10\n");
  constexpr int kEach = 40;
  for (int i = 0; i < kEach; ++i) {
    char name[32];
    snprintf(name, sizeof name, "F%07d.req", i);
    Queue(std::string("alice/") + name, "441", "", "a");
    Queue(std::string("bob/") + name, "442", "", "b");
  }
  StartSlot(1);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(SmsOutLog(), "OK -- " + connection_) == 2 * kEach; }, 60000))
      << SmsOutLog();
  std::string order;
  for (const std::string& t : Texts(peer, "submit")) order += t;
  std::string expected;
  for (int left = kEach; left > 0; left -= 11) expected += std::string(std::min(left, 11), 'a') + std::string(std::min(left, 11), 'b');
  EXPECT_EQ(order, expected);
}

// Throttled submits: five attempts with their lines, the retry later, and
// RestartQAfterThrottleError sending the pass back to the first file.
TEST_F(SmppSenderTest, ThrottlingRetriesFiveTimesThenLaterAndCanRestartThePass) {
  struct Case {
    const char* restart;
    std::vector<std::string> order;
  } cases[] = {
      {"No", {"a", "a", "a", "a", "a", "b", "c", "a"}},
      {"Yes", {"a", "a", "a", "a", "a", "a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restart);
    NodePeer peer("smsc.js", R"({"throttleFirst":5})");
    Configure(peer, std::string("ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\n"
                                "SMPPThrottleErrorDelay=0\nRestartQAfterThrottleError=") +
                        c.restart + "\n");
    Queue("C0000001.req", "441", "", "a");
    Queue("C0000002.req", "442", "", "b");
    Queue("C0000003.req", "443", "", "c");
    StartSlot(1);
    ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }));
    StopThreads();
    EXPECT_EQ(Texts(peer, "submit"), c.order);
    std::string log = SmsOutLog();
    // Four lines from the attempts, a fifth when the result is recorded.
    EXPECT_EQ(CountOf(log, "Retry Pending - Throttling error (ESME has exceeded allowed message limits) -- " +
                               connection_),
              5u)
        << log;
    EXPECT_EQ(CountOf(log, "OK -- " + connection_), 3u);
    core::CloseSMSOutLog();
    std::filesystem::remove_all(home_ + "LOGS");
  }
}

// In the window a throttled file is submitted again at once, without
// waiting for its retry time.
TEST_F(SmppSenderTest, WindowResubmitsThrottledFilesAtOnce) {
  NodePeer peer("smsc.js", R"({"throttleFirst":2})");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nWindowSize=3\n"
                  "SMPPThrottleErrorDelay=0\nRetryDelay=3600\nRetryDelayAfterAttempts=1\n");
  Queue("M0000001.req", "441", "", "a");
  Queue("M0000002.req", "442", "", "b");
  Queue("M0000003.req", "443", "", "c");
  StartSlot(1);
  // An accepted file leaves the folder before its line is written; the
  // peer's own record of a submit may come after its answer.
  ASSERT_TRUE(WaitUntil([&] {
    return QueueEmpty() && CountOf(SmsOutLog(), "OK -- " + connection_) == 3 && peer.All("submit").size() >= 5;
  })) << SmsOutLog();
  std::multiset<std::string> texts;
  for (const std::string& t : Texts(peer, "submit")) texts.insert(t);
  EXPECT_EQ(texts, (std::multiset<std::string>{"a", "a", "b", "b", "c"}));
  std::string log = SmsOutLog();
  EXPECT_EQ(CountOf(log, "Retry Pending - Throttling error"), 2u) << log;
  EXPECT_EQ(CountOf(log, "OK -- " + connection_), 3u) << log;
}

TEST_F(SmppSenderTest, QueueFullIsThrottlingOnlyWithThrottleForQFull) {
  {
    NodePeer peer("smsc.js", R"({"qfullFirst":2})");
    Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nSMPPThrottleErrorDelay=1\n"
                    "ThrottleForQFull=Yes\n");
    Queue("D0000001.req", "441");
    auto start = std::chrono::steady_clock::now();
    StartSlot(1);
    ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }));
    // Two throttled attempts, each followed by a second's wait, then sent.
    EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(2000));
    EXPECT_EQ(peer.All("submit").size(), 3u);
    EXPECT_EQ(CountOf(SmsOutLog(), "Retry Pending - "), 2u);
    StopThreads();
  }
  core::CloseSMSOutLog();
  std::filesystem::remove_all(home_ + "LOGS");
  {
    // Without it, queue full is an ordinary temporary failure.
    NodePeer peer("smsc.js", R"({"qfullFirst":1})");
    Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nRetryDelay=3600\n"
                    "RetryDelayAfterAttempts=1\n");
    std::string path = Queue("D0000002.req", "441");
    StartSlot(1);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(SmsOutLog(), "Retry Pending - ") == 1; }));
    std::this_thread::sleep_for(Ms(300));
    EXPECT_EQ(peer.All("submit").size(), 1u);
    EXPECT_NE(ReadText(path).find("[ErrorDetail]\r\nRetryCount=1\r\n"), std::string::npos) << ReadText(path);
  }
}

TEST_F(SmppSenderTest, ReceiptComesBackAsInboundReceiptWithTheOwnMessageId) {
  NodePeer peer("smsc.js", R"({"receipts":true,"receiptDelayMs":300})");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\n");
  Queue("E0000001.req", "447700900123", "ReceiptRequested=Yes\r\nSubmitUser=alice\r\n");
  StartSlot(1);
  ASSERT_TRUE(WaitUntil([&] { return InboundFiles("rec").size() == 1; })) << SmsOutLog();
  EXPECT_EQ(J(peer.WaitEv("submit"), "registered_delivery"), "1");
  std::string receipt = ReadText(InboundFiles("rec")[0]);
  EXPECT_EQ(receipt,
            "[SMS-IN]\r\nModemName=" + connection_ +
                "\r\nSender=447700900123\r\nPhoneNumber=1234\r\n"
                "Data=id:M1 sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD err:000 text:\r\n"
                "ReceiptDelivered=Yes\r\nReceiptMessageId=E0000001\r\n"
                "SMPPOptions=SMPPOption_001E=M1; SMPPOption_0427=2\r\n");
  EXPECT_EQ(J(peer.WaitEv("deliver_resp"), "status"), "0");
  // Flags 0x0C: a receipt (0x04), delivered (0x08).
  osf::File f;
  ASSERT_EQ(osf::OpenFile(InboundFiles("rec")[0], osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
  core::SMSMessageRecord record;
  core::LoadSMSMessage(f, record);
  EXPECT_EQ(record.Flags, 0x0Cu);
  EXPECT_STREQ(record.ReceiptMessageId, "E0000001");
  EXPECT_NE(SmsInLog().find("SMSCReceiptMsgIdOrig=M1"), std::string::npos) << SmsInLog();
}

TEST_F(SmppSenderTest, SecondSlotBindsAsReceiverAndMessagesArriveAsInboundFiles) {
  NodePeer peer("smsc.js", "{}");
  Configure(peer, "TransmitterCount=1\nReceiverCount=2\nSenderAddress=1234\nKeepAlive=0\n");
  StartSlot(1);
  StartSlot(2);
  ASSERT_TRUE(WaitUntil([&] { return peer.All("bind").size() == 3; }));
  std::multiset<std::string> kinds;
  for (const std::string& line : peer.All("bind")) kinds.insert(J(line, "kind"));
  EXPECT_EQ(kinds, (std::multiset<std::string>{"bind_receiver", "bind_receiver", "bind_transmitter"}));

  Queue("F0000001.req", "441");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }));
  peer.Send(R"({"cmd":"deliver","to":"bind_receiver","fields":{"source_addr":"4477","destination_addr":"1234",)"
            R"("data_coding":0,"service_type":"WAP"},"text":"Hi\nthere","tlvs":{"user_message_reference":9}})");
  EXPECT_EQ(J(peer.WaitEv("deliver_resp"), "status"), "0");
  ASSERT_TRUE(WaitUntil([&] { return InboundFiles("in").size() == 1; }));
  EXPECT_EQ(ReadText(InboundFiles("in")[0]), "[SMS-IN]\r\nModemName=" + connection_ +
                                                  "\r\nSender=4477\r\nPhoneNumber=1234\r\nData=Hi\\nthere\r\n"
                                                  "ServiceType=WAP\r\nSMPPOptions=SMPPOption_0204=9\r\n");
  // A receipt for an id nobody stored is left for the receipt thread to
  // resolve.
  peer.Send(R"({"cmd":"deliver","to":"bind_receiver","fields":{"source_addr":"4477","destination_addr":"1234",)"
            R"("esm_class":4},"text":"id:X9 stat:DELIVRD","tlvs":{"receipted_message_id":"X9","message_state":2}})");
  ASSERT_TRUE(WaitUntil([&] { return InboundFiles("rct").size() == 1; }));
  EXPECT_NE(ReadText(InboundFiles("rct")[0]).find("\r\nReceiptDelivered=Yes\r\nReceiptMessageId=X9\r\n"),
            std::string::npos)
      << ReadText(InboundFiles("rct")[0]);
  EXPECT_TRUE(peer.All("enquire_link").empty()) << "KeepAlive=0 sends no enquire_link";
}

TEST_F(SmppSenderTest, AsynchronousReceiveHandsMessagesToTheDrainers) {
  NodePeer peer("smsc.js", "{}");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nWindowSize=5\n",
            "AsyncReceiveMessages=Yes\nAsyncCallbackThreads=2\n");
  StartSlot(1);
  ASSERT_FALSE(peer.WaitEv("bind").empty());
  for (int i = 0; i < 3; ++i)
    peer.Send(R"({"cmd":"deliver","fields":{"source_addr":"4477","destination_addr":"1234"},"text":"mo )" +
              std::to_string(i) + R"("})");
  ASSERT_TRUE(WaitUntil([&] { return InboundFiles("in").size() == 3; }));
  EXPECT_TRUE(WaitUntil([&] { return peer.All("deliver_resp").size() == 3; }));
}

TEST_F(SmppSenderTest, KeepAliveEnquiresAndAHungSmscIsLeftAndConnectedAgain) {
  NodePeer peer("smsc.js", "{}");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=1\nCommandTimeout=1\n");
  StartSlot(1);
  ASSERT_FALSE(peer.WaitEv("enquire_link", 5000).empty());
  auto first = std::chrono::steady_clock::now();
  ASSERT_FALSE(peer.WaitEv("enquire_link", 5000).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - first, Ms(800)) << "one enquire_link per KeepAlive second";

  peer.Send(R"({"cmd":"mute"})");
  ASSERT_FALSE(peer.WaitEv("muted").empty());
  auto muted = std::chrono::steady_clock::now();
  // The unanswered enquire_link ends the link; after the back-off the
  // gateway binds again.
  ASSERT_TRUE(WaitUntil([&] { return peer.All("bind").size() == 2; }, 15000));
  EXPECT_GE(std::chrono::steady_clock::now() - muted, Ms(1500));
  EXPECT_FALSE(peer.WaitFor([](const std::string& l) { return J(l, "ev") == "enquire_link" && J(l, "muted") == "true"; })
                   .empty());
  Queue("G0000001.req", "441");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }));
  EXPECT_EQ(CountOf(SmsOutLog(), "OK -- " + connection_), 1u);
}

// An SMSC that stops answering is noticed after CommandTimeout: the
// submit's answer is waited for that long, and the enquire_link that
// follows the failed submit ends the link when it is not answered either.
TEST_F(SmppSenderTest, ASilentSmscIsLeftAfterCommandTimeout) {
  Plomet.SMPPSetResponseTimeout(60000);
  NodePeer peer("smsc.js", "{}");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nCommandTimeout=1\n");
  StartSlot(1);
  ASSERT_FALSE(peer.WaitEv("bind").empty());
  peer.Send(R"({"cmd":"mute"})");
  ASSERT_FALSE(peer.WaitEv("muted").empty());
  Queue("H0000001.req", "441");
  // Bound again well within the 60 s the engine would wait by itself; the
  // message then leaves on the new link.
  bool again = WaitUntil([&] { return peer.All("bind").size() == 2; }, 25000);
  Plomet.SMPPSetResponseTimeout(1500);
  ASSERT_TRUE(again) << SmsOutLog();
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); })) << SmsOutLog();
  EXPECT_FALSE(peer.WaitFor([](const std::string& l) { return J(l, "ev") == "enquire_link" && J(l, "muted") == "true"; })
                   .empty());
  std::string log = SmsOutLog();
  EXPECT_EQ(CountOf(log, "Retry Pending - "), 1u) << log;
  EXPECT_EQ(CountOf(log, "OK -- " + connection_), 1u) << log;
}

// "All" in SMPPRejectErrorCodes makes every refusal by the SMSC final, but
// not a link that is lost under the message: that one is retried.
TEST_F(SmppSenderTest, RejectAllStillRetriesAMessageWhoseLinkWasLost) {
  for (const char* window : {"0", "5"}) {
    SCOPED_TRACE(window);
    NodePeer peer("smsc.js", R"({"dropAt":1})");
    Configure(peer, std::string("ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\n"
                                "SMPPRejectErrorCodes=All\nWindowSize=") +
                        window + "\n");
    std::string path = Queue("J0000001.req", "441");
    StartSlot(1);
    ASSERT_FALSE(peer.WaitEv("drop").empty());
    ASSERT_TRUE(WaitUntil([&] { return QueueEmpty() && CountOf(SmsOutLog(), "OK -- " + connection_) == 1; }, 15000))
        << SmsOutLog();
    StopThreads();
    std::string log = SmsOutLog();
    EXPECT_EQ(CountOf(log, "OK -- " + connection_), 1u) << log;
    EXPECT_EQ(CountOf(log, "Retry Pending - "), 1u) << log;
    EXPECT_FALSE(Exists(qdir_ + "J0000001.ERR"));
    EXPECT_EQ(peer.All("submit").size(), 2u);
    core::CloseSMSOutLog();
    std::filesystem::remove_all(home_ + "LOGS");
  }
}

TEST_F(SmppSenderTest, TlsIsRequiredWhenAskedForAndTheSmscCertificateChecked) {
  ASSERT_NE(LoadSarvekDLL(), nullptr);
  ASSERT_EQ(Sarvek.sslGenerateCertificate("127.0.0.1"), 1);
  std::string key = home_ + "PRIVATE/SSLKEY.PEM", cert = home_ + "PRIVATE/SSLCERT.PEM";
  std::filesystem::copy_file(cert, home_ + "PRIVATE/CACERTS.PEM");
  NodePeer peer("smsc.js", "{\"tls\":{\"key\":\"" + key + "\",\"cert\":\"" + cert + "\"}}");
  Configure(peer, "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\nUseSSL=Yes\nPassword=secret\n");
  // Without TLS the login is not sent in clear text.
  SetSarvekTLSReadyForTests(false);
  Queue("L0000001.req", "441");
  StartSlot(1);
  std::string failure = "SMPP Failure -- Unable to negotiate SSL/TLS connection with SMPP server at 127.0.0.1:" +
                        std::to_string(port_);
  ASSERT_TRUE(WaitUntil([&] { return SmsOutLog().find(failure) != std::string::npos; })) << SmsOutLog();
  EXPECT_TRUE(peer.All("bind").empty());

  ASSERT_EQ(Sarvek.sslInitLib(), 1);
  SetSarvekTLSReadyForTests(true);
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 15000)) << SmsOutLog();
  std::string bind = peer.WaitEv("bind");
  EXPECT_EQ(J(bind, "password"), "secret");
  EXPECT_EQ(J(peer.WaitEv("submit"), "destination_addr"), "441");
}

// An SMSC that takes the connection and never answers the bind: each bind
// answer is waited for CommandTimeout, not the engine's own time, so the
// gateway tries again within seconds.
TEST_F(SmppSenderTest, AHungSmscsBindAnswerIsWaitedForCommandTimeout) {
  Plomet.SMPPSetResponseTimeout(60000);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::atomic<int> accepted{0};
  std::vector<int> held;
  std::thread acceptor([&] {
    for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;) {
      held.push_back(fd);  // read nothing, answer nothing
      ++accepted;
    }
  });
  ConfigureConnection("SMPP - 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
                      "SenderAddress=1234\nKeepAlive=0\nCommandTimeout=1\n");
  StartSlot(1);
  bool again = WaitUntil([&] { return accepted.load() >= 2; }, 20000);
  StopThreads();
  Plomet.SMPPSetResponseTimeout(1500);
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  acceptor.join();
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(again) << "the second bind waited for the engine's 60 s";
}

}  // namespace
