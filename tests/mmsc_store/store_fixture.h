// What the store and delivery tests share: a data folder of their own with
// MMSC.INI and KORVEL.INI, the settings read from them, the PDU fixtures of
// tests/peers/mms_encoder.py, and tshark's view of PDUs and pushes.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mmsc/core/mmsc_settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace storetest {

inline std::string Source(const std::string& path) { return std::string(VANTREL_SOURCE_DIR) + "/" + path; }

inline bool HaveTshark() {
  return std::system("command -v tshark >/dev/null && command -v text2pcap >/dev/null") == 0;
}

inline const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class StoreTest : public TempHomeTest {
 protected:
  StoreTest() : TempHomeTest("store") {}
  static void SetUpTestSuite() {
    if (!fixtures_.empty()) return;
    fixtures_ = MakeTempHome("storefx");
    std::atexit([] { RemoveTempHome(fixtures_); });
    ASSERT_EQ(std::system(("python3 " + Source("tests/peers/mms_encoder.py") + " fixtures " + fixtures_ +
                           " >/dev/null").c_str()),
              0);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
    UseIniFilesIn(home_);
    Ini("[MMSC]\r\nHostName=mmsc.example\r\n");
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }
  // Writes MMSC.INI and publishes the settings read from it.
  void Ini(const std::string& text) {
    WriteText(home_ + "MMSC.INI", text);
    ini::Forget(home_ + "MMSC.INI");
    mmsc::LoadMMSCSettings();
  }
  static std::string Fixture(const std::string& name) { return ReadText(fixtures_ + name); }
  // tshark -V of PDUs (each in a push of its own) or of whole pushes in hex.
  static std::string TsharkPDUs(const std::vector<std::string>& files) {
    std::string command = "python3 " + Source("tests/peers/mms_encoder.py") + " tshark";
    for (const std::string& f : files) command += " " + f;
    return RunCommand(command);
  }
  static std::string TsharkPushes(const std::vector<std::string>& hex) {
    std::string command = "python3 " + Source("tests/peers/mms_encoder.py") + " tshark-push";
    for (const std::string& h : hex) command += " " + h;
    return RunCommand(command);
  }

  static inline std::string fixtures_;
};

}  // namespace storetest
