// A web server on a loopback port for the request-frame tests: a fresh data
// folder and program folder per test, ProcessWebConnection on a thread per
// accepted socket, and plain socket clients that may connect from another
// loopback address (127.0.0.2 plays a remote client).
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/reload_lists.h"
#include "core/wait_knobs.h"
#include "gateway/settings/settings.h"
#include "gateway/web/web_auth.h"
#include "gateway/web/web_connection.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "tests/common/gateway_home.h"
#include "tests/common/net_util.h"

// Runs a web server inside the test process and talks to it through plain sockets. An acceptor
// thread gives each accepted socket its own thread in ProcessWebConnection, while Client sends
// literal request text and parses the bytes that come back into an HttpReply. Configure rewrites
// the ini file and reloads the process-wide settings, so a test may call it again while the server
// runs. StopServer joins the connection threads, so a Client still open at TearDown makes it wait
// for as long as the server keeps that connection.
struct HttpReply {
  std::string statusLine;
  std::string headers;  // the header lines after the status line
  std::string body;
  bool complete = false;
  // The colon is part of the comparison, so a name never matches a longer one that begins with it.
  // Case is ignored, the first match wins, and a missing header looks the same as an empty one.
  std::string Header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (strncasecmp(line.c_str(), (name + ":").c_str(), name.size() + 1) == 0) {
        size_t v = name.size() + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
    }
    return "";
  }
};

// The message ids of a submit reply, in order.
inline std::vector<std::string> MessageIds(const std::string& body) {
  std::vector<std::string> ids;
  std::regex re("MessageID=([^,]+), Recipient=");
  for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it) ids.push_back((*it)[1]);
  return ids;
}

// A client connection; closes on destruction.
class Client {
 public:
  Client(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    // Binding with port 0 fixes only the source address, which is what the server sees as the
    // client; the kernel picks the port.
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Send(const std::string& text) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A failed ASSERT leaves only Send; the calling test goes on.
    ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
  }
  // One reply (header block and Content-Length body), within timeoutMs (generous: a
  // loaded machine runs the outside converters slowly).
  HttpReply Read(int timeoutMs = 60000) {
    HttpReply r;
    // One deadline covers header and body together. Bytes beyond this reply stay in buf_ for the
    // next Read, which is how pipelined replies are told apart.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t headerEnd;
    while ((headerEnd = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(end)) return r;
    }
    // Keeping the last line's CRLF means eol is found even without headers: for "HTTP/1.0 200
    // OK\r\n\r\n" headerEnd is 15, head has 17 characters and headers becomes empty.
    std::string head = buf_.substr(0, headerEnd + 2);
    buf_.erase(0, headerEnd + 4);
    size_t eol = head.find("\r\n");
    r.statusLine = head.substr(0, eol);
    r.headers = head.substr(eol + 2);
    std::string cl = r.Header("Content-Length");
    if (cl.empty()) cl = r.Header("Content-length");
    size_t want = cl.empty() ? 0 : std::stoul(cl);
    while (buf_.size() < want) {
      if (!Fill(end)) return r;
    }
    r.body = buf_.substr(0, want);
    buf_.erase(0, want);
    r.complete = true;
    return r;
  }
  HttpReply Get(const std::string& request, int timeoutMs = 60000) {
    Send(request);
    return Read(timeoutMs);
  }
  // True when the server closes the connection (EOF) within timeoutMs: a
  // wait on the close, bounded far above what any machine needs.
  bool ClosedByServer(int timeoutMs = 120000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Fill(end)) {
    }
    return eof_;
  }
  const std::string& Pending() const { return buf_; }

 private:
  // Waits for one chunk. False with eof_ set means a close or a receive error; false without it
  // means the time ran out or poll failed.
  bool Fill(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char tmp[4096];
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

class WebServerTest : public TempHomeTest {
 protected:
  WebServerTest() : TempHomeTest("web") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    program_ = home_ + "prog/";
    std::filesystem::create_directories(program_ + "HTML");
    setenv("VANTREL_PROGRAM_DIR", program_.c_str(), 1);
    UseIniFilesIn(home_);
    core::WaitKnobsForTests().debugLogRotatePauseMs = 0;
    core::ResetDebugLog();
    core::WaitKnobsForTests().failedLoginDelayUnitMs = 100;
    gw::ClearFailedLoginsForTests();
    WriteText(program_ + "HTML/default.htm", "<html>menu</html>");
    Configure("");
  }
  void TearDown() override {
    // The server stops first, because connection threads may still use the lists and the log that
    // are released below.
    StopServer();
    SetSarvekTLSReadyForTests(false);
    core::FreeReloadableLists();
    core::ResetDebugLog();
    TempHomeTest::TearDown();
  }

  // KORVEL.INI [KORVEL] lines (Debug on) plus other sections, then loaded.
  void Configure(const std::string& korvelLines, const std::string& otherSections = "") {
    // The whole file is replaced, so options from an earlier call are gone. korvelLines must end
    // in CRLF, or the first header in otherSections would join its last line.
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nDebug=Yes\r\n" + korvelLines + otherSections);
    LoadSettingsAsMain();
    core::LoadAllowedList();
    core::LoadBlockedList();
  }

  void StartServer() {
    listener_ = ListenLoopback(port_, 64);
    ASSERT_GE(listener_, 0);
    acceptor_ = std::thread([this] {
      for (;;) {
        int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) return;
        std::lock_guard<std::mutex> g(lock_);
        connections_.emplace_back([s] { gw::ProcessWebConnection(s, nullptr); });
      }
    });
  }
  void StopServer() {
    if (listener_ < 0) return;
    // The shutdown makes the blocked accept4 fail, which ends the acceptor. Only after its join is
    // the descriptor closed and the thread list final.
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    listener_ = -1;
    std::lock_guard<std::mutex> g(lock_);
    for (auto& t : connections_) t.join();
    connections_.clear();
  }

  HttpReply Fetch(const std::string& request, const char* from = "127.0.0.1") {
    Client c(port_, from);
    EXPECT_TRUE(c.Ok());
    return c.Get(request);
  }

  std::string DebugLog() const { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }

  // Adds an account to the SMS user store.
  void AddUser(const char* name, const char* password, uint8_t webOptions = 0, char admin = 0,
               const char* restrictIP = "", uint8_t webDisabled = 0) {
    // Calling this again with a known name is how tests change an existing account.
    SMSAccountRecord rec = AccountRecord(name, password);
    snprintf(rec.restrictIP, sizeof rec.restrictIP, "%s", restrictIP);
    rec.webOptions = webOptions;
    rec.adminFlag = admin;
    rec.webLoginDisabled = webDisabled;
    AddAccount(rec);
  }

  std::string program_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> connections_;
};
