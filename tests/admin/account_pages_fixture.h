// The administration server with the shipped account templates, a logged-in
// session (cookie and form token taken from a page, as a browser does) and
// form POSTs; /PROVISION requests with their plain-text replies.
#pragma once
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "gateway/admin/sms_accounts.h"
#include "tests/admin/admin_fixture.h"

class AccountPagesTest : public AdminServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminServerTest::SetUp());
    for (const char* name : {"SMSUSERS", "NEWSMSUSER", "DELSMSUSER", "USERS", "NEWUSER", "DELUSER"}) {
      std::string from = std::string(VANTREL_SOURCE_DIR) + "/gateway/data/WEBADMIN/" + name + ".HTM";
      if (std::filesystem::exists(from))
        std::filesystem::copy_file(from, program_ + "WEBADMIN/" + name + ".HTM",
                                   std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Opens a session the way a browser does: the list page gives the cookie
  // and the form's token.
  void LogIn(const std::string& page = "/ADMIN/SMSUSERS") {
    std::string reply = RawAdmin("GET " + page + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Basic(user_, password_) + "\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("AdminSession=([0-9A-F]+)"))) << reply.substr(0, 300);
    cookie_ = m[1];
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("name=\"AdminToken\" value=\"([0-9A-F]+)\""))) << reply;
    token_ = m[1];
  }

  // A form POST; the token goes first unless withToken is false. The whole
  // reply (status line, headers, body).
  std::string Post(const std::string& path, const std::string& form, bool withToken = true) {
    std::string body = withToken ? "AdminToken=" + token_ + "&" + form : form;
    return RawAdmin("POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Basic(user_, password_) +
                    "Cookie: AdminSession=" + cookie_ +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  static std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
  // The text of the page's error section, empty when it has none.
  static std::string PageError(const std::string& reply) {
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("id=\"error\"><p>([^<]*)</p>"))) return "";
    return m[1];
  }

  // The reply body of /PROVISION ("OK\r\n..." or "ERROR\r\n...") or, when
  // the status is not 200, the header block.
  std::string Provision(const std::string& query, const std::string& extraHeaders = "") {
    std::string reply =
        RawAdmin("GET /PROVISION?" + query + " HTTP/1.0\r\n" + Basic(user_, password_) + extraHeaders + "\r\n");
    if (reply.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", 0) != 0)
      return reply.substr(0, reply.find("\r\n\r\n"));
    return reply.substr(reply.find("\r\n\r\n") + 4);
  }

  SMSAccountRecord Account(const char* name, bool& found) {
    gw::SMSUserStore store;
    SMSAccountRecord rec{};
    found = store.Open(false) && store.Find(name, rec);
    return rec;
  }
  bool HasAccount(const char* name) {
    bool found = false;
    Account(name, found);
    return found;
  }
  // Rows key, record (a packed account record) of an account store, in one
  // transaction (one commit instead of thousands): row(i) gives row i's
  // key and record for i in [from, to).
  template <typename Row>
  void InsertAccountRows(const std::string& dbFile, const char* insert, int from, int to, Row row) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home_ + "PRIVATE/" + dbFile).c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert, -1, &st, nullptr);
    for (int i = from; i < to; ++i) {
      auto [key, rec] = row(i);
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, 2, &rec, sizeof rec, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Accounts <prefix>0000 ...
  void AddManyAccounts(const char* prefix, int from, int to) {
    {
      gw::SMSUserStore store;
      ASSERT_TRUE(store.Open(true));
    }
    InsertAccountRows("SMSUSERS.DB", "INSERT INTO SMSUsers (NameKey, UserName, Record) VALUES (?1, ?1, ?2)", from, to,
                      [&](int i) {
                        char name[32];
                        snprintf(name, sizeof name, "%s%04d", prefix, i);
                        return std::pair<std::string, SMSAccountRecord>(name, AccountRecord(name, "p"));
                      });
    SMSBumpUserStoreGeneration();
  }
  std::string Korvel() { return ReadText(home_ + "KORVEL.INI"); }

  std::string user_ = "admin";
  std::string password_ = "pw";
  std::string cookie_;
  std::string token_;
};
