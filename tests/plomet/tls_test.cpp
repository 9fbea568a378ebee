// SMPP over TLS: the engine moves its bytes through the functions of the
// TLS library (Sarvek.DLL, bound as the gateway binds it) against the npm
// "smpp" peers speaking TLS, as client (certificate checked) and as server.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/sarvek/sarvek.h"
#include "tests/common/temp_home.h"
#include "tests/plomet/smpp_sessions.h"

using namespace smpptest;
namespace fs = std::filesystem;

namespace {

// Runs the engine over real TLS sessions in both directions. The fixture loads the TLS library at
// run time, has it generate a certificate in a temporary home, and hands its send, receive and
// pending functions to the engine. Each test then makes its session through a resolved pointer,
// passes it as the opaque tls argument of the engine calls, and frees it before the socket is
// closed.
class SmppTls : public EngineFixture {
 protected:
  // The skip returns from SetUp early, yet googletest still runs TearDown, which then sees home_
  // empty and lib_ null.
  void SetUp() override {
    EngineFixture::SetUp();
    SKIP_WITHOUT_SMPP_PEER();
    home_ = MakeTempHome("tls");
    ASSERT_FALSE(home_.empty());
    std::string path = std::string(VANTREL_BIN_DIR) + "/Sarvek.DLL";
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    auto gen = Sym<sslGenerateCertificate_t>("sslGenerateCertificate");
    auto init = Sym<sslInitLib_t>("sslInitLib");
    acceptSession_ = Sym<sslAcceptSession_t>("sslAcceptSession");
    initSession_ = Sym<sslInitSession_t>("sslInitSession");
    freeSession_ = Sym<sslFreeSession_t>("sslFreeSession");
    clientOptions_ = Sym<sslSetClientOptions_t>("sslSetClientOptions");
    ASSERT_TRUE(gen && init && acceptSession_ && initSession_ && freeSession_ && clientOptions_);
    ASSERT_EQ(gen("127.0.0.1"), 1);
    // Our own certificate is the one trusted anchor, so the client can
    // check the SMSC's certificate and address for real.
    fs::path priv = fs::path(home_) / "PRIVATE";
    key_ = (priv / "SSLKEY.PEM").string();
    cert_ = (priv / "SSLCERT.PEM").string();
    // Without copy options copy_file throws if the target exists, so the home must be fresh; the
    // source exists only once gen has run.
    fs::copy_file(cert_, priv / "CACERTS.PEM");
    ASSERT_EQ(init(), 1);
    plomet::SMPPSetTLSFunctions(Sym<SMPPTlsSendProc>("sslSend"), Sym<SMPPTlsRecvProc>("sslRecv"),
                                Sym<SMPPTlsPendingProc>("sslDataPending"));
  }
  void TearDown() override {
    // The setting belongs to no single link, so it is cleared here to keep later tests off these
    // functions.
    plomet::SMPPSetTLSFunctions(nullptr, nullptr, nullptr);
    RemoveTempHome(home_);
  }
  template <class T>
  T Sym(const char* name) {
    // The cast is unchecked: T must match the exported signature, and a missing name gives null.
    return reinterpret_cast<T>(dlsym(lib_, name));
  }

  std::string home_, key_, cert_;
  void* lib_ = nullptr;
  sslAcceptSession_t acceptSession_ = nullptr;
  sslInitSession_t initSession_ = nullptr;
  sslFreeSession_t freeSession_ = nullptr;
  sslSetClientOptions_t clientOptions_ = nullptr;
};

}  // namespace

TEST_F(SmppTls, ClientSubmitsToATlsSmsc) {
  NodePeer peer("smsc.js", "{\"tls\":{\"key\":\"" + key_ + "\",\"cert\":\"" + cert_ + "\"}}");
  std::string l = peer.WaitEv("listening", 15000);
  ASSERT_FALSE(l.empty());
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(plomet::SMPPConnect(fd, kConn, "127.0.0.1", unsigned(JInt(l, "port"))), 0);
  // Same address as the certificate was generated for, set before the handshake starts on the
  // connected socket.
  clientOptions_("127.0.0.1", 1);
  char info[2048] = "";
  void* tls = initSession_(fd, info);
  ASSERT_NE(tls, nullptr) << info;
  ASSERT_EQ(plomet::SMPPBind(fd, tls, kConn, 0x34, PLOMET_BIND_TRANSCEIVER, "user", "pw", ""), 0u);
  char id[PLOMET_MESSAGE_ID_SIZE];
  EXPECT_EQ(plomet::SMPPSubmitMessage(fd, tls, kConn, 0x34, "1234", "4477", 0, 0, "",
                                      "over TLS €", 0, 0, id, "OWN", ""),
            0u);
  EXPECT_STREQ(id, "M1");
  EXPECT_EQ(J(peer.WaitEv("submit"), "text"), "over TLS €");
  // A message from the SMSC arrives through the TLS session as well.
  peer.Send(R"({"cmd":"deliver","fields":{"source_addr":"4477","destination_addr":"1234"},"text":"back"})");
  // Nothing else pumps this link, so the test yields itself. The lock is taken only after the
  // yield, because OnClientReceive locks the same non-recursive mutex.
  ASSERT_TRUE(Eventually([&] {
    int fail = 0;
    plomet::SMPPYield(fd, tls, kConn, 0x34, 10, &fail);
    std::lock_guard<std::mutex> g(gSeen.mu);
    return !gSeen.received.empty();
  }));
  // Index 6 is the text: conn, sender, recip, pid, dcs and udh come first.
  EXPECT_EQ(gSeen.received[0][6], "back");
  EXPECT_EQ(plomet::SMPPUnbind(fd, tls, kConn, 0x34), 0u);
  freeSession_(tls);
  close(fd);
}

TEST_F(SmppTls, ServerServesATlsClient) {
  ServerSide server;
  // Set before Start, since the server thread reads this plain pointer without a lock.
  server.tlsAccept = acceptSession_;
  server.Start();
  NodePeer esme("esme.js", "{\"tls\":true,\"port\":" + std::to_string(server.port) +
                               R"(,"bind":"transceiver","system_id":"user","password":"secret"})");
  ASSERT_EQ(J(esme.WaitEv("bind_resp", 15000), "status"), "0");
  esme.Send(R"({"cmd":"submit","fields":{"destination_addr":"1234"},"text":"secure"})");
  std::string ev = esme.WaitEv("submit_resp");
  EXPECT_EQ(J(ev, "status"), "0");
  // SetUp zeroes serverCount and OnServerReceive increments it before formatting, so the first
  // message gets Q0001.
  EXPECT_EQ(J(ev, "message_id"), "Q0001");
  // The server thread writes tls before it sets the atomic accepted, so seeing the flag makes
  // server.tls readable from this thread.
  ASSERT_TRUE(Eventually([&] { return bool(server.accepted); }));
  EXPECT_EQ(plomet::SMPPServerSubmitMessage(server.sock, server.tls, "user", "1", "2", 0, 0, "",
                                            "to you", 0, 0, "", 0, ""),
            0u);
  EXPECT_EQ(J(esme.WaitEv("deliver"), "text"), "to you");
  esme.Send(R"({"cmd":"unbind"})");
  EXPECT_TRUE(server.WaitEnded(5000));
  server.quit = true;
  // Run may use the session until it returns, so the join precedes the free; the destructor then
  // finds the thread no longer joinable.
  if (server.th.joinable()) server.th.join();
  if (server.tls) freeSession_(server.tls);
}
