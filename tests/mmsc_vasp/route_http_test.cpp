// SendRouteHTTPRequest against a loopback peer with canned replies: the
// head it sends, kept-alive reuse and the closing rules, the digest resend,
// and what each failure does to the thread's counters; and the pure rules
// it reads replies with.
#include "mmsc/vasp/route_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/mmsc/route_fixture.h"
#include "tests/mmsc_vasp/canned_http_peer.h"

namespace {

using mmsc::RouteHTTPCount;
using mmsc::RouteHTTPUser;

// The length lets the client find the end of the body without a close, and HTTP/1.1 with no
// Connection header leaves the connection open to reuse.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";

// A test may call Send several times. The link stays in the fixture between calls, so a second
// call can show reuse, replacement or closing of the connection the first one left.
class RouteHTTPTest : public RouteTest {
 protected:
  // Writes route r anew for the given peer, reads it back and sends one POST over the shared link.
  // Settings given in extra by an earlier call have to be passed again if they are still wanted.
  mmsc::RouteHTTPResult Send(CannedHTTPPeer& peer, const std::string& extra = "", RouteHTTPUser user = RouteHTTPUser::MM7,
                             const std::string& body = "<x/>") {
    Route("r", "Protocol=MM7\r\nServer=http://127.0.0.1:" + std::to_string(peer.port()) +
                   "/mm7\r\nUserName=u\r\nPassword=p\r\n" + extra);
    // The request keeps a pointer to these settings, so the snapshot is a member that outlives the
    // call. It is read after Route has written the file, or it would miss the new port.
    snap_ = mmsc::ReadVASPRouteSettings("r");
    mmsc::RouteHTTPRequest r;
    r.route = "r";
    r.settings = &snap_.settings;
    // The caller supplies the length itself: the default body gives Content-Length: 4. A wrong
    // number here would make the peer wait for more or cut the body short.
    r.headFields = "SOAPAction: \"\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    r.extraHeader = mmsc::ReadVASPRequestKey("r", mmsc::VASPRequestKey::ExtraHeader);
    r.body = body;
    return mmsc::SendRouteHTTPRequest(mmsc::RouteHTTPVariantOf(user), link_, r);
  }
  // Runs after each test, also when the link was never connected or was already closed, and before
  // the base class cleans up.
  void TearDown() override {
    mmsc::CloseRouteHTTPLink(link_);
    RouteTest::TearDown();
  }
  mmsc::VASPRouteSnapshot snap_;
  mmsc::RouteConnection link_;
};

TEST_F(RouteHTTPTest, HeadAndKeptConnection) {
  CannedHTTPPeer peer({{kOk}, {kOk}, {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  // The doubled backslashes put the literal characters \r\n into the settings file, so the value
  // stays on one line there. The head below must show them turned into real line ends.
  auto r = Send(peer, "ExtraHeader=X-One: 1\\r\\nX-Two: 2\r\n");
  ASSERT_TRUE(r.ok()) << r.errorText;
  EXPECT_EQ(r.Body(), "body");
  EXPECT_FALSE(r.reused);
  ASSERT_GE(link_.sock, 0) << "kept for the next request";
  std::string head = peer.requests().at(0);
  // rfind with position 0 is a prefix test. dTpw is the Base64 form of u:p, the user name and
  // password that Send writes.
  EXPECT_EQ(head.rfind("POST /mm7 HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: 127.0.0.1:", 0), 0u) << head;
  // The extra lines come last in the head, so the blank line and the body follow directly.
  EXPECT_NE(head.find("\r\nX-One: 1\r\nX-Two: 2\r\n\r\n<x/>"), std::string::npos) << head;
  EXPECT_EQ(head.find("Connection:"), std::string::npos);

  r = Send(peer);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.reused);
  r = Send(peer);  // HTTP/1.0 without Keep-Alive: closed afterwards
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(link_.sock, -1);
  // The replies were consumed as three requests on one connection, which confirms the reused flag
  // from the peer's side.
  EXPECT_EQ(peer.connections(), 1);

  // UseKeepAlive off, and the dialects: a new connection each time.
  CannedHTTPPeer again({{kOk}, {kOk}});
  // The canned reply would allow keeping the connection, so the closed link comes from the setting
  // alone.
  EXPECT_TRUE(Send(again, "UseKeepAlive=No\r\n").ok());
  EXPECT_EQ(link_.sock, -1);
  EXPECT_TRUE(Send(again, "", RouteHTTPUser::OlderMM7).ok());
  EXPECT_EQ(link_.sock, -1);
  EXPECT_NE(again.requests().at(1).find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(again.connections(), 2);
}

TEST_F(RouteHTTPTest, ConnectionClosedByPeerIsReplaced) {
  // The second field makes the peer close after that reply.
  CannedHTTPPeer peer({{kOk, true}, {kOk}});
  ASSERT_TRUE(Send(peer).ok());
  // The peer closed after answering; the reply said nothing of it.
  ASSERT_TRUE(WaitUntil([&] { return link_.sock < 0 || peer.connections() == 1; }));
  // Gives the peer's close time to reach this end, so that the next Send starts with a link that
  // is already dead.
  usleep(100000);
  auto r = Send(peer);
  EXPECT_TRUE(r.ok()) << r.errorText;
  // The request must succeed on a fresh connection, and the caller sees no error from the dead
  // one.
  EXPECT_FALSE(r.reused);
  EXPECT_EQ(peer.connections(), 2);
}

TEST_F(RouteHTTPTest, DigestChallengeIsAnsweredOnce) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"mm7\", nonce=\"n1\", qop=\"auth\", "
      "opaque=\"o1\"\r\nContent-Length: 0\r\n\r\n";
  // The first Send uses up two replies, the challenge and the answer to the resend. The third is
  // for the next Send.
  CannedHTTPPeer peer({{challenge}, {kOk}, {kOk}});
  auto r = Send(peer);
  ASSERT_TRUE(r.ok()) << r.errorText;
  EXPECT_EQ(r.requestsSent, 2u);
  auto got = peer.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find("Authorization: Digest username=\"u\", realm=\"mm7\", nonce=\"n1\", uri=\"/mm7\""),
            std::string::npos)
      << got[1];
  // A digest server may refuse a count it has already seen for the same nonce, so the count starts
  // at 1 for n1 and must go up with each request.
  EXPECT_NE(got[1].find("nc=\"00000001\""), std::string::npos);
  EXPECT_EQ(got[1].rfind("POST /mm7 ", 0), 0u);
  EXPECT_EQ(peer.connections(), 2) << "the resend goes on a new connection";
  EXPECT_TRUE(Exists(RouteFile("r", "DIGEST.INI")));
  // The next request is digest at once, with the next count.
  ASSERT_TRUE(Send(peer).ok());
  // Index 2 is the first request of the second Send. Had it gone out without digest data, the
  // count would be missing here.
  EXPECT_NE(peer.requests().at(2).find("nc=\"00000002\""), std::string::npos);

  // Refused again after the resend: the challenge is dropped, a connection failure.
  mmsc::CloseRouteHTTPLink(link_);
  // The old link still leads to the first peer, so it is closed above. This peer challenges both
  // requests, and the sender must stop at two instead of answering challenges without end.
  CannedHTTPPeer refusing({{challenge}, {challenge}});
  r = Send(refusing);
  EXPECT_EQ(r.count, RouteHTTPCount::Connection);
  EXPECT_EQ(r.errorText, "MM7 - got authorization failure");
  EXPECT_EQ(refusing.requests().size(), 2u);
  EXPECT_FALSE(Exists(RouteFile("r", "DIGEST.INI")));
}

TEST_F(RouteHTTPTest, FailuresAndTheirCounts) {
  // Error is compared as the whole text, and requests is how many the peer must have seen, which
  // shows whether a resend took place.
  struct Case {
    const char* name;
    std::vector<CannedReply> replies;
    std::string extra;
    RouteHTTPUser user;
    RouteHTTPCount count;
    std::string error;
    size_t requests;
  };
  // A resend needs a readable Digest challenge, so the unclosed realm quote and the Basic scheme
  // both stop at one request. In the 500 case the expected text ends at the \x01, so the om after
  // it is gone too. The last case promises 99 bytes and sends 5, which leaves the reader waiting
  // until the time-out.
  const Case cases[] = {
      {"401 without challenge", {{"HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n"}}, "", RouteHTTPUser::MM7,
       RouteHTTPCount::Connection, "MM7 - got authorization failure", 1},
      {"401 with a broken challenge",
       {{"HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"a\r\nContent-Length: 0\r\n\r\n"}}, "", RouteHTTPUser::MM7,
       RouteHTTPCount::Connection, "MM7 - got authorization failure", 1},
      {"407 Basic", {{"HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Basic realm=x\r\nContent-Length: 0\r\n\r\n"}}, "",
       RouteHTTPUser::MM7, RouteHTTPCount::Connection, "MM7 - got authorization failure", 1},
      {"dialect takes 401 as any status", {{"HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n"}}, "",
       RouteHTTPUser::OlderMM7, RouteHTTPCount::Temporary, "MM7 - got unknown response - HTTP Status: HTTP/1.1 401 No",
       1},
      // EAIF judges its 4xx replies itself; its other statuses are unknown.
      {"EAIF hands 4xx back", {{"HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n"}}, "", RouteHTTPUser::EAIF,
       RouteHTTPCount::Success, "", 1},
      {"EAIF 3xx is unknown", {{"HTTP/1.1 302 Moved\r\nContent-Length: 0\r\n\r\n"}}, "", RouteHTTPUser::EAIF,
       RouteHTTPCount::Temporary, "EAIF - got unknown response HTTP/1.1 302 Moved", 1},
      {"unknown status, control characters dropped", {{"HTTP/1.1 500 Bo\x01om\r\nContent-Length: 0\r\n\r\n"}}, "",
       RouteHTTPUser::MM7, RouteHTTPCount::Temporary, "MM7 - got unknown response - HTTP status - HTTP/1.1 500 Bo", 1},
      {"no status at all", {{"garbage\r\n\r\n", true}}, "", RouteHTTPUser::MM1, RouteHTTPCount::Temporary,
       "MM1 - got unknown response - HTTP Status: garbage", 1},
      {"HTTP/1.0 without a length runs to the close", {{"HTTP/1.0 200 OK\r\n\r\nall of it", true}}, "",
       RouteHTTPUser::MM7, RouteHTTPCount::Success, "", 1},
      // The shared reader ends a chunked body it cannot follow with what came.
      {"chunk sizes that are no numbers", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", true}},
       "", RouteHTTPUser::MM7, RouteHTTPCount::Success, "", 1},
      {"a reply that never comes", {{""}}, "HttpTimeout=1\r\n", RouteHTTPUser::MM7, RouteHTTPCount::Temporary,
       "MM7 - timeout waiting for response", 1},
      {"a reply that never ends", {{"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nshort"}}, "HttpTimeout=1\r\n",
       RouteHTTPUser::EAIF, RouteHTTPCount::Temporary, "EAIF - timeout waiting for response from server", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedHTTPPeer peer(c.replies);
    auto r = Send(peer, c.extra, c.user);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.errorText, c.error);
    EXPECT_EQ(peer.requests().size(), c.requests);
    // A time-out leaves the connection in an unknown state: never kept.
    if (c.error.find("timeout") != std::string::npos) {
      EXPECT_EQ(link_.sock, -1);
    }
    // Some replies leave the connection open. Without this the next case would start with a link
    // to the previous peer.
    mmsc::CloseRouteHTTPLink(link_);
  }
}

TEST_F(RouteHTTPTest, ADrippingReplyEndsInTime) {
  // A peer that answers one byte at a time, never finishing its body.
  int port = ReserveLoopbackPort();
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    // Serves a single connection and blocks until the request below connects.
    int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char buf[4096];
    (void)!read(s, buf, sizeof buf);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    (void)!write(s, head.data(), head.size());
    // At most 100 bytes at 200 ms each, about 20 seconds, against 100000 promised. The gaps are
    // shorter than the HttpTimeout of 1 second, so a limit on each read alone would not fire; it
    // takes a limit on the whole reply.
    for (int i = 0; i < 100 && !stop; ++i) {
      (void)!write(s, "x", 1);
      usleep(200000);
    }
    close(s);
  });
  Route("r", "Protocol=MM7\r\nServer=127.0.0.1:" + std::to_string(port) + "/mm7\r\nHttpTimeout=1\r\n");
  snap_ = mmsc::ReadVASPRouteSettings("r");
  mmsc::RouteHTTPRequest req;
  req.route = "r";
  req.settings = &snap_.settings;
  auto start = std::chrono::steady_clock::now();
  auto r = mmsc::SendRouteHTTPRequest(mmsc::RouteHTTPVariantOf(RouteHTTPUser::MM7), link_, req);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // Time is taken before this, so the join does not count. The flag ends the dripper at its next
  // turn rather than after its 20 seconds. No ASSERT may stand between the thread's start and the
  // join: returning with a joinable thread ends the program.
  stop = true;
  dripper.join();
  close(listener);
  EXPECT_EQ(r.count, RouteHTTPCount::Temporary);
  EXPECT_EQ(r.errorText, "MM7 - timeout waiting for response");
  EXPECT_LT(seconds, 10) << "twice HttpTimeout bounds the whole reply";
}

TEST_F(RouteHTTPTest, NoPeerIsAConnectionFailure) {
  // Nothing listens on the reserved port, so the connect itself fails. That counts as Connection,
  // while a time-out after connecting counts as Temporary.
  int port = ReserveLoopbackPort();
  Route("r", "Protocol=EAIF\r\nServer=127.0.0.1:" + std::to_string(port) + "\r\n");
  snap_ = mmsc::ReadVASPRouteSettings("r");
  mmsc::RouteHTTPRequest req;
  req.route = "r";
  req.settings = &snap_.settings;
  auto r = mmsc::SendRouteHTTPRequest(mmsc::RouteHTTPVariantOf(RouteHTTPUser::EAIF), link_, req);
  EXPECT_EQ(r.count, RouteHTTPCount::Connection);
  EXPECT_EQ(r.errorText, "EAIF - unable to connect to server 127.0.0.1:" + std::to_string(port));
}

TEST(RouteHTTPRules, StatusClosingAndChallenge) {
  struct Case {
    const char* reply;
    bool success, auth, close, digest, proxy;
  };
  // HTTP/1.0 means close unless the reply says keep-alive, and HTTP/1.1 the reverse. Header values
  // match in any case. The status is judged by its first three digits: 4010 counts as 401. Proxy
  // is set by the 407 challenge alone.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", true, false, false, false, false},
      {"HTTP/1.1   204\r\nConnection: CLOSE\r\n\r\n", true, false, true, false, false},
      {"http/1.0 200 OK\r\n\r\n", true, false, true, false, false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", true, false, false, false, false},
      {"HTTP/1.1 401 X\r\nWWW-Authenticate: digest realm=a\r\n\r\n", false, true, false, true, false},
      {"HTTP/1.1 407 X\r\nProxy-Authenticate: Digest realm=a\r\n\r\n", false, true, false, true, true},
      {"HTTP/1.1 4010 X\r\n\r\n", false, true, false, false, false},
      {"HTTP/1.1\r\n\r\n", false, false, false, false, false},
      {"", false, false, false, false, false},
      // Headers of an unfinished head are not read.
      {"HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=a", false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    mmsc::RouteHTTPReplyRules r = mmsc::JudgeRouteHTTPReply(c.reply);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.authFailure, c.auth);
    EXPECT_EQ(r.close, c.close);
    EXPECT_EQ(r.digest, c.digest);
    EXPECT_EQ(r.proxy, c.proxy);
  }
  // The kept status line is cut at 500 characters, here from 600, which bounds the error texts
  // built from it.
  EXPECT_EQ(mmsc::JudgeRouteHTTPReply(std::string(600, 'H')).statusLine.size(), 500u);
  // The credentials are replaced, while the header name and the other lines stay as they were.
  EXPECT_EQ(mmsc::MaskRouteHTTPHead("POST / HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: h\r\n"),
            "POST / HTTP/1.1\r\nAuthorization: ****\r\nHost: h\r\n");
}

}  // namespace
