// Sarvek on OpenSSL: our server handshake against openssl s_client, our
// client against openssl s_server with an untrusted, a trusted and a
// wrongly named certificate, the generated certificate, and the handshake
// time-out.
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "core/http_io.h"
#include "platform/base/spawn.h"
#include "tests/common/net_util.h"
#include "tests/libs/libs_fixture.h"

using namespace gw;

namespace {

constexpr const char* kOpenSSL = "/usr/bin/openssl";

class SarvekTest : public LibsTest {
 protected:
  void SetUp() override {
    LibsTest::SetUp();
    ASSERT_NE(LoadSarvekDLL(), nullptr);
  }
  void TearDown() override {
    if (Sarvek.sslSetHandshakeTimeout) Sarvek.sslSetHandshakeTimeout(30000);
    LibsTest::TearDown();
  }

  // Reads from a TLS session until the peer closes.
  static std::string ReadAll(SSLSession s) {
    std::string got;
    char buf[4096];
    int n;
    while ((n = Sarvek.sslRecv(s, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  // A key and self-signed certificate for CN=localhost made by openssl
  // itself, so our client is checked against a certificate we did not make.
  void MakeOpenSSLCertificate(std::string& cert, std::string& key) {
    cert = home_ + "peer-cert.pem";
    key = home_ + "peer-key.pem";
    SpawnResult r = RunProcess({kOpenSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                cert, "-days", "1", "-subj", "/CN=localhost", "-addext",
                                "subjectAltName=DNS:localhost"},
                               "", "", "", 60000);
    ASSERT_EQ(r.exitCode, 0);
  }
};

TEST_F(SarvekTest, OpenSSLClientCompletesHandshakeAndExchangesARequest) {
  ASSERT_EQ(Sarvek.sslGenerateCertificate("localhost"), 1);
  ASSERT_EQ(Sarvek.sslInitLib(), 1);
  int port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  WriteText(home_ + "request.txt", "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  SpawnResult client;
  // The client checks our certificate against itself as the only trusted
  // authority and the host name, and fails the handshake otherwise.
  std::thread peer([&] {
    client = RunProcess({kOpenSSL, "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
                         "localhost", "-verify_hostname", "localhost", "-verify_return_error", "-CAfile",
                         PrivateDir() + "SSLCERT.PEM", "-quiet"},
                        home_ + "request.txt", home_ + "client.out", home_ + "client.out", 30000);
  });
  int sock = accept(listener, nullptr, nullptr);
  ASSERT_GE(sock, 0);
  char err[kSslTextSize] = "x";
  SSLSession s = Sarvek.sslAcceptSession(sock, err);
  ASSERT_NE(s, nullptr) << err;
  EXPECT_STREQ(err, "");
  HTTPRequestBuffer req;
  ASSERT_EQ(ProcessRead(sock, s, req), 1);
  EXPECT_EQ(std::string(req.data, 11), "GET /hello ");
  const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello there";
  EXPECT_EQ(SendData(sock, s, reply, std::strlen(reply)), 1);
  Sarvek.sslFreeSession(s);
  close(sock);
  peer.join();
  close(listener);
  EXPECT_EQ(client.exitCode, 0);
  EXPECT_NE(ReadText(home_ + "client.out").find("hello there"), std::string::npos) << ReadText(home_ + "client.out");
}

TEST_F(SarvekTest, ClientRefusesUntrustedOrMisnamedServerUnlessVerificationIsOff) {
  std::string cert, key;
  MakeOpenSSLCertificate(cert, key);
  Background server;
  ASSERT_TRUE(server.Start({kOpenSSL, "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"}));
  std::string out = server.WaitFor("ACCEPT", 20000);
  size_t colon = out.find(':', out.find("ACCEPT"));
  ASSERT_NE(colon, std::string::npos) << out;
  int port = std::atoi(out.c_str() + colon + 1);
  ASSERT_GT(port, 0);
  ASSERT_EQ(Sarvek.sslInitLib(), 1);

  struct Case {
    const char* host;
    int verify;
    bool trusted;  // the certificate is in CACERTS.PEM
    bool accepted;
    const char* text;  // in the information text
  } cases[] = {
      {"localhost", 1, false, false, "Certificate verification failed"},
      {"", 1, false, false, "Certificate verification failed"},
      {"localhost", 0, false, true, "Using TLS"},
      {"localhost", 1, true, true, "Using TLS"},
      {"otherhost", 1, true, false, "Certificate verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " verify=" + std::to_string(c.verify) + " trusted=" +
                 std::to_string(c.trusted));
    if (c.trusted) {
      WriteText(PrivateDir() + "CACERTS.PEM", ReadText(cert));
      ASSERT_EQ(Sarvek.sslInitLib(), 1);
    }
    int sock = ConnectLoopback(port);
    ASSERT_GE(sock, 0);
    Sarvek.sslSetClientOptions(c.host, c.verify);
    char info[kSslTextSize] = "";
    SSLSession s = Sarvek.sslInitSession(sock, info);
    EXPECT_EQ(s != nullptr, c.accepted) << info;
    EXPECT_NE(std::strstr(info, c.text), nullptr) << info;
    if (s) {
      const char* get = "GET / HTTP/1.0\r\n\r\n";
      EXPECT_EQ(SendData(sock, s, get, std::strlen(get)), 1);
      EXPECT_NE(ReadAll(s).find("HTTP/1.0 200 ok"), std::string::npos);
      Sarvek.sslFreeSession(s);
    }
    close(sock);
  }
}

TEST_F(SarvekTest, GeneratedCertificateIsSelfSignedWithAPrivateKey) {
  ASSERT_EQ(Sarvek.sslInitLib(), 1);
  EXPECT_EQ(Sarvek.sslServerCertExists(), 0);
  // Without a certificate a server handshake is refused with a reason.
  int port = 0;
  int listener = ListenLoopback(port);
  int client = ConnectLoopback(port);
  int sock = accept(listener, nullptr, nullptr);
  char err[kSslTextSize] = "";
  EXPECT_EQ(Sarvek.sslAcceptSession(sock, err), nullptr);
  EXPECT_STREQ(err, "No server certificate is installed");
  close(sock);
  close(client);
  close(listener);

  EXPECT_EQ(Sarvek.sslGenerateCertificate("bad host/name"), 0);
  ASSERT_EQ(Sarvek.sslGenerateCertificate("gateway.example"), 1);
  EXPECT_EQ(Sarvek.sslServerCertExists(), 1);
  EXPECT_EQ(Sarvek.sslSignedCertExists(), 0);
  struct stat st;
  ASSERT_EQ(stat((PrivateDir() + "SSLKEY.PEM").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SpawnResult r = RunProcess({kOpenSSL, "x509", "-in", PrivateDir() + "SSLCERT.PEM", "-noout", "-subject", "-ext",
                              "subjectAltName"},
                             "", home_ + "x509.out", home_ + "x509.out", 30000);
  EXPECT_EQ(r.exitCode, 0);
  std::string text = ReadText(home_ + "x509.out");
  EXPECT_NE(text.find("CN = gateway.example"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:gateway.example"), std::string::npos) << text;
}

TEST_F(SarvekTest, SilentClientEndsHandshakeAfterTimeOut) {
  ASSERT_EQ(Sarvek.sslGenerateCertificate("localhost"), 1);
  Sarvek.sslSetHandshakeTimeout(300);
  int port = 0;
  int listener = ListenLoopback(port);
  int client = ConnectLoopback(port);  // connects and never speaks
  int sock = accept(listener, nullptr, nullptr);
  char err[kSslTextSize] = "";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Sarvek.sslAcceptSession(sock, err), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_STREQ(err, "TLS handshake timed out");
  // The socket is handed back in blocking mode, as it came.
  EXPECT_EQ(fcntl(sock, F_GETFL) & O_NONBLOCK, 0);
  close(sock);
  close(client);
  close(listener);
}

}  // namespace
