// Gastrov's WSP calls without a WAP gateway of their own: the session's
// transaction ids against a scripted responder (random from session to
// session, the Disconnect a class 0 Invoke naming the server's session),
// and the "http:" gateway address, a proxy on TCP (Python's http.server
// answering the absolute URI). The session buffers lie at odd addresses,
// as a caller's may.
#include <cstring>
#include <set>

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

TEST_F(GastrovWSPTest, SessionsStartAtRandomTransactionIds) {
  int responder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(responder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(responder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string gateway = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Answers each Connect with a ConnectReply for session 0x85.
  std::vector<gw::WTPPdu> seen;
  std::thread peer([&] {
    for (;;) {
      pollfd p{responder, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) return;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(responder, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      std::optional<gw::WTPPdu> pdu = gw::ReadWTPPdu(buf, static_cast<size_t>(n));
      if (!pdu) continue;
      seen.push_back(*pdu);
      if (pdu->type != gw::WTPType::Invoke || pdu->tcl != 2) continue;
      gw::WTPPdu result;
      result.type = gw::WTPType::Result;
      result.ttr = true;
      result.tid = pdu->tid | gw::kWTPResponderTidBit;
      result.data = {gw::kWSPConnectReplyPdu, 0x81, 0x05, 0, 0};
      std::vector<uint8_t> out = gw::WriteWTPPdu(result);
      sendto(responder, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  for (int i = 0; i < 4; ++i) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    char* session = OddSessionBuffer();
    EXPECT_EQ(Gastrov.WSPConnect(sock, gateway.c_str(), "", session, ""), 1);
    EXPECT_EQ(Gastrov.WSPDisconnect(sock, gateway.c_str(), session, ""), 1);
    close(sock);
  }
  peer.join();
  close(responder);
  std::set<uint16_t> connectTids;
  size_t disconnects = 0;
  for (const gw::WTPPdu& p : seen) {
    if (p.type != gw::WTPType::Invoke) continue;
    EXPECT_EQ(p.tid & gw::kWTPResponderTidBit, 0);
    if (p.tcl == 2) connectTids.insert(p.tid);
    if (p.tcl == 0) {
      ++disconnects;
      EXPECT_EQ(p.data, (std::vector<uint8_t>{gw::kWSPDisconnectPdu, 0x81, 0x05}));
    }
  }
  EXPECT_EQ(disconnects, 4u);
  ASSERT_EQ(connectTids.size(), 4u);  // four sessions, four different starts
  std::vector<uint16_t> t(connectTids.begin(), connectTids.end());
  EXPECT_FALSE(t[1] == t[0] + 1 && t[2] == t[1] + 1 && t[3] == t[2] + 1);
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
    EXPECT_EQ(gw::GWfree(reply), 1);
    EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), message);
  }
  EXPECT_EQ(Gastrov.WSPDisconnect(sock, gateway.c_str(), session, ""), 1);
  close(sock);
  EXPECT_EQ(Uploads().size(), 2u);
}

}  // namespace
