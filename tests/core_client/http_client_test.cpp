// RetrieveURL against Python's http.server and a Python forward proxy, and
// over TLS against openssl s_server: schemes, statuses, credentials kept
// out of the log, redirects to the ninth, keep-alive reuse and
// replacement, proxies with and without CONNECT, https never in the clear,
// certificate and host-name checks; HttpResponseWait on raw sockets.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/util/base64.h"
#include "platform/base/spawn.h"
#include "platform/sarvek/bind.h"
#include "tests/core_client/client_fixture.h"

using namespace gw;

namespace {

TEST_F(ClientTest, FetchesStatusesBodiesAndSchemes) {
  ASSERT_GT(StartHttpStub(), 0);
  Reply("hello", "hello world");
  std::string hostPort = "127.0.0.1:" + std::to_string(stubPort_);
  struct Case {
    std::string url;
    int accept;
    int rc;
    const char* body;   // expected body when rc is 1
    const char* error;  // expected error text when rc is 0
  } cases[] = {
      {hostPort + "/acct/hello", 0, 1, "hello world", ""},  // no scheme: http
      {"HTTP://" + hostPort + "/acct/hello  ", 0, 1, "hello world", ""},
      {StubURL("/chunked"), 0, 1, "hello chunked", ""},
      {StubURL("/status/404"), 0, 0, "", "HTTP Response Error Code 404"},
      {StubURL("/status/404"), 1, 1, "status 404", ""},
      {StubURL("/status/503"), 0, 0, "", "HTTP Response Error Code 503"},
      {StubURL("/relredir"), 0, 1, "redirects done", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Fetched f = Fetch(c.url, nullptr, c.accept);
    EXPECT_EQ(f.rc, c.rc) << f.error;
    EXPECT_EQ(f.body, c.rc ? c.body : "");
    EXPECT_EQ(f.error, c.error);
    if (c.rc) {
      EXPECT_EQ(f.response.compare(0, 9, "HTTP/1.1 "), 0);
      EXPECT_EQ(f.contentType, c.url.find("chunked") == std::string::npos ? "text/plain" : "");
    }
  }
  size_t before = StubLog().size();
  Fetched ftp = Fetch("ftp://" + hostPort + "/acct/hello");
  EXPECT_EQ(ftp.rc, 0);
  EXPECT_EQ(StubLog().size(), before);  // no network activity

  // Without keep-alive every request says so.
  std::string log = DebugLog();
  EXPECT_NE(log.find("Connection: close"), std::string::npos);
}

// Broken answers end in a bounded failure with a debug line; a Location
// ends at its first control character, so nothing after a bare CR reaches
// the next request.
TEST_F(ClientTest, BrokenAnswersEndBoundedWithADebugLine) {
  ASSERT_GT(StartHttpStub(), 0);
  Reply("landed", "landed");
  struct Case {
    const char* path;
    int rc;
    const char* debugLine;
  } cases[] = {
      {"/raw/nostatus", 0, "HTTP Response Error Code unknown"},
      {"/raw/short", 0, "Expected 140 bytes, got 45 bytes"},
      {"/loop", 0, "Too many redirects, giving up at 10"},
      {"/raw/crlf", 1, "Redirect to http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fetched f = Fetch(StubURL(c.path));
    EXPECT_EQ(f.rc, c.rc) << f.error;
    if (!c.rc) {
      EXPECT_FALSE(f.error.empty());
    }
    EXPECT_NE(DebugLog().find(c.debugLine), std::string::npos) << DebugLog();
  }
  EXPECT_EQ(Fetch(StubURL("/raw/crlf")).body, "landed");
  std::vector<std::string> log = StubLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(Fields(log.back())[1], "/acct/landed") << "the redirect ends at the CR";
}

TEST_F(ClientTest, ConnectAndLookupFailuresGiveTheirTexts) {
  int port = ReserveLoopbackPort();  // nothing listens there
  ASSERT_GT(port, 0);
  Fetched refused = Fetch("http://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_EQ(refused.rc, 0);
  EXPECT_EQ(refused.error, "HTTP Connection failed for 127.0.0.1");
  Fetched unknown = Fetch("http://no-such-host.invalid/x");
  EXPECT_EQ(unknown.rc, 0);
  EXPECT_EQ(unknown.error, "DNS Lookup failed for no-such-host.invalid");

  // A server that accepts and never answers: the time-out text.
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  Fetched silent = Fetch("http://127.0.0.1:" + std::to_string(port) + "/x", nullptr, 0, nullptr, 1);
  EXPECT_EQ(silent.rc, 0);
  EXPECT_EQ(silent.error, "HTTP timeout error or invalid server response");
  close(listener);
}

TEST_F(ClientTest, CredentialsAreSentButNeverLogged) {
  ASSERT_GT(StartHttpStub(), 0);
  std::string url = "http://bob:Sup3rSecret@127.0.0.1:" + std::to_string(stubPort_) + "/auth";
  Fetched f = Fetch(url);
  ASSERT_EQ(f.rc, 1) << f.error;
  EXPECT_EQ(f.body, "authorised");
  std::string basic = Base64EncodeString("bob:Sup3rSecret");
  // A user without a password.
  Fetched userOnly = Fetch("http://carol@127.0.0.1:" + std::to_string(stubPort_) + "/auth");
  EXPECT_EQ(userOnly.rc, 1);
  std::vector<std::string> seen = StubLog();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(Fields(seen[0])[2], "Basic " + basic);
  EXPECT_EQ(Fields(seen[1])[2], "Basic " + Base64EncodeString("carol:"));
  // Query passwords of a URL.
  Reply("q", "ok");
  Fetch(StubURL("/acct/q?user=bob&Password=Hunter22&x-PW=Tiger33&other=visible"));

  std::string log = DebugLog();
  EXPECT_NE(log.find("bob:****@127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Authorization: Basic ****"), std::string::npos);
  EXPECT_NE(log.find("other=visible"), std::string::npos);
  for (const std::string& secret : {std::string("Sup3rSecret"), basic, std::string("Hunter22"), std::string("Tiger33")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ClientTest, NineRedirectsAreFollowedAndTheTenthIsRefused) {
  ASSERT_GT(StartHttpStub(), 0);
  Fetched nine = Fetch(StubURL("/redir/9"));
  EXPECT_EQ(nine.rc, 1) << nine.error;
  EXPECT_EQ(nine.body, "redirects done");
  EXPECT_EQ(StubLog().size(), 10u);  // the first request and nine redirects

  Fetched ten = Fetch(StubURL("/redir/10"));
  EXPECT_EQ(ten.rc, 0);
  EXPECT_EQ(ten.error, "HTTP Response Error Code 302");
  std::vector<std::string> log = StubLog();
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(Fields(log.back())[1], "/redir/1");  // the tenth redirect, to /redir/0, is not followed
}

TEST_F(ClientTest, RedirectKeepsCredentialsOnlyForTheSameHost) {
  ASSERT_GT(StartHttpStub(), 0);
  std::string port = std::to_string(stubPort_);
  // 127.0.0.1 -> 127.0.0.1: the credentials go along.
  ASSERT_EQ(Fetch("http://u:pw1@127.0.0.1:" + port + "/redir/1").rc, 1);
  // localhost -> 127.0.0.1: another host, dropped.
  ASSERT_EQ(Fetch("http://u:pw1@localhost:" + port + "/redir/1").rc, 1);
  std::vector<std::string> log = StubLog();
  ASSERT_EQ(log.size(), 4u);
  std::string auth = "Basic " + Base64EncodeString("u:pw1");
  EXPECT_EQ(Fields(log[0])[2], auth);
  EXPECT_EQ(Fields(log[1])[2], auth);
  EXPECT_EQ(Fields(log[2])[2], auth);
  EXPECT_EQ(Fields(log[3])[2], "-");
  std::string debug = DebugLog();
  EXPECT_NE(debug.find("Re-using Authorization header on redirect request"), std::string::npos);
  EXPECT_NE(debug.find("Old Host:  localhost"), std::string::npos) << debug;
  EXPECT_NE(debug.find("New Host:  127.0.0.1"), std::string::npos);

  // The same host on another port is another service: dropped.
  Background other;
  std::string otherLog = home_ + "other.log";
  int otherPort = StartPeer(other, {"http", otherLog, replies_});
  ASSERT_GT(otherPort, 0);
  Fetched moved = Fetch("http://u:pw1@127.0.0.1:" + port + "/to?http://127.0.0.1:" + std::to_string(otherPort) +
                        "/auth");
  ASSERT_EQ(moved.rc, 1) << moved.error;
  EXPECT_EQ(moved.body, "anonymous");
  std::vector<std::string> otherSeen = Lines(ReadText(otherLog));
  ASSERT_EQ(otherSeen.size(), 1u);
  EXPECT_EQ(Fields(otherSeen[0])[2], "-");
}

TEST_F(ClientTest, KeepAliveSlotIsReusedAndDeadConnectionsReplaced) {
  ASSERT_GT(StartHttpStub(), 0);
  Reply("r", "fine");
  KeepAliveSlot slot;
  ASSERT_EQ(Fetch(StubURL("/acct/r"), nullptr, 0, &slot).rc, 1);
  ASSERT_GE(slot.sock, 0);
  ASSERT_EQ(Fetch(StubURL("/acct/r"), nullptr, 0, &slot).rc, 1);
  // The server closes this one although its answer allowed keeping it.
  ASSERT_EQ(Fetch(StubURL("/close/r"), nullptr, 0, &slot).rc, 1);
  ASSERT_EQ(Fetch(StubURL("/acct/r"), nullptr, 0, &slot).rc, 1);
  // The next request on this one is read and dropped without an answer.
  ASSERT_EQ(Fetch(StubURL("/dropnext/r"), nullptr, 0, &slot).rc, 1);
  Fetched after = Fetch(StubURL("/acct/r"), nullptr, 0, &slot);
  EXPECT_EQ(after.rc, 1) << after.error;
  EXPECT_EQ(after.body, "fine");

  std::vector<std::string> log = StubLog();
  ASSERT_EQ(log.size(), 7u);
  std::vector<std::string> ports;
  for (const std::string& line : log) ports.push_back(Fields(line)[0]);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
  EXPECT_NE(ports[3], ports[2]);  // the closed one was replaced
  EXPECT_EQ(ports[4], ports[3]);
  EXPECT_EQ(ports[5], ports[4]);  // sent on the kept one, no answer ...
  EXPECT_NE(ports[6], ports[5]);  // ... and sent again on a new one
  std::string debug = DebugLog();
  EXPECT_NE(debug.find("Using keep-alive socket"), std::string::npos);
  EXPECT_NE(debug.find("Keep-alive failed, opening new connection"), std::string::npos);
  EXPECT_EQ(debug.find("Connection: close"), std::string::npos);

  // A kept connection is never used for another server.
  KeepAliveSlot other = slot;
  other.target = "http://127.0.0.2:1";
  slot.sock = -1;
  slot.session = nullptr;
  ASSERT_EQ(Fetch(StubURL("/acct/r"), nullptr, 0, &other).rc, 1);
  EXPECT_NE(Fields(StubLog().back())[0], ports[6]);
  CloseKeepAliveSlot(other);
}

TEST_F(ClientTest, ResponsesSayingCloseOrHttp10AreNotKept) {
  ASSERT_GT(StartHttpStub(), 0);
  ASSERT_GT(StartProxy(), 0);
  Reply("r", "fine");
  KeepAliveSlot slot;
  // The proxy answers "Connection: close".
  std::string url = "http://localhost:" + std::to_string(stubPort_) + "/acct/r";
  std::string proxy = "127.0.0.1:" + std::to_string(proxyPort_);
  ASSERT_EQ(Fetch(url, proxy.c_str(), 0, &slot).rc, 1);
  EXPECT_LT(slot.sock, 0);
  // An HTTP/1.0 answer without a Connection header.
  int port = 0;
  int listener = ListenLoopback(port);
  std::thread server([&] {
    int s = accept(listener, nullptr, nullptr);
    char buf[2048];
    recv(s, buf, sizeof buf, 0);
    const char* reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    send(s, reply, strlen(reply), MSG_NOSIGNAL);
    sleep(1);
    close(s);
  });
  Fetched f = Fetch("http://127.0.0.1:" + std::to_string(port) + "/", nullptr, 0, &slot);
  server.join();
  close(listener);
  EXPECT_EQ(f.body, "ok");
  EXPECT_LT(slot.sock, 0);
}

TEST_F(ClientTest, ProxyIsUsedExceptForLoopbackAddresses) {
  ASSERT_GT(StartHttpStub(), 0);
  ASSERT_GT(StartProxy(), 0);
  Reply("p", "through");
  std::string proxy = "127.0.0.1:" + std::to_string(proxyPort_);
  std::string url = "http://localhost:" + std::to_string(stubPort_) + "/acct/p";
  Fetched f = Fetch(url, proxy.c_str());
  ASSERT_EQ(f.rc, 1) << f.error;
  EXPECT_EQ(f.body, "through");
  EXPECT_NE(f.response.find("X-Via-Proxy: yes"), std::string::npos);
  std::vector<std::string> log = ProxyLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "GET " + url);

  Fetched direct = Fetch(StubURL("/acct/p"), proxy.c_str());
  EXPECT_EQ(direct.rc, 1);
  EXPECT_EQ(direct.response.find("X-Via-Proxy"), std::string::npos);
  EXPECT_EQ(ProxyLog().size(), 1u);

  // A proxy that refuses the tunnel.
  SetSarvekTLSReadyForTests(true);
  ASSERT_NE(LoadSarvekDLL(), nullptr);
  ASSERT_EQ(Sarvek.sslInitLib(), 1);
  Fetched refused = Fetch("https://refused.invalid/x", proxy.c_str());
  EXPECT_EQ(refused.rc, 0);
  EXPECT_EQ(refused.error, "Proxy Server rejected SSL/TLS connection attempt");
}

TEST_F(ClientTest, HttpsIsNeverFetchedInTheClear) {
  ASSERT_GT(StartHttpStub(), 0);
  Reply("p", "plain");
  std::string url = "https://127.0.0.1:" + std::to_string(stubPort_) + "/acct/p";
  // Sarvek not bound, and TLS not initialised.
  Fetched f = Fetch(url);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.error, "SSL/TLS Error - TLS is not available");
  ASSERT_NE(LoadSarvekDLL(), nullptr);
  f = Fetch(url);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.error, "SSL/TLS Error - TLS is not available");
  EXPECT_TRUE(StubLog().empty());
}

class TlsClientTest : public ClientTest {
 protected:
  // A key and certificate for CN=localhost made by openssl itself, trusted
  // through CACERTS.PEM, and s_server answering with it.
  void StartTlsServer() {
    MakeCertificate();
    ASSERT_TRUE(server_.Start({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", Cert(), "-key", Key(),
                               "-www"}));
    std::string out = server_.WaitFor("ACCEPT", 20000);
    size_t colon = out.find(':', out.find("ACCEPT"));
    ASSERT_NE(colon, std::string::npos) << out;
    tlsPort_ = std::atoi(out.c_str() + colon + 1);
    ASSERT_GT(tlsPort_, 0);
  }
  void MakeCertificate() {
    std::string cert = Cert(), key = Key();
    SpawnResult r = RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                "-out", cert, "-days", "1", "-subj", "/CN=localhost", "-addext",
                                "subjectAltName=DNS:localhost"},
                               "", "", "", 60000);
    ASSERT_EQ(r.exitCode, 0);
    WriteText(home_ + "PRIVATE/CACERTS.PEM", ReadText(cert));
    ASSERT_NE(LoadSarvekDLL(), nullptr);
    ASSERT_EQ(Sarvek.sslInitLib(), 1);
    SetSarvekTLSReadyForTests(true);
  }
  Background server_;
  int tlsPort_ = 0;
  std::string Cert() const { return home_ + "peer-cert.pem"; }
  std::string Key() const { return home_ + "peer-key.pem"; }
};

// Credentials given for an https URL never follow a redirect to http, even
// on the same host; to the same scheme, host and port they do.
TEST_F(TlsClientTest, RedirectFromHttpsToHttpDropsCredentials) {
  MakeCertificate();
  Background tlsStub;
  std::string tlsLog = home_ + "tls.log";
  int tlsPort = StartPeer(tlsStub, {"https", tlsLog, replies_, Cert(), Key()});
  ASSERT_GT(tlsPort, 0);
  ASSERT_GT(StartHttpStub(), 0);
  std::string origin = "https://u:pw1@localhost:" + std::to_string(tlsPort);
  Fetched down = Fetch(origin + "/to?http://localhost:" + std::to_string(stubPort_) + "/auth");
  ASSERT_EQ(down.rc, 1) << down.error;
  EXPECT_EQ(down.body, "anonymous");
  std::vector<std::string> plain = StubLog();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(Fields(plain[0])[2], "-");

  Fetched same = Fetch(origin + "/to?https://localhost:" + std::to_string(tlsPort) + "/auth");
  ASSERT_EQ(same.rc, 1) << same.error;
  EXPECT_EQ(same.body, "authorised");
  std::vector<std::string> secure = Lines(ReadText(tlsLog));
  ASSERT_EQ(secure.size(), 3u);
  EXPECT_EQ(Fields(secure[2])[2], "Basic " + Base64EncodeString("u:pw1"));
}

TEST_F(TlsClientTest, HttpsVerifiesCertificateAndHostName) {
  StartTlsServer();
  std::string port = std::to_string(tlsPort_);
  Fetched ok = Fetch("https://localhost:" + port + "/");
  ASSERT_EQ(ok.rc, 1) << ok.error;
  EXPECT_EQ(ok.response.compare(0, 15, "HTTP/1.0 200 ok"), 0);
  EXPECT_NE(ok.body.find("s_server"), std::string::npos);
  EXPECT_NE(DebugLog().find("Using SSL"), std::string::npos);

  // The certificate names localhost, not 127.0.0.1.
  Fetched misnamed = Fetch("https://127.0.0.1:" + port + "/");
  EXPECT_EQ(misnamed.rc, 0);
  EXPECT_EQ(misnamed.error.rfind("SSL/TLS Error - ", 0), 0u) << misnamed.error;

  // Through a proxy with CONNECT.
  ASSERT_GT(StartProxy(), 0);
  std::string proxy = "127.0.0.1:" + std::to_string(proxyPort_);
  Fetched tunnelled = Fetch("https://localhost:" + port + "/", proxy.c_str());
  EXPECT_EQ(tunnelled.rc, 1) << tunnelled.error;
  EXPECT_NE(tunnelled.body.find("s_server"), std::string::npos);
  std::vector<std::string> log = ProxyLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "CONNECT localhost:" + port);
}

TEST_F(TlsClientTest, UntrustedCertificateIsRefused) {
  StartTlsServer();
  std::filesystem::remove(home_ + "PRIVATE/CACERTS.PEM");
  ASSERT_EQ(Sarvek.sslInitLib(), 1);
  Fetched f = Fetch("https://localhost:" + std::to_string(tlsPort_) + "/");
  EXPECT_EQ(f.rc, 0);
  EXPECT_NE(f.error.find("Certificate verification failed"), std::string::npos) << f.error;
}

std::string g_phpClient;

int FakePHP(const char* request, const char* clientAddress, char** response, size_t* length) {
  g_phpClient = clientAddress;
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n";
  text += std::strstr(request, "GET /PHP/page.php?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n") == request ? "from php!"
                                                                                                  : "bad reqst";
  *response = static_cast<char*>(GWmalloc(text.size() + 1));
  std::memcpy(*response, text.c_str(), text.size() + 1);
  *length = text.size();
  return 1;
}

TEST_F(ClientTest, LocalPhpPagesAreServedWithoutASocket) {
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\nPHPEnable=Yes\nWebPort=8123\n");
  LocalPHPRequestHandler = FakePHP;
  Fetched f = Fetch("http://127.0.0.1:8123/PHP/page.php?a=1");
  LocalPHPRequestHandler = nullptr;
  EXPECT_EQ(f.rc, 1) << f.error;
  EXPECT_EQ(f.body, "from php!");
  EXPECT_EQ(f.contentType, "text/html");
  EXPECT_EQ(g_phpClient, "127.0.0.1");
  // Fetched on behalf of a web client: the page sees that client.
  std::strcpy(RequestClientAddress, "192.0.2.7");
  LocalPHPRequestHandler = FakePHP;
  f = Fetch("http://127.0.0.1:8123/PHP/page.php?a=1");
  LocalPHPRequestHandler = nullptr;
  RequestClientAddress[0] = '\0';
  EXPECT_EQ(f.rc, 1) << f.error;
  EXPECT_EQ(g_phpClient, "192.0.2.7");
  // With PHPEnable off the network is used (nothing listens there).
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\nPHPEnable=No\nWebPort=1\n");
  LocalPHPRequestHandler = FakePHP;
  f = Fetch("http://127.0.0.1:1/PHP/page.php?a=1");
  LocalPHPRequestHandler = nullptr;
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.error, "HTTP Connection failed for 127.0.0.1");
}

// ---- HttpResponseWait and the liveness test on raw loopback pairs.

struct Pair {
  int client = -1, server = -1;
  Pair() {
    int port = 0;
    int listener = ListenLoopback(port);
    client = ConnectLoopback(port);
    server = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~Pair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
  void Send(const std::string& s) const { send(server, s.data(), s.size(), MSG_NOSIGNAL); }
};

TEST_F(ClientTest, ResponseReaderCases) {
  struct Case {
    const char* name;
    std::string wire;
    bool closeAfter;
    std::string expect;  // empty: failure
  } cases[] = {
      {"continue then answer",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      {"body to the close", "HTTP/1.1 200 OK\r\n\r\nuntil close", true, "HTTP/1.1 200 OK\r\n\r\nuntil close"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, ""},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, "HTTP/1.1 204 No Content\r\n\r\n"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.Send(c.wire);
    if (c.closeAfter) shutdown(p.server, SHUT_WR);
    char* resp = nullptr;
    size_t n = HttpResponseWait(p.client, nullptr, &resp, 0, 5);
    EXPECT_EQ(std::string(resp ? resp : "", n), c.expect);
    if (resp) GWfree(resp);
  }
  // Past the size limit.
  MaxHTTPRequestSize = 100;
  Pair p;
  p.Send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + std::string(500, 'x'));
  char* resp = nullptr;
  EXPECT_EQ(HttpResponseWait(p.client, nullptr, &resp, 0, 5), 0u);
  EXPECT_EQ(resp, nullptr);
}

TEST_F(ClientTest, SocketLivenessAndThePool) {
  Pair a, b;
  EXPECT_EQ(IsSocketAlive(a.client), 1);
  a.Send("x");
  usleep(50000);
  EXPECT_EQ(IsSocketAlive(a.client), 1);  // data waiting
  close(b.server);
  b.server = -1;
  usleep(50000);
  EXPECT_EQ(IsSocketAlive(b.client), 0);

  // A live entry comes back; two that died in the pool are closed.
  Pair c, d, e;
  for (Pair* p : {&c, &d, &e}) {
    KeepAliveSlot slot;
    slot.sock = dup(p->client);
    slot.target = "t";
    SaveAccountingKeepAlive(slot);
    EXPECT_LT(slot.sock, 0);
  }
  EXPECT_EQ(AccountingKeepAliveCount(), 3u);
  KeepAliveSlot got;
  ASSERT_EQ(GetAccountingKeepAlive(got), 1);
  CloseKeepAliveSlot(got);
  close(d.server);
  close(e.server);
  d.server = e.server = -1;
  usleep(50000);
  EXPECT_EQ(GetAccountingKeepAlive(got), 0);
  EXPECT_EQ(AccountingKeepAliveCount(), 0u);
  std::string log = DebugLog();
  size_t first = log.find("Closing keep-alive socket");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("Closing keep-alive socket", first + 1), std::string::npos);

  // A dead connection is never put into the pool.
  KeepAliveSlot dead;
  dead.sock = dup(b.client);
  SaveAccountingKeepAlive(dead);
  EXPECT_EQ(AccountingKeepAliveCount(), 0u);
  EXPECT_EQ(GetURLHostPart("http://h:81/a/b"), "http://h:81");
  EXPECT_EQ(GetURLHostPart("h:81/a"), "h:81");
}

}  // namespace
