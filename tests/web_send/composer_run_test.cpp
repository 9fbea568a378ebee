// Running the MMS composer: jaspel from the program folder gets the
// JaspelParameters and the header file; a composer that fails, or runs past
// its time (then killed before it could write), leaves no .MMS. Stand-in
// composers are small shell scripts in a program folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "gateway/web/send_mms.h"
#include "tests/common/gateway_home.h"

namespace {

class ComposerRunTest : public GatewayHomeTest {
 protected:
  ComposerRunTest() : GatewayHomeTest("jaspel") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayHomeTest::SetUp());
    const char* dir = std::getenv("VANTREL_PROGRAM_DIR");
    saved_ = dir ? dir : "";
    programs_ = home_ + "programs/";
    ::setenv("VANTREL_PROGRAM_DIR", programs_.c_str(), 1);
    hdr_ = home_ + "TEMP/0000ABCD.hdr";
    WriteText(hdr_, "Message-type: m-send-req\r\n");
  }
  void TearDown() override {
    if (saved_.empty()) {
      ::unsetenv("VANTREL_PROGRAM_DIR");
    } else {
      ::setenv("VANTREL_PROGRAM_DIR", saved_.c_str(), 1);
    }
    GatewayHomeTest::TearDown();
  }
  void Composer(const std::string& script) {
    WriteText(programs_ + "jaspel", "#!/bin/sh\n" + script);
    ::chmod((programs_ + "jaspel").c_str(), 0755);
  }
  std::string Output() const { return home_ + "TEMP/0000ABCD.MMS"; }

  std::string saved_, programs_, hdr_;
};

TEST_F(ComposerRunTest, ArgumentsAndTheComposersOwnVerdict) {
  // The options split at blanks, then the header file; its .MMS is the result.
  Ini("[KORVEL]\nJaspelParameters= -a  -b\tc \n");
  Composer("echo \"$@\" > \"" + home_ + "args\"\nprintf M > \"${4%.hdr}.MMS\"\n");
  EXPECT_TRUE(gw::RunMessageComposer(hdr_));
  EXPECT_EQ(ReadText(home_ + "args"), "-a -b c " + hdr_ + "\n");
  EXPECT_EQ(ReadText(Output()), "M");

  // A non-zero exit counts as failure even with a file written.
  Ini("");
  Composer("printf M > \"${1%.hdr}.MMS\"\necho 'bad part' >&2\nexit 3\n");
  EXPECT_FALSE(gw::RunMessageComposer(hdr_));
  EXPECT_FALSE(Exists(Output()));
  // Exit 0 without a file is no MMS either.
  Composer("exit 0\n");
  EXPECT_FALSE(gw::RunMessageComposer(hdr_));
}

TEST_F(ComposerRunTest, ComposerPastItsTimeIsKilledBeforeItWrites) {
  Composer("sleep 3\nprintf late > \"${1%.hdr}.MMS\"\n");
  EXPECT_FALSE(gw::RunMessageComposer(hdr_, 1));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_FALSE(Exists(Output()));  // the shell was killed before it wrote
  EXPECT_TRUE(Exists(hdr_));       // the header file is the caller's to remove
}

}  // namespace
