// Password comparison and the internal account's password made once per
// installation.
#include "core/passwords.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

using namespace gw;

namespace {

// Covers a difference in case, a prefix in both directions and an empty text on either side or
// both.
TEST(PasswordCompare, ExactOnly) {
  struct Case {
    const char* given;
    const char* expected;
    bool equal;
  } cases[] = {
      {"Secret1", "Secret1", true},
      {"secret1", "Secret1", false},
      {"Secret", "Secret1", false},
      {"Secret12", "Secret1", false},
      {"", "", true},
      {"", "x", false},
      {"x", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PasswordEquals(c.given, c.expected), c.equal) << c.given;
  // Bytes after a NUL count too.
  EXPECT_FALSE(PasswordEquals(std::string("ab\0c", 4), std::string("ab\0d", 4)));
}

class InternalPasswordTest : public TempHomeTest {
 protected:
  InternalPasswordTest() : TempHomeTest("pw") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
  }
  // Reads the file anew at each call, so a test sees what was last stored.
  std::string Ini() { return ReadText(home_ + "KORVEL.INI"); }
};

TEST_F(InternalPasswordTest, MadeOnceAndKept) {
  std::string first = GetInternalPassword();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  // The new password must be on disk, since later calls and other programs take it from there.
  EXPECT_NE(Ini().find("LocalSystemPassword=" + first), std::string::npos);
  EXPECT_EQ(GetInternalPassword(), first);
  // Another installation gets another password.
  std::filesystem::remove(home_ + "KORVEL.INI");
  // A new value after the file is removed also shows that no copy is kept inside the process.
  std::string second = GetInternalPassword();
  EXPECT_NE(second, first);
  // A configured value is used as it is.
  std::ofstream(home_ + "KORVEL.INI") << "[KORVEL]\r\nLocalSystemPassword=Chosen-By-Admin\r\n";
  // The temporary stream above is closed at the end of its statement, so the text is on disk
  // before this call reads it.
  EXPECT_EQ(GetInternalPassword(), "Chosen-By-Admin");
}

TEST_F(InternalPasswordTest, ProgramsStartingTogetherAgree) {
  // Four processes ask at once; all must end up with the one stored value.
  int fds[4][2];
  pid_t pids[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(pipe(fds[i]), 0);
    pids[i] = fork();
    if (pids[i] == 0) {
      std::string p = GetInternalPassword();
      (void)!write(fds[i][1], p.data(), p.size());
      // Leaves without destructors or exit handlers, so the child cannot run the rest of the test
      // or remove the shared home folder.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies silently gives an end of file here
    // instead of a read that waits forever. Closing before the next fork also keeps later children
    // from holding it open.
    close(fds[i][1]);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    // Zeroed and read one byte short, so the text is terminated. A child that wrote nothing adds
    // an empty string, which fails the checks below.
    char buf[64] = {0};
    (void)!read(fds[i][0], buf, sizeof buf - 1);
    close(fds[i][0]);
    waitpid(pids[i], nullptr, 0);
    seen.insert(buf);
  }
  ASSERT_EQ(seen.size(), 1u);
  // Agreement among the children is not enough: the shared value must also be the one that was
  // stored.
  EXPECT_EQ(*seen.begin(), GetInternalPassword());
}

}  // namespace
