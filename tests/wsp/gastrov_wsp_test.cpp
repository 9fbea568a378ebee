// Gastrov's WSP calls without a WAP gateway of their own: against a
// scripted gateway, the session's transaction ids (random from session to
// session, the Disconnect a class 0 Invoke naming the server's session) and
// broken answers (no reply, nothing hangs); and the "http:" gateway address, a proxy on TCP (Python's http.server
// answering the absolute URI). The session buffers lie at odd addresses,
// as a caller's may.
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gastrov/bind.h"
#include "platform/wsp/wsp_pdu.h"
#include "platform/wsp/wtp_pdu.h"
#include "tests/inbound/mms_fixture.h"

namespace {

using namespace mmstest;

class GastrovWSPTest : public MMSTestBase {
 protected:
  void SetUp() override {
    MMSTestBase::SetUp();
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    ASSERT_NE(LoadGastrovDLL(), nullptr);
  }
  // A caller's 100-octet session buffer need not be aligned: this one starts
  // at an odd address.
  char* OddSessionBuffer() {
    std::memset(raw_, 0, sizeof raw_);
    return raw_ + 1;
  }
  alignas(8) char raw_[101];
};

// A WAP gateway played on a loopback UDP socket: each Connect is answered
// with a ConnectReply for session 0x85, each method by answer(invoke), the
// datagrams it returns sent back as they are. Every PDU read is kept.
class ScriptedGateway {
 public:
  using Answer = std::function<std::vector<std::vector<uint8_t>>(const core::WTPPdu& invoke)>;
  explicit ScriptedGateway(Answer answer) : answer_(std::move(answer)) {
    int port = 0;
    fd_ = BindLoopbackUdp(port);
    address = "127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedGateway() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // The PDUs read so far (call once the client is done).
  std::vector<core::WTPPdu> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  static std::vector<uint8_t> Result(const core::WTPPdu& invoke, std::vector<uint8_t> data) {
    core::WTPPdu result;
    result.type = core::WTPType::Result;
    result.ttr = true;
    result.tid = invoke.tid | core::kWTPResponderTidBit;
    result.data = std::move(data);
    return core::WriteWTPPdu(result);
  }

  std::string address;

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      std::optional<core::WTPPdu> pdu = n > 0 ? core::ReadWTPPdu(buf, static_cast<size_t>(n)) : std::nullopt;
      if (!pdu) continue;
      {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.push_back(*pdu);
      }
      if (pdu->type != core::WTPType::Invoke || pdu->tcl != 2 || pdu->data.empty()) continue;
      std::vector<std::vector<uint8_t>> out;
      if (pdu->data[0] == core::kWSPConnectPdu) {
        out.push_back(Result(*pdu, {core::kWSPConnectReplyPdu, 0x81, 0x05, 0, 0}));
      } else {
        out = answer_(*pdu);
      }
      for (const auto& d : out) sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }

  Answer answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<core::WTPPdu> seen_;
  std::thread thread_;
};

TEST_F(GastrovWSPTest, SessionsStartAtRandomTransactionIds) {
  std::vector<core::WTPPdu> seen;
  {
    ScriptedGateway gateway([](const core::WTPPdu&) { return std::vector<std::vector<uint8_t>>{}; });
    for (int i = 0; i < 4; ++i) {
      int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      char* session = OddSessionBuffer();
      EXPECT_EQ(Gastrov.WSPConnect(sock, gateway.address.c_str(), "", session, ""), 1);
      EXPECT_EQ(Gastrov.WSPDisconnect(sock, gateway.address.c_str(), session, ""), 1);
      close(sock);
    }
    usleep(200000);  // the last Disconnect on its way
    seen = gateway.Seen();
  }
  std::set<uint16_t> connectTids;
  size_t disconnects = 0;
  for (const core::WTPPdu& p : seen) {
    if (p.type != core::WTPType::Invoke) continue;
    EXPECT_EQ(p.tid & core::kWTPResponderTidBit, 0);
    if (p.tcl == 2) connectTids.insert(p.tid);
    if (p.tcl == 0) {
      ++disconnects;
      EXPECT_EQ(p.data, (std::vector<uint8_t>{core::kWSPDisconnectPdu, 0x81, 0x05}));
    }
  }
  EXPECT_EQ(disconnects, 4u);
  ASSERT_EQ(connectTids.size(), 4u);  // four sessions, four different starts
  std::vector<uint16_t> t(connectTids.begin(), connectTids.end());
  EXPECT_FALSE(t[1] == t[0] + 1 && t[2] == t[1] + 1 && t[3] == t[2] + 1);
}

// What a gateway answers to a GET, and what the caller gets: a reply only
// for a well-formed Reply; a gateway that ends the session is asked
// nothing more.
TEST_F(GastrovWSPTest, BrokenAnswersGiveNoReply) {
  using Datagrams = std::vector<std::vector<uint8_t>>;
  struct Case {
    const char* what;
    std::function<Datagrams(const core::WTPPdu&)> answer;
    std::string reply;  // "" = none
    bool sessionEnded;
  };
  const Case cases[] = {
      {"a well-formed Reply",
       [](const core::WTPPdu& i) {
         return Datagrams{ScriptedGateway::Result(i, {0x04, 0x20, 0x01, 0xBE, 'h', 'i'})};
       },
       "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: 2\r\n\r\nhi", false},
      {"a Reply whose headers run past its end",
       [](const core::WTPPdu& i) {
         return Datagrams{ScriptedGateway::Result(i, {0x04, 0x20, 0x10, 0xBE})};
       },
       "", false},
      {"a Reply with a status that names none",
       [](const core::WTPPdu& i) {
         return Datagrams{ScriptedGateway::Result(i, {0x04, 0x00, 0x00})};
       },
       "", false},
      {"another PDU in place of the Reply",
       [](const core::WTPPdu& i) {
         return Datagrams{ScriptedGateway::Result(i, {0x60, 0x00, 0x00})};
       },
       "", false},
      {"an Abort",
       [](const core::WTPPdu& i) {
         core::WTPPdu abort;
         abort.type = core::WTPType::Abort;
         abort.abortType = 1;
         abort.abortReason = 0xE0;
         abort.tid = i.tid | core::kWTPResponderTidBit;
         return Datagrams{core::WriteWTPPdu(abort)};
       },
       "", false},
      {"the gateway's Disconnect",
       [](const core::WTPPdu& i) {
         return Datagrams{ScriptedGateway::Result(i, {core::kWSPDisconnectPdu, 0x81, 0x05})};
       },
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedGateway gateway(c.answer);
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    char* session = OddSessionBuffer();
    ASSERT_EQ(Gastrov.WSPConnect(sock, gateway.address.c_str(), "", session, ""), 1);
    const std::string get = "GET http://mmsc.example/m1 HTTP/1.1\r\nAccept: */*\r\n\r\n";
    for (int round = 0; round < 2; ++round) {
      char* reply = reinterpret_cast<char*>(1);
      unsigned length = 7;
      int ok = Gastrov.WSPRequest(sock, gateway.address.c_str(), session, get.data(),
                                  static_cast<unsigned>(get.size()), &reply, &length, "");
      EXPECT_EQ(ok, c.reply.empty() || (c.sessionEnded && round == 1) ? 0 : 1);
      EXPECT_EQ(reply ? std::string(reply, length) : "", c.reply);
      if (reply) {
        EXPECT_EQ(core::GWfree(reply), 1);
      }
    }
    Gastrov.WSPDisconnect(sock, gateway.address.c_str(), session, "");
    close(sock);
    usleep(100000);
    size_t gets = 0;
    for (const core::WTPPdu& p : gateway.Seen())
      gets += p.type == core::WTPType::Invoke && !p.rid && p.tcl == 2 && !p.data.empty() && p.data[0] == 0x40;
    EXPECT_EQ(gets, c.sessionEnded ? 1u : 2u);
  }
}

TEST_F(GastrovWSPTest, HttpGatewayAddressIsAProxyOnTCP) {
  ASSERT_GT(StartPeer(), 0);
  std::string message = Fixture("retrieve_conf.bin");
  WriteText(home_ + "peer.log.serve", message);
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::string gateway = "http://127.0.0.1:" + std::to_string(port_);
  char* session = OddSessionBuffer();
  ASSERT_EQ(Gastrov.WSPConnect(sock, gateway.c_str(), "", session, ""), 1);
  for (int i = 0; i < 2; ++i) {  // the session carries more than one request
    std::string request = "GET http://127.0.0.1:" + std::to_string(port_) + "/m.mms HTTP/1.1\r\nHost: x\r\n\r\n";
    char* reply = nullptr;
    unsigned length = 0;
    ASSERT_EQ(Gastrov.WSPRequest(sock, gateway.c_str(), session, request.data(),
                                 static_cast<unsigned>(request.size()), &reply, &length, ""),
              1);
    std::string text(reply, length);
    EXPECT_EQ(core::GWfree(reply), 1);
    EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), message);
  }
  EXPECT_EQ(Gastrov.WSPDisconnect(sock, gateway.c_str(), session, ""), 1);
  close(sock);
  EXPECT_EQ(Uploads().size(), 2u);
}

}  // namespace
