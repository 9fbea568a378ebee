// What the inbound mail tests share: a data folder with MMSC.INI and the
// real composer, mails queued into MMSCIN, and the files they leave.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/message_id.h"
#include "mmsc/adapt/content_adapt.h"
#include "mmsc/mail/mail_route_in.h"
#include "platform/dravon/dravon.h"
#include "tests/mmsc_store/store_fixture.h"

namespace mailintest {

using namespace storetest;

inline constexpr const char* kIni =
    "[MMSC]\r\nHostName=mmsc.test\r\nDomainName=mmsc.test\r\nNokia3510Compatible=No\r\n";

class MailInTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Ini(kIni);
    mmsc::SetMessageComposerForTests(std::string(VANTREL_BIN_DIR) + "/jaspel", 60);
    mmsc::ResetMailInWaitsForTests();
  }
  void TearDown() override {
    mmsc::SetMessageComposerForTests("", 0);
    StoreTest::TearDown();
  }
  // Queues a mail into MMSCIN under a fresh name; returns its path.
  std::string Queue(const std::string& text) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", core::GetSecureRandomID());
    std::string path = home_ + "MMSCIN/" + name + ".RFC";
    WriteText(path, text);
    return path;
  }
  std::vector<std::string> Below(const std::string& folder) { return FilesBelow(home_ + folder); }
  // The stored messages (.MMS below MMSCDATA).
  std::vector<std::string> Stored() {
    std::vector<std::string> out;
    for (const std::string& f : Below("MMSCDATA/"))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".MMS") out.push_back(home_ + "MMSCDATA/" + f);
    return out;
  }
  void AddMMSCUser(const char* number) {
    MMSCUserRecord user{};
    std::strcpy(user.phoneNumber, number);
    ASSERT_TRUE(MMSCAddUser(&user));
  }
};

}  // namespace mailintest
