// TLS connection threads: a handshake that never finishes, or a client
// that speaks plain HTTP, gets the connection closed without HTTP bytes; a
// real TLS client is served the same page as a plain one.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "gateway/web/web_listener.h"
#include "platform/sarvek/bind.h"
#include "tests/web/web_fixture.h"

using namespace gw;

namespace {

class TlsConnectionTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    // Sarvek is bound from the built program folder; pages come from ours.
    ResetSarvekBindingForTests();
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    ASSERT_NE(LoadSarvekDLL(), nullptr);
    setenv("VANTREL_PROGRAM_DIR", program_.c_str(), 1);
    ASSERT_EQ(Sarvek.sslGenerateCertificate("localhost"), 1);
    ASSERT_EQ(Sarvek.sslInitLib(), 1);
    Sarvek.sslSetHandshakeTimeout(500);
    gw::RunState.SSLServerCert = 1;
  }
  void TearDown() override {
    Sarvek.sslSetHandshakeTimeout(30000);
    gw::RunState.SSLServerCert = 0;
    WebServerTest::TearDown();
    ResetSarvekBindingForTests();
  }
  // Runs a TLS connection thread on the server end of a loopback pair.
  std::thread Serve(int& clientEnd) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    clientEnd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(clientEnd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    return std::thread([server] { ThreadProcessSSLConnection(server); });
  }
  // Everything the server sends until it closes (a reset counts as a close).
  static std::string ReadToClose(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST_F(TlsConnectionTest, UnfinishedHandshakeIsClosedInBoundedTime) {
  int client;
  auto t = std::chrono::steady_clock::now();
  std::thread server = Serve(client);
  // Silent client: nothing is ever sent.
  std::string got = ReadToClose(client);
  server.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(5));
  EXPECT_EQ(got.find("HTTP/"), std::string::npos);
  close(client);
  EXPECT_NE(DebugLog().find("ThreadProcessSSLConnection:  TLS handshake"), std::string::npos);
}

TEST_F(TlsConnectionTest, PlainHttpOnTheTlsPortGetsNoHttpReply) {
  int client;
  std::thread server = Serve(client);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  send(client, request, sizeof request - 1, MSG_NOSIGNAL);
  std::string got = ReadToClose(client);
  server.join();
  EXPECT_EQ(got.find("HTTP/"), std::string::npos);
  close(client);
}

TEST_F(TlsConnectionTest, TlsClientIsServedThePage) {
  int client;
  std::thread server = Serve(client);
  Sarvek.sslSetClientOptions(nullptr, 0);
  char info[kSslTextSize];
  SSLSession s = Sarvek.sslInitSession(client, info);
  ASSERT_NE(s, nullptr) << info;
  const char request[] = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
  Sarvek.sslSend(s, request, sizeof request - 1);
  std::string got;
  char buf[4096];
  int n;
  while ((n = Sarvek.sslRecv(s, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  Sarvek.sslFreeSession(s);
  close(client);
  server.join();
  EXPECT_EQ(got.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << got;
  EXPECT_NE(got.find("\r\n\r\n<html>menu</html>"), std::string::npos) << got;
}

}  // namespace
