// A fresh data folder per test, the debug log on, and the Python peers of
// stub_servers.py (an HTTP server with keep-alive and a forward proxy),
// each on a port the system chose.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/keepalive_pool.h"
#include "core/process_frame.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "tests/common/gateway_home.h"
#include "tests/common/net_util.h"

// Settings, the TLS binding and the request size limit are shared by the whole process, so they
// are set to known values before each test. A derived fixture that overrides SetUp must call this
// one first.
class ClientTest : public TempHomeTest {
 protected:
  ClientTest() : TempHomeTest("client") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    UseIniFilesIn(home_);
    // A bare section header means that no key is set, so a test starts from defaults until it
    // writes its own lines.
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\n");
    ResetSarvekBindingForTests();
    SetSarvekTLSReadyForTests(false);
    // The setting is a character array, so a NUL in its first place makes it an empty string.
    EditSettings()->SMSAccountingURL[0] = '\0';
    EditSettings()->AccountingKeepAlive = 1;
    EditSettings()->UseRouteQueues = 1;
    core::MaxHTTPRequestSize = core::kDefaultMaxHTTPRequestSize;
    RestartDebugLog(true);
    // The closing slash matters, because Reply() appends the file name directly.
    replies_ = home_ + "replies/";
    std::filesystem::create_directories(replies_);
  }
  // The pool is closed and the debug log stopped before the base teardown runs, so neither is
  // still in use when the test's folder is given up.
  void TearDown() override {
    core::CloseAccountingKeepAlivePool();
    StopDebugLog();
    SetSarvekTLSReadyForTests(false);
    EditSettings()->SMSAccountingURL[0] = '\0';
    core::MaxHTTPRequestSize = core::kDefaultMaxHTTPRequestSize;
    ResetSarvekBindingForTests();
    TempHomeTest::TearDown();
  }

  // Splits at LF only, so a CR stays on its line. A final LF adds no empty entry: "a\nb\n" gives
  // two lines, and empty text gives none.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
  }
  // The tab-separated fields of a stub log line.
  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // Without another tab, tab is npos and the count is huge, but substr stops at the end of the
      // line. Empty fields are kept: "a\t\tb" gives "a", "" and "b".
      out.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    return out;
  }

  // Starts a peer and returns its port (0 on failure).
  static int StartPeer(Background& peer, const std::vector<std::string>& args) {
    return peer.StartPythonPeer("tests/core_client/stub_servers.py", args);
  }
  int StartHttpStub() {
    // The port is kept for StubURL(), which is of use only after this call has succeeded.
    stubPort_ = StartPeer(stub_, {"http", StubLogPath(), replies_});
    return stubPort_;
  }
  int StartProxy() {
    proxyPort_ = StartPeer(proxy_, {"proxy", home_ + "proxy.log"});
    return proxyPort_;
  }
  std::string StubLogPath() const { return home_ + "stub.log"; }
  std::vector<std::string> StubLog() const { return Lines(ReadText(StubLogPath())); }
  std::vector<std::string> ProxyLog() const { return Lines(ReadText(home_ + "proxy.log")); }
  std::string DebugLog() const { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }
  std::string StubURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(stubPort_) + path;
  }
  void Reply(const std::string& name, const std::string& text) { WriteText(replies_ + name, text); }

  // One RetrieveURL call with its outputs.
  struct Fetched {
    int rc = 0;
    std::string response;
    std::string body;
    std::string contentType;
    std::string error;
  };
  static Fetched Fetch(const std::string& url, const char* proxy = nullptr, int accept = 0,
                       core::KeepAliveSlot* slot = nullptr, int timeout = 20) {
    Fetched f;
    char* resp = nullptr;
    // The outputs start with marker values, so a test can tell whether RetrieveURL set them.
    // Lengths left at 99 would fail the zero check below when no response comes back.
    char type[100] = "x";
    size_t headerLength = 99, bodyLength = 99;
    f.rc = core::RetrieveURL(url.c_str(), proxy, &resp, type, &headerLength, &bodyLength, 0, accept, slot, timeout,
                             &f.error);
    if (resp) {
      // The buffer holds the headers and, straight after them, the body. Copying by length keeps
      // any NUL bytes in the body.
      f.response.assign(resp, headerLength + bodyLength);
      f.body.assign(resp + headerLength, bodyLength);
      // The response belongs to the caller and is released with GWfree once both copies are made.
      core::GWfree(resp);
    } else {
      EXPECT_EQ(headerLength + bodyLength, 0u);
    }
    f.contentType = type;
    return f;
  }

  std::string replies_;
  Background stub_;
  Background proxy_;
  // Both ports stay 0 until their peer has been started.
  int stubPort_ = 0;
  int proxyPort_ = 0;
};
