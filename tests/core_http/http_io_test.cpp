// Reading whole requests from real loopback sockets: pipelining, chunked
// and split bodies, the size limit with its 413 answer, incomplete requests
// in the log, and sending files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/process_frame.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"
#include "tests/common/net_util.h"

using namespace gw;

namespace {

class HttpIoTest : public TempHomeTest {
 protected:
  HttpIoTest() : TempHomeTest("http") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    RestartDebugLog(true);
    MaxHTTPRequestSize = kDefaultMaxHTTPRequestSize;
    Connect();
  }
  // A connected pair over loopback.
  void Connect() {
    int port = 0;
    int listener = ListenLoopback(port);
    ASSERT_GE(listener, 0);
    client_ = ConnectLoopback(port);
    ASSERT_GE(client_, 0);
    server_ = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(server_, 0);
  }
  void TearDown() override {
    if (writer_.joinable()) writer_.join();
    if (client_ >= 0) close(client_);
    if (server_ >= 0) close(server_);
    StopDebugLog();
    MaxHTTPRequestSize = kDefaultMaxHTTPRequestSize;
    TempHomeTest::TearDown();
  }

  void Send(const std::string& s) { ASSERT_EQ(send(client_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  // Sends the pieces from another thread with a pause between them, so the
  // reader sees them in separate reads.
  void SendInPieces(std::vector<std::string> pieces) {
    writer_ = std::thread([this, pieces] {
      for (const auto& p : pieces) {
        send(client_, p.data(), p.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
  }
  std::string ClientReadAll() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(client_, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  std::string DebugLog() { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }

  int client_ = -1, server_ = -1;
  std::thread writer_;
};

TEST_F(HttpIoTest, PipelinedRequestsInOneWriteAreBothServed) {
  std::string one = "GET /one HTTP/1.1\r\nHost: a\r\n\r\n";
  std::string two = "GET /two HTTP/1.1\r\nHost: a\r\n\r\n";
  Send(one + two);
  HTTPRequestBuffer req;
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  EXPECT_EQ(std::string(req.data, req.length), one);
  EXPECT_EQ(req.carryLength, two.size());
  close(client_);  // the second must come from the carry-over alone
  client_ = -1;
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  EXPECT_EQ(std::string(req.data, req.length), two);
  EXPECT_EQ(req.carryData, nullptr);
  EXPECT_EQ(ProcessRead(server_, nullptr, req), 0);  // then the peer's close
  std::string log = DebugLog();
  EXPECT_NE(log.find("bytes written to HTTP proxy socket pipeline"), std::string::npos);
  EXPECT_NE(log.find("bytes read from HTTP proxy socket pipeline"), std::string::npos);
}

// One connection's requests reuse the blocks of the ones before: long
// ones, chunked ones, pipelined ones and bytes read ahead. Each request
// reads as sent, and nothing of an earlier request shows past its end.
TEST_F(HttpIoTest, ReusedBlocksShowNothingOfEarlierRequests) {
  const std::string longGet = "GET /" + std::string(1500, 'L') + " HTTP/1.1\r\n\r\n";
  const std::string chunkedHead = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string shortGet = "GET /s HTTP/1.1\r\n\r\n";
  const std::string bigPost = "POST /b HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'B');
  struct Step {
    std::string readAhead;  // given to AppendReadAhead before the read
    std::string sent;       // sent on the socket
    std::string want;       // the request ProcessRead gives
  } steps[] = {
      {"", longGet, longGet},
      {"", shortGet + shortGet, shortGet},  // the second one is carried over
      {"", "", shortGet},
      {"GET /ah", "ead HTTP/1.1\r\n\r\n", "GET /ahead HTTP/1.1\r\n\r\n"},
      {"", chunkedHead + "5\r\nHello\r\n0\r\n\r\n", chunkedHead + "Hello"},
      {"\r\n" + longGet, "", longGet},
      {"", bigPost, bigPost},
      {shortGet, "", shortGet},
      {"GET /x", " HTTP/1.1\r\n\r\n" + shortGet, "GET /x HTTP/1.1\r\n\r\n"},
      {"", "", shortGet},
  };
  HTTPRequestBuffer req;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    if (!step.readAhead.empty()) {
      ASSERT_TRUE(req.AppendReadAhead(step.readAhead.data(), step.readAhead.size()));
    }
    if (!step.sent.empty()) {
      ASSERT_NO_FATAL_FAILURE(Send(step.sent));
    }
    ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
    ASSERT_EQ(std::string(req.data, req.length), step.want);
    // Past the NUL only bytes this request's own reads left there (the
    // rest of a pipelined read, a chunked or trimmed request's old text).
    size_t end = std::max(req.dataCapacity, req.length + 1);
    EXPECT_EQ(req.data[req.length], '\0');
    std::string tail(req.data + req.length + 1, req.data + end);
    tail.erase(tail.find_last_not_of('\0') + 1);
    EXPECT_EQ(tail.find('\0'), std::string::npos);
    EXPECT_NE((step.readAhead + step.sent).find(tail), std::string::npos) << tail.substr(0, 40);
    req.FreeData();
  }
  EXPECT_EQ(req.carryData, nullptr);
}

TEST_F(HttpIoTest, ChunkedBodyArrivingInPiecesIsReadWhole) {
  std::string head = "POST /send HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  SendInPieces({head, "5\r\nHel", "lo\r\n6\r\n World\r\n", "0\r", "\n\r\n"});
  HTTPRequestBuffer req;
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  EXPECT_EQ(std::string(req.data, req.length), head + "Hello World");
  EXPECT_EQ(req.data[req.length], '\0');
}

TEST_F(HttpIoTest, BodySplitOverSeveralReadsIsComplete) {
  std::string head = "POST /send HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  SendInPieces({head, "01234", "56789GET /next HTTP/1.1\r\n\r\n"});
  HTTPRequestBuffer req;
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  EXPECT_EQ(std::string(req.data, req.length), head + "0123456789");
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  EXPECT_EQ(std::string(req.data, req.length), "GET /next HTTP/1.1\r\n\r\n");
}

// A large body sent in tiny pieces (many small reads): read whole, with the
// chunk framing removed, and the next request kept for the next call.
TEST_F(HttpIoTest, LargeBodyInTinyPiecesIsReadWhole) {
  int one = 1;
  setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string data;
  for (size_t i = 0; i < 1u << 20; ++i) data += static_cast<char>('a' + i % 23);
  std::string chunkedHead = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunked = chunkedHead;
  for (size_t at = 0; at < data.size(); at += 64) chunked += "40\r\n" + data.substr(at, 64) + "\r\n";
  chunked += "0\r\n\r\n";
  std::string plainHead = "POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n";
  std::string all = chunked + plainHead + data;
  writer_ = std::thread([this, all] {
    for (size_t at = 0; at < all.size(); at += 7) send(client_, all.data() + at, std::min<size_t>(7, all.size() - at), MSG_NOSIGNAL);
  });
  HTTPRequestBuffer req;
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  ASSERT_EQ(req.length, chunkedHead.size() + data.size());
  EXPECT_TRUE(std::string(req.data, req.length) == chunkedHead + data);
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  ASSERT_EQ(req.length, plainHead.size() + data.size());
  EXPECT_TRUE(std::string(req.data, req.length) == plainHead + data);
}

// A chunked body sent one byte at a time, so reads end inside the size
// digits, the extension, between CR and LF, inside the data, before its
// closing CR LF, in the last chunk and in a trailer line.
TEST_F(HttpIoTest, ChunkedBodySplitAtEveryPointIsReadWhole) {
  std::string head = "POST /send HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body = "1A;name=\"v\"\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\nxyz\r\n0\r\nX-Trailer: 1\r\n\r\n";
  std::string next = "GET /next HTTP/1.1\r\n\r\n";
  int one = 1;
  setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<std::string> pieces{head};
  for (char c : body + next) pieces.emplace_back(1, c);
  writer_ = std::thread([this, pieces] {
    for (const auto& p : pieces) {
      send(client_, p.data(), p.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  HTTPRequestBuffer req;
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  EXPECT_EQ(std::string(req.data, req.length), head + "abcdefghijklmnopqrstuvwxyzxyz");
  ASSERT_EQ(ProcessRead(server_, nullptr, req), 1);
  EXPECT_EQ(std::string(req.data, req.length), next);
}

TEST_F(HttpIoTest, RequestOverTheLimitGets413AndTheConnectionCloses) {
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"announced", "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n0123456789"},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + [] {
         std::string body;
         for (int i = 0; i < 8; ++i) body += "3E8\r\n" + std::string(1000, 'x') + "\r\n";
         return body;
       }()},
      {"endless header", "GET / HTTP/1.1\r\nX-Pad: " + std::string(6000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (client_ < 0) Connect();  // a fresh connection per case
    MaxHTTPRequestSize = 4096;
    Send(c.request);
    shutdown(client_, SHUT_WR);
    HTTPRequestBuffer req;
    EXPECT_EQ(ProcessRead(server_, nullptr, req), 0);
    EXPECT_EQ(req.data, nullptr);
    CloseSocketGracefully(server_);  // what the connection thread does on 0
    server_ = -1;
    std::string reply = ClientReadAll();  // ends because the server closed
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << reply;
    close(client_);
    client_ = -1;
  }
}

TEST_F(HttpIoTest, IncompleteRequestIsLoggedByItsLengthOnly) {
  std::string partial = "GET /?User=a&Password=Secret123 HTTP/1.1\r\nHost: x\r\n";
  Send(partial);
  close(client_);
  client_ = -1;
  HTTPRequestBuffer req;
  EXPECT_EQ(ProcessRead(server_, nullptr, req), 0);
  std::string log = DebugLog();
  EXPECT_NE(log.find("Received " + std::to_string(partial.size()) + " bytes - incomplete HTTP request"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Secret123"), std::string::npos);
}

TEST_F(HttpIoTest, SendAFileSendsTheHeaderAndTheWholeFile) {
  for (size_t size : {size_t(0), size_t(40000)}) {
    SCOPED_TRACE(size);
    std::string content;
    for (size_t i = 0; i < size; ++i) content += static_cast<char>('a' + i % 26);
    std::string path = home_ + "file.bin";
    WriteText(path, content);
    osf::File f;
    ASSERT_EQ(osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
    f.SeekEnd();  // SendAFile starts from the beginning whatever the position
    std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    ASSERT_EQ(SendAFile(server_, nullptr, f, header.c_str()), 1);
    std::string want = header + content;
    std::string got;
    char buf[8192];
    while (got.size() < want.size()) {
      ssize_t n = recv(client_, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(HttpIoTest, SendAFileStopsAtTheAnnouncedLength) {
  // A log that grew after its size was announced: only the announced bytes go.
  std::string path = home_ + "growing.log";
  WriteText(path, std::string(30000, 'a') + std::string(10000, 'b'));
  osf::File f;
  ASSERT_EQ(osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
  std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 30000\r\n\r\n";
  ASSERT_EQ(SendAFileWhileConnected(server_, nullptr, f, header.c_str(), 30000), 1);
  shutdown(server_, SHUT_WR);
  std::string got;
  char buf[8192];
  for (ssize_t n; (n = recv(client_, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, header + std::string(30000, 'a'));
}

TEST_F(HttpIoTest, GracefulCloseEndsWhenThePeerCloses) {
  Send(std::string(2000, 'j'));  // unread bytes are drained, not left to reset the connection
  std::thread peer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(client_);
    client_ = -1;
  });
  auto start = std::chrono::steady_clock::now();
  CloseSocketGracefully(server_);
  server_ = -1;
  peer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(DebugLog().find("WaitForSocketClose"), std::string::npos);
}

TEST_F(HttpIoTest, ResponseIsReadUpToItsContentLength) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-length: 11\r\n\r\n";
  SendInPieces({head, "hello", " world"});
  char* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(ReadHTTPResponseByLength(server_, &data, &length), 1);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, length), head + "hello world");
  GWfree(data);
}

}  // namespace
