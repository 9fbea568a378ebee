// What the service centre's codec tests share: the PDU fixtures of
// tests/peers/mms_encoder.py, the Python peer codec_peer.py, a data and
// program folder of their own, and running a command for its output.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace codectest {

using Bytes = std::string;

inline std::string Source(const std::string& path) { return std::string(VANTREL_SOURCE_DIR) + "/" + path; }

inline std::string Peer(const std::string& args, int* status = nullptr) {
  return RunCommand("python3 " + Source("tests/mmsc_codecs/codec_peer.py") + " " + args, status);
}

inline bool HaveTshark() {
  return std::system("command -v tshark >/dev/null && command -v text2pcap >/dev/null") == 0;
}

inline const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Each test has its own data and program folder (MMSC.INI, MMSCTYPE.INI,
// MMSBLOCK.TXT); the fixtures are written once per program.
class CodecTest : public TempHomeTest {
 protected:
  CodecTest() : TempHomeTest("codecs") {}
  static void SetUpTestSuite() {
    if (!fixtures_.empty()) return;
    fixtures_ = MakeTempHome("codecfx");
    std::atexit([] { RemoveTempHome(fixtures_); });
    ASSERT_EQ(std::system(("python3 " + Source("tests/peers/mms_encoder.py") + " fixtures " + fixtures_ +
                           " >/dev/null").c_str()),
              0);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    ini::SetRecheckIntervalMs(0);
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
    Settings(false, false);
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    Settings(false, false);
    TempHomeTest::TearDown();
  }
  static std::string Fixture(const std::string& name) { return ReadText(fixtures_ + name); }
  // Publishes settings with the given switches on.
  static void Settings(bool mm4QuotedPrintable, bool mm7QuotedPrintable) {
    auto s = std::make_shared<mmsc::MMSCSettings>();
    s->MM4QuotedPrintableOK = mm4QuotedPrintable;
    s->MM7QuotedPrintableOK = mm7QuotedPrintable;
    mmsc::PublishMMSCSettings(s);
  }

  static inline std::string fixtures_;
};

}  // namespace codectest
