// The MMS service centre's socket helpers against Python peers on
// 127.0.0.1: HTTP requests (pipelined, chunked with a trailer, too large),
// SMTP replies, and the POP3 line and block readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/process_frame.h"
#include "mmsc/core/mmsc_net.h"
#include "platform/base/sysclock.h"
#include "tests/common/net_util.h"

namespace {

// A Python client that connects to port and runs code with the socket s.
std::vector<std::string> Client(int port, const std::string& code) {
  // The given code is appended after a line break and so must start at column 0. It runs once the
  // connection stands, which may be before the test has accepted it.
  return {"/usr/bin/python3", "-c",
          "import socket,sys,time\ns=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "))\n" + code};
}

// Waits at most 30 s, so a client that never connects gives -1 and a failed test instead of an
// accept that blocks for good.
int AcceptOne(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 30000) <= 0) return -1;
  return accept(listener, nullptr, nullptr);
}

// Gives each test a loopback listener and, after Connect, the accepted end of one connection in
// sock_, which the readers under test are given.
class MMSCNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ListenLoopback(port_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    // sock_ is still -1 when a test failed before its client was accepted.
    if (sock_ >= 0) close(sock_);
    close(listener_);
  }
  void Connect(Background& peer, const std::string& code) {
    ASSERT_TRUE(peer.Start(Client(port_, code)));
    sock_ = AcceptOne(listener_);
    ASSERT_GE(sock_, 0);
  }
  int listener_ = -1, port_ = 0, sock_ = -1;
};

TEST_F(MMSCNetTest, PipelinedRequestsAreBothRead) {
  Background peer;
  Connect(peer,
          "s.sendall(b'GET /a HTTP/1.1\\r\\nHost: x\\r\\n\\r\\nPOST /b HTTP/1.1\\r\\nContent-Length: 3\\r\\n\\r\\nxyz')\n"
          "time.sleep(5)\n");
  // The same buffer must serve both calls: the requests are sent together, so bytes of the second
  // may arrive while the first is being read and must not be lost.
  core::HTTPRequestBuffer request;
  ASSERT_EQ(mmsc::ProcessRead(sock_, nullptr, request), 1);
  EXPECT_EQ(std::string(request.data, request.length), "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(mmsc::ProcessRead(sock_, nullptr, request), 1);
  EXPECT_EQ(std::string(request.data, request.length), "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz");
}

TEST_F(MMSCNetTest, ChunkedBodyWithTrailerCompletesAtOnce) {
  Background peer;
  Connect(peer,
          "s.sendall(b'POST / HTTP/1.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n5\\r\\nhello\\r\\n0\\r\\n"
          "X-Check: 1\\r\\n\\r\\n')\ntime.sleep(60)\n");
  core::HTTPRequestBuffer request;
  // The client keeps the connection open for 60 s, so the end has to be found from the last chunk
  // and the blank line after its trailer, not from a close.
  ASSERT_EQ(mmsc::ProcessRead(sock_, nullptr, request), 1);  // long before the 180 s idle limit
  std::string text(request.data, request.length);
  // "hello" directly after the header block shows that the chunk's size line has been taken out of
  // the body.
  EXPECT_NE(text.find("\r\n\r\nhello"), std::string::npos) << text;
}

TEST_F(MMSCNetTest, OversizeRequestIsRefused) {
  mmsc::MMSCSettings settings{};
  EXPECT_EQ(mmsc::RequestLimitOf(settings), 32u * 1024 * 1024 + 65536);
  // This is 20 GiB. Held in 32 bits it would become 0, and the limit would shrink to the 65536
  // bytes added on top.
  settings.MMSMessageSizeLimit = int64_t{5} << 32;
  EXPECT_EQ(mmsc::RequestLimitOf(settings), (size_t{5} << 32) + 65536);
  settings.MMSMessageSizeLimit = 0;
  // ProcessRead is given no limit, so it is put in force beforehand: 33554432 + 65536 = 33619968
  // bytes, below the 40000000 the client announces.
  mmsc::ApplyRequestLimit(settings);
  Background peer;
  Connect(peer,
          "s.sendall(b'POST / HTTP/1.1\\r\\nContent-Length: 40000000\\r\\n\\r\\nabc')\n"
          "print(s.recv(100).decode(errors='replace'))\nsys.stdout.flush()\ntime.sleep(5)\n");
  core::HTTPRequestBuffer request;
  // Only three body bytes are sent, so the refusal has to rest on the announced length.
  EXPECT_EQ(mmsc::ProcessRead(sock_, nullptr, request), 0);
  EXPECT_NE(peer.WaitFor("413", 10000).find("HTTP/1.1 413"), std::string::npos);
}

// A Python SMTP-like server that says lines and waits.
std::string ServerSaying(const std::string& lines) {
  // Port 0 lets the system choose a free port, which the server prints for the test to connect to.
  // The sleep keeps the connection open, so a reply has to end by its own form.
  return "import socket,time\nl=socket.socket()\nl.bind(('127.0.0.1',0))\nl.listen(1)\n"
         "print('PORT',l.getsockname()[1],flush=True)\nc,_=l.accept()\nc.sendall(" + lines + ")\ntime.sleep(30)\n";
}

TEST(MMSCSmtpReply, FinalLineDecides) {
  // The hyphen in "250-a" says that more lines follow; the space in "250 b" marks the last one.
  const std::pair<const char*, bool> cases[] = {{"b'250-a\\r\\n250 b\\r\\n'", true}, {"b'550 no\\r\\n'", false}};
  for (auto [lines, accepted] : cases) {
    SCOPED_TRACE(lines);
    Background server;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", "-c", ServerSaying(lines)}));
    std::string out = server.WaitFor("\n", 10000);
    ASSERT_EQ(out.rfind("PORT ", 0), 0u) << out;
    int sock = ConnectLoopback(std::stoi(out.substr(5)));
    ASSERT_GE(sock, 0);
    // The last argument is a point on the monotonic clock, not a duration.
    core::SMTPReply reply = mmsc::ReadSMTPReply(sock, nullptr, 15, MonotonicMs() + 20000);
    EXPECT_EQ(reply.ok(), accepted) << reply.text;
    close(sock);
  }
}

TEST_F(MMSCNetTest, POP3LineAndBlock) {
  Background peer;
  Connect(peer,
          "s.sendall(b'USER a\\x00b\\r\\n')\ntime.sleep(0.3)\n"
          "s.sendall(b'Subject: x\\r\\n\\r\\n..dot\\r\\nlast')\ntime.sleep(0.3)\ns.sendall(b'\\r\\n.\\r\\n')\n"
          "time.sleep(5)\n");
  std::string line;
  EXPECT_TRUE(mmsc::WaitForResponsePOP3(sock_, line, 10));
  // The NUL within the line comes back as a space, and the line keeps its CR LF.
  EXPECT_EQ(line, "USER a b\r\n");
  std::string block;
  EXPECT_EQ(mmsc::WaitForResponseMultiLinePOP3(sock_, block, 10), mmsc::POP3BlockState::Complete);
  // The final dot line and the CR LF before it are taken off, but the doubled dot of "..dot" is
  // left for the caller.
  EXPECT_EQ(block, "Subject: x\r\n\r\n..dot\r\nlast");
}

TEST_F(MMSCNetTest, POP3BlockOverTheCapIsTooLarge) {
  Background peer;
  Connect(peer, "s.sendall(b'x'*(21*1024*1024) + b'\\r\\n.\\r\\n')\ntime.sleep(5)\n");
  std::string block;
  EXPECT_EQ(mmsc::WaitForResponseMultiLinePOP3(sock_, block, 20), mmsc::POP3BlockState::TooLarge);
  // Reading stops 16384 bytes past the 20 MiB cap, so the rest of the 21 MiB is not gathered.
  EXPECT_EQ(block.size(), 20u * 1024 * 1024 + 16384);
}

TEST_F(MMSCNetTest, SilentClientEndsAtTheIdleLimit) {
  Background peer;
  Connect(peer, "s.sendall(b'USER half')\ntime.sleep(10)\n");
  std::string line;
  EXPECT_FALSE(mmsc::WaitForResponsePOP3(sock_, line, 1));
  // What came before the 1 s limit stays in line although the call failed, so the result has to be
  // checked before the text is used.
  EXPECT_EQ(line, "USER half");
}

TEST(MMSCPOP3Reader, TerminatorAcrossPiecesAndErrorReplies) {
  mmsc::POP3BlockReader reader(0);
  EXPECT_EQ(reader.Feed("a\r\n", 3), mmsc::POP3BlockState::Reading);
  EXPECT_EQ(reader.Feed(".", 1), mmsc::POP3BlockState::Reading);
  // The terminator arrives in three pieces, so the reader has to carry its state from one Feed to
  // the next.
  EXPECT_EQ(reader.Feed("\r\n", 2), mmsc::POP3BlockState::Complete);
  EXPECT_EQ(reader.text, "a");
  mmsc::POP3BlockReader lf(0);
  // A dot line at the very start, ended by a bare LF, is also a complete block, with empty text.
  EXPECT_EQ(lf.Feed(".\n", 2), mmsc::POP3BlockState::Complete);
  EXPECT_EQ(lf.text, "");
  mmsc::POP3BlockReader err(0);
  EXPECT_EQ(err.Feed("-ERR no\r\n", 9), mmsc::POP3BlockState::ErrorReply);
  EXPECT_EQ(mmsc::CommandLogText("PASS secret", false), "PASS ********");
  // With true the whole text is masked, since it has no command word to go by. The mask has eight
  // characters even for the six of "secret" above, so it does not give the length away.
  EXPECT_EQ(mmsc::CommandLogText("dXNlcg==", true), "********");
  EXPECT_EQ(mmsc::CommandLogText("USER a", false), "USER a");
}

}  // namespace
