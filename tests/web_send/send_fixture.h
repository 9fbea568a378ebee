// The send API over real loopback connections: the web server of the
// request-frame tests on a fresh data folder, a fixed clock (2024-03-10
// 09:30 UTC), and helpers that send GET, form and multipart requests and
// read the queue files they leave.
#pragma once
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/message_id.h"
#include "core/message_logs.h"
#include "core/stat_counters.h"
#include "core/util/base64.h"
#include "core/util/text_escape.h"
#include "gateway/main/gwmain.h"
#include "gateway/settings/settings.h"
#include "tests/common/temp_home.h"
#include "tests/web/web_fixture.h"

class SendApiTest : public WebServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WebServerTest::SetUp());
    UseUtcAsLocalTime();
    SetNow(2024, 3, 10, 9, 30);
    core::ResetIdCountersForTests();
    core::InitStatCounters();
    StartServer();
  }
  void TearDown() override {
    StopServer();
    core::CloseStatCounters();
    core::CloseSMSWebLog();
    core::CloseUserSMSLog();
    gw::RunState.ExtraHttpArgList[0] = gw::RunState.ExtraHttpArgList[1] = '\0';
    ClockSetWallOverride(nullptr);
    WebServerTest::TearDown();
  }

  void SetExtraHttpArgList(const char* names) {
    gw::BuildExtraHttpArgList(names, gw::RunState.ExtraHttpArgList, sizeof gw::RunState.ExtraHttpArgList);
  }

  HttpReply Get(const std::string& query, const std::string& headers = "", const char* from = "127.0.0.1") {
    return Fetch("GET /?" + query + " HTTP/1.0\r\n" + headers + "\r\n", from);
  }
  HttpReply PostForm(const std::string& body, const std::string& headers = "") {
    return Fetch("POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" + headers +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  static std::string BasicAuth(const std::string& user, const std::string& password) {
    return "Authorization: Basic " + core::Base64EncodeString((user + ":" + password).c_str()) + "\r\n";
  }

  // Queue files (names not beginning with '.') below the data folder's Q
  // and SMS-IN folders, relative to the data folder, sorted.
  std::vector<std::string> QueueFiles() const {
    std::vector<std::string> out;
    for (const std::string top : {"Q/", "SMS-IN/"})
      for (const std::string& f : FilesBelow(home_ + top)) out.push_back(top + f);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Queued(const std::string& relative) const { return ReadText(home_ + relative); }
  // The one queue file's record; fails the test when there is not exactly one.
  std::string OnlyRecord() const {
    auto files = QueueFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : Queued(files[0]);
  }
  std::string WebLog() const { return ReadText(home_ + "LOGS/SMSWEB-20240310.LOG"); }
  static std::string Url(const std::string& text) { return core::UrlEncode(text); }
};
