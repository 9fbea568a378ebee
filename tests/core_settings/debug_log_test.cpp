// SMSDEBUG.LOG: line form, console copy, rotation and hex dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "gateway/settings/settings.h"
#include "home_fixture.h"


namespace {

// Milliseconds since the epoch of a local date and time.
int64_t LocalMs(int year, int month, int day, int hour, int minute, int second, int ms) {
  struct tm tm = TmOf(year, month, day, hour, minute, second);
  return int64_t{mktime(&tm)} * 1000 + ms;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

const std::regex kLine(R"(^(\d\d):(\d\d):(\d\d):(\d\d\d) \[(\d+)\] ([^:]*):  (.*)$)");

}  // namespace

class DebugLogTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    SetDebugLog(true);
  }
};

TEST_F(DebugLogTest, LineFormAndConsoleCopy) {
  g_testNowMs = LocalMs(2024, 5, 6, 14, 3, 7, 42);
  ClockSetWallOverride(TestNow);
  testing::internal::CaptureStderr();
  core::WriteDebugLog("ThreadProcessModem", "Connected: 3 of 4");
  core::WriteDebugLogF("main", "Routing DB Count = %u", 17u);
  std::string console = testing::internal::GetCapturedStderr();

  EXPECT_EQ(ReadText(LogPath()),
            "14:03:07:042 [0] ThreadProcessModem:  Connected: 3 of 4\r\n"
            "14:03:07:042 [0] main:  Routing DB Count = 17\r\n");
  EXPECT_EQ(console, "ThreadProcessModem: Connected: 3 of 4\nmain: Routing DB Count = 17\n");
}

TEST_F(DebugLogTest, RegisteredThreadShowsItsNumber) {
  int number = 0;
  std::thread t([&] {
    number = core::AssignThreadNumber("DebugLogTest");
    core::WriteDebugLog("Worker", "hello");
    core::ReleaseThreadNumber();
  });
  t.join();
  core::WriteDebugLog("Main", "after");
  ASSERT_GE(number, 1);
  std::vector<std::string> lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
  EXPECT_EQ(m[5], std::to_string(number));
  EXPECT_EQ(m[6], "Worker");
  EXPECT_EQ(m[7], "hello");
  ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
  EXPECT_EQ(m[5], "0");
}

TEST_F(DebugLogTest, LongAndEmptyTextsAndLinesOfManyThreadsNeverMix) {
  std::string longText(5000, 'x');
  core::WriteDebugLogF("Long", "%s", longText.c_str());
  core::WriteDebugLog("Empty", "");
  core::WriteDebugLog("Null", nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) core::WriteDebugLogF("Writer", "thread %d line %d %s", t, i, "payload");
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 3u + 8 * 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine));
  EXPECT_EQ(m[7], longText);
  ASSERT_TRUE(std::regex_match(lines[1], m, kLine));
  EXPECT_EQ(m[7], "");
  const std::regex writer(R"(^\d\d:\d\d:\d\d:\d\d\d \[0\] Writer:  thread \d line \d+ payload$)");
  for (size_t i = 3; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], writer)) << lines[i];
}

TEST_F(DebugLogTest, LineAddedBesideTheOpenLogIsNeverOverwritten) {
  // The crash handler appends through a descriptor of its own while other
  // threads may still write their lines.
  core::WriteDebugLog("Before", "one");
  {
    std::ofstream beside(LogPath(), std::ios::binary | std::ios::app);
    beside << "12:00:00:000 [3] UnhandledExceptionFilter:  Exception occurred in thread #3\r\n";
  }
  core::WriteDebugLog("After", "two");
  std::vector<std::string> lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "12:00:00:000 [3] UnhandledExceptionFilter:  Exception occurred in thread #3");
  EXPECT_NE(lines[2].find("After:  two"), std::string::npos) << lines[2];
}

TEST_F(DebugLogTest, DebugOffWritesNothingAnywhere) {
  SetDebugLog(false);
  WriteText(LogPath(), "old\r\n");
  testing::internal::CaptureStderr();
  core::WriteDebugLog("Tag", "text");
  core::WriteDebugLogF("Tag", "%d", 5);
  core::DebugLogHexDump("Tag", "abc", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadText(LogPath()), "old\r\n");
  EXPECT_FALSE(Exists(BakPath()));

  // Switched on by a reload, the very next call logs.
  WriteText(korvel_, "[KORVEL]\nDebug=Yes\n");
  LoadSettingsAsMain();
  core::WriteDebugLog("Tag", "now on");
  EXPECT_NE(ReadText(LogPath()).find("Tag:  now on\r\n"), std::string::npos);
}

TEST_F(DebugLogTest, FirstLineOfARunRotatesToBak) {
  WriteText(LogPath(), "previous run\r\n");
  WriteText(BakPath(), "older run\r\n");
  core::WriteDebugLog("main", "Before InitStatCounters");
  EXPECT_EQ(ReadText(BakPath()), "previous run\r\n");
  std::vector<std::string> lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("main:  Before InitStatCounters"), std::string::npos);

  // Later lines of the same run and day append.
  core::WriteDebugLog("main", "After InitStatCounters");
  EXPECT_EQ(SplitLines(ReadText(LogPath())).size(), 2u);
  EXPECT_EQ(ReadText(BakPath()), "previous run\r\n");
}

TEST_F(DebugLogTest, NewDayRotates) {
  g_testNowMs = LocalMs(2024, 5, 6, 23, 59, 59, 900);
  ClockSetWallOverride(TestNow);
  core::WriteDebugLog("Tag", "day one");
  g_testNowMs = LocalMs(2024, 5, 7, 0, 0, 0, 100);
  core::WriteDebugLog("Tag", "day two");
  EXPECT_EQ(ReadText(BakPath()), "23:59:59:900 [0] Tag:  day one\r\n");
  EXPECT_EQ(ReadText(LogPath()), "00:00:00:100 [0] Tag:  day two\r\n");
}

TEST_F(DebugLogTest, SizeLimitRotatesOnlyWhenSet) {
  const std::string big(1048576, 'b');
  testing::internal::CaptureStderr();  // keeps the 1 MiB console copies out of the output
  // DebugMaxSize=1: the first line after the file passes 1 MiB rotates it.
  WriteText(korvel_, "[KORVEL]\nDebug=Yes\nDebugMaxSize=1\n");
  LoadSettingsAsMain();
  ASSERT_EQ(gw::CurrentSettings()->DebugMaxSize, 1048576);
  core::WriteDebugLog("Tag", "first");
  core::WriteDebugLog("Tag", big.c_str());
  EXPECT_FALSE(Exists(BakPath()));
  core::WriteDebugLog("Tag", "next");
  EXPECT_GT(std::filesystem::file_size(BakPath()), 1048576u);
  std::vector<std::string> lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Tag:  next"), std::string::npos);

  // DebugMaxSize=0: no size limit.
  core::ResetDebugLog();
  std::filesystem::remove(BakPath());
  std::filesystem::remove(LogPath());
  WriteText(korvel_, "[KORVEL]\nDebug=Yes\nDebugMaxSize=0\n");
  LoadSettingsAsMain();
  core::WriteDebugLog("Tag", big.c_str());
  core::WriteDebugLog("Tag", "next");
  core::WriteDebugLog("Tag", "and next");
  EXPECT_FALSE(Exists(BakPath()));
  // The loader's own "UseRouteCache" line, then the three.
  EXPECT_EQ(SplitLines(ReadText(LogPath())).size(), 4u);
  testing::internal::GetCapturedStderr();
}

TEST_F(DebugLogTest, OpenRotatesALogBegunOnAnotherDay) {
  // A log begun today is kept and appended to.
  WriteText(LogPath(), "earlier today\r\n");
  ASSERT_TRUE(core::OpenDebugLog());
  core::WriteDebugLog("Tag", "appended");
  EXPECT_FALSE(Exists(BakPath()));
  std::vector<std::string> lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier today");

  // Seen from a later day, the same file was begun on another day.
  core::ResetDebugLog();
  g_testNowMs = WallClockMs() + 2 * 86400 * 1000LL;
  ClockSetWallOverride(TestNow);
  ASSERT_TRUE(core::OpenDebugLog());
  core::WriteDebugLog("Tag", "new day");
  EXPECT_EQ(SplitLines(ReadText(BakPath())).size(), 2u);
  lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Tag:  new day"), std::string::npos);
}

TEST_F(DebugLogTest, AfterCloseLinesGoToConsoleOnly) {
  core::WriteDebugLog("Tag", "in file");
  core::CloseDebugLog();
  testing::internal::CaptureStderr();
  core::WriteDebugLog("main", "Routing DB Count = 0");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "main: Routing DB Count = 0\n");
  EXPECT_EQ(SplitLines(ReadText(LogPath())).size(), 1u);
  EXPECT_FALSE(Exists(BakPath()));
}

TEST_F(DebugLogTest, UnopenableLogStillReachesConsole) {
  // The debug-log folder cannot exist: a plain file holds its name.
  WriteText(home_ + "LOGS", "not a folder");
  testing::internal::CaptureStderr();
  core::WriteDebugLog("Tag", "one");
  core::WriteDebugLog("Tag", "two");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tag: one\nTag: two\n");
  EXPECT_FALSE(core::OpenDebugLog());
}

TEST_F(DebugLogTest, HexDumpLayout) {
  core::DebugLogHexDump("SMPPRead", "", 0);
  std::vector<std::string> lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] SMPPRead:  Packet Length is 0 bytes"), std::string::npos) << lines[0];

  const unsigned char bytes[17] = {'H', 'e', 'l', 'l', 'o', 0x00, 0x1F, 0x20,
                                   0x7E, 0x7F, 0x80, 0xFF, 'A', 'B', 'C', 'D', 'Z'};
  core::DebugLogHexDump("SMPPRead", bytes, sizeof bytes);
  lines = SplitLines(ReadText(LogPath()));
  ASSERT_EQ(lines.size(), 4u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, kLine));
  EXPECT_EQ(m[7], "Packet Length is 17 bytes");
  ASSERT_TRUE(std::regex_match(lines[2], m, kLine));
  EXPECT_EQ(m[6], "SMPPRead");
  EXPECT_EQ(m[7],
            "48 65 6C 6C 6F 00 1F 20   7E 7F 80 FF 41 42 43 44           "
            "Hello   ~   ABCD");
  EXPECT_EQ(m[7].length(), 76);
  ASSERT_TRUE(std::regex_match(lines[3], m, kLine));
  EXPECT_EQ(m[7],
            "5A                                                          "
            "Z               ");
  EXPECT_EQ(m[7].length(), 76);
}

// mmsc echoes every line to standard error even with debug off; where that
// stream is thrown away the echo (and the work of forming it) is skipped.
TEST_F(DebugLogTest, EchoAlwaysSkippedOnlyWhileStandardErrorIsDiscarded) {
  core::DebugLogOptions options;
  options.echoAlways = true;
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  dup2(null, STDERR_FILENO);
  close(null);
  core::SetDebugLogOptions(options);
  bool wantedWhileDiscarded = core::DebugLogWanted();
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_FALSE(wantedWhileDiscarded);

  core::SetDebugLogOptions(options);
  EXPECT_TRUE(core::DebugLogWanted());
  testing::internal::CaptureStderr();
  core::WriteDebugLog("Tag", "echoed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tag: echoed\n");
  core::SetDebugLogOptions(core::DebugLogOptions{});
}
