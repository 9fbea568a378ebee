// The administration server with the shipped page templates, whole replies
// read to the close, and forms posted with the session's token.
#pragma once
#include <regex>
#include <string>

#include "tests/admin/admin_fixture.h"

// Gives the page tests a running server's surroundings with the real templates and the helpers to
// talk to it. SetUp copies the templates from the source tree, so a test may delete or change its
// copy. A typical test calls StartServer, fetches a page with Get, takes cookie and token out of
// the whole reply with SessionOf, and sends them back with Post and Browser.
class AdminPagesTest : public AdminServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminServerTest::SetUp());
    const std::string data = std::string(VANTREL_SOURCE_DIR) + "/gateway/data/";
    for (const char* name : {"INDEX.HTM", "LOGFILES.HTM", "EVENTLOG.HTM", "ACTIVITY.HTM", "INBOX.HTM", "MSGQ.HTM"})
      WriteText(program_ + "WEBADMIN/" + name, ReadText(data + "WEBADMIN/" + name));
    WriteText(program_ + "HTML/INBOX.HTM", ReadText(data + "HTML/INBOX.HTM"));
  }

  // Extra headers are whole lines, each with its own "\r\n", because the request's closing empty
  // line follows them directly.
  std::string Get(const std::string& target, const std::string& headers = "") {
    return RawAdmin("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Basic("admin", "pw") + headers + "\r\n");
  }
  // The body is sent as given, so the caller must encode special characters in it; its length in
  // bytes goes into Content-Length.
  std::string Post(const std::string& target, const std::string& body, const std::string& headers = "") {
    return RawAdmin("POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Basic("admin", "pw") + headers +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  static std::string Body(const std::string& reply) {
    size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? "" : reply.substr(p + 4);
  }
  // Keeps the line end of the last header, so a search for a whole line with its "\r\n" finds that
  // header too.
  static std::string Head(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }

  // The session cookie and form token a page gave: "Cookie: ...\r\n" and
  // the token.
  struct Session {
    std::string cookie;
    std::string token;
  };
  // A part that the reply lacks stays empty, for instance the cookie when a live session was kept.
  // Tests that depend on the token check it first.
  static Session SessionOf(const std::string& reply) {
    Session s;
    std::smatch m;
    if (std::regex_search(reply, m, std::regex("Set-Cookie: (AdminSession=[^;\r\n]+)")))
      s.cookie = "Cookie: " + m[1].str() + "\r\n";
    // The pattern expects the name before the value and double quotes around both, as the
    // templates must write them.
    if (std::regex_search(reply, m, std::regex("name=\"AdminToken\" value=\"([^\"]*)\""))) s.token = m[1];
    return s;
  }
  // A browser's request headers.
  static std::string Browser(const Session& s) {
    // The Sec-Fetch-Site line marks the request as coming from a browser on the server's own page,
    // for which the server asks for the form token; a script sends no such line.
    return "User-Agent: Mozilla/5.0\r\nSec-Fetch-Site: same-origin\r\n" + s.cookie;
  }
};
