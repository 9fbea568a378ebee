// The web server of tests/web/web_fixture.h with the administration
// handler installed, a WEBADMIN folder in the program folder and requests
// that log in as the administrator.
#pragma once
#include <string>

#include "core/page_template.h"
#include "core/util/base64.h"
#include "gateway/admin/admin_login.h"
#include "gateway/admin/admin_request.h"
#include "platform/quillet/ini_password.h"
#include "tests/web/web_fixture.h"

class AdminServerTest : public WebServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WebServerTest::SetUp());
    gw::InstallAdminHandlers();
    core::ClearAdminSessionsForTests();
    core::ClearPageTemplateCache();
    std::filesystem::create_directories(program_ + "WEBADMIN");
    ConfigureAdmin("");
  }
  void TearDown() override {
    core::ClearPageTemplateCache();
    WebServerTest::TearDown();
  }

  // The administrator admin / pw (stored scrambled) plus more lines.
  void ConfigureAdmin(const std::string& lines, const std::string& sections = "") {
    Configure(
        "AdminUser=admin\r\nAdminPassword=" + core::ScrambleINIPassword(core::kINIPasswordKey, "pw") + "\r\n" + lines,
        sections);
  }

  static std::string Basic(const std::string& user, const std::string& password) {
    return "Authorization: Basic " + core::Base64EncodeString((user + ":" + password).c_str()) + "\r\n";
  }

  HttpReply Admin(const std::string& target, const std::string& extraHeaders = "",
                  const std::string& user = "admin", const std::string& password = "pw",
                  const char* from = "127.0.0.1") {
    return Fetch("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Basic(user, password) + extraHeaders + "\r\n",
                 from);
  }

  // Replies are not framed by Content-Length everywhere: read to the
  // close, which every admin reply ends with (a large page takes long on a
  // loaded machine: the bound is only there to end a hung test).
  std::string RawAdmin(const std::string& request, const char* from = "127.0.0.1") {
    Client c(port_, from);
    EXPECT_TRUE(c.Ok());
    c.Send(request);
    EXPECT_TRUE(c.ClosedByServer(300000)) << request.substr(0, request.find('\r'));
    return c.Pending();
  }
};
