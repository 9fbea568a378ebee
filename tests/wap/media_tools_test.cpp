// The gateway's media converter places and time limit from [KORVEL].
#include "gateway/wap/media_tools.h"

#include <gtest/gtest.h>

#include "../core_wap/wap_helpers.h"

using namespace gw;

class MediaToolsTest : public WapHomeTest {};

// The ini gives the limit in seconds and the result is in milliseconds, so 7 becomes 7000. An
// empty folder falls back to /usr/bin/, and a limit that is missing, zero or negative falls back
// to 300000, which is five minutes.
TEST_F(MediaToolsTest, FoldersAndLimitFromKorvel) {
  struct {
    const char* ini;
    const char* folder;
    int limitMs;
  } cases[] = {
      {"", "/usr/bin/", 300000},
      {"ImageMagickFolder=/opt/im6\nMediaConverterTimeLimit=7\n", "/opt/im6", 7000},
      {"ImageMagickFolder=\nMediaConverterTimeLimit=0\n", "/usr/bin/", 300000},
      {"MediaConverterTimeLimit=-5\n", "/usr/bin/", 300000},
  };
  for (const auto& c : cases) {
    WriteIni(c.ini);
    MediaTools tools = GatewayMediaTools();
    EXPECT_EQ(tools.imageMagickFolder, c.folder) << c.ini;
    EXPECT_EQ(tools.timeLimitMs, c.limitMs) << c.ini;
    EXPECT_EQ(tools.ringToneFolder, "") << "mirtak from the program folder";
  }
}
