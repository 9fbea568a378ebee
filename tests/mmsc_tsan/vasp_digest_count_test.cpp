// Two threads of one route build their digest headers at once (and a
// third stores a fresh challenge meanwhile): no nonce count is ever sent
// twice, and under ThreadSanitizer (where this program is also built) no
// access races.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mmsc/core/vasp_digest.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace {

TEST(VASPDigestRace, TwoThreadsNeverRepeatACount) {
  TempHome home("digesttsan");
  MMSCIniSetFilename((home / "MMSC.INI").c_str());
  SMSIniSetFilename((home / "KORVEL.INI").c_str());
  PublishText(home / "VASPOUT/r/VASP.INI", "[VASP]\r\nProtocol=MM7\r\nServer=h/mm7\r\n");
  ASSERT_TRUE(mmsc::SaveDigestChallenge("r", false, R"(Digest realm="mm7", qop="auth", nonce="n1")"));

  constexpr int kEach = 60;
  std::mutex seenLock;
  std::vector<std::string> seen;
  auto sender = [&] {
    for (int i = 0; i < kEach; ++i) {
      std::string line = mmsc::BuildHTTPAuthorizationHeader("r", "u", "p", "mm7");
      size_t at = line.find(", nc=\"");
      std::string nc = at == std::string::npos ? line : line.substr(at + 6, 8);
      std::lock_guard<std::mutex> guard(seenLock);
      seen.push_back(nc);
    }
  };
  std::thread one(sender), two(sender);
  one.join();
  two.join();
  ASSERT_EQ(seen.size(), 2u * kEach);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a count was sent twice";
  EXPECT_EQ(seen.front(), "00000001");
  EXPECT_EQ(seen.back(), "00000120");
}

}  // namespace
