// What the test fixtures share: a fresh temporary data folder per test (set
// as VANTREL_HOME, removed with its contents afterwards), whole files read
// and written, and a wall clock a test sets itself.
//
// Header only: a folder without .cpp files is not made into a test program.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/sysclock.h"

// ---- Whole files

// Writes text as the file's whole content, making missing parent folders.
inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The file's whole content; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// ---- Temporary data folder

// Makes "<temp folder>/vantrel-<tag>-XXXXXX/" and sets VANTREL_HOME to it.
// Returns the folder ending in '/', or "" when it cannot be made.
inline std::string MakeTempHome(const char* tag) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / ("vantrel-" + std::string(tag) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return "";
  std::string home = tmpl + "/";
  setenv("VANTREL_HOME", home.c_str(), 1);
  return home;
}

inline void RemoveTempHome(const std::string& home) {
  if (home.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// A temporary data folder held for a scope (tests that are no fixture).
class TempHome {
 public:
  explicit TempHome(const char* tag = "test") : dir_(MakeTempHome(tag)) {
    if (dir_.empty()) ADD_FAILURE() << "no temporary folder could be made";
  }
  ~TempHome() { RemoveTempHome(dir_); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string operator/(const std::string& name) const { return dir_ + name; }

 private:
  std::string dir_;
};

// Base of the fixtures: home_ is the test's own data folder. A derived
// SetUp calls TempHomeTest::SetUp() first (under ASSERT_NO_FATAL_FAILURE),
// a derived TearDown calls TempHomeTest::TearDown() last.
class TempHomeTest : public ::testing::Test {
 protected:
  explicit TempHomeTest(const char* tag) : tag_(tag) {}
  void SetUp() override {
    home_ = MakeTempHome(tag_);
    ASSERT_FALSE(home_.empty()) << "no temporary folder could be made";
  }
  void TearDown() override { RemoveTempHome(home_); }

  std::string home_;

 private:
  const char* tag_;
};

// ---- Wall clock

// UTC as local time, so that wall-clock values give known local dates.
inline void UseUtcAsLocalTime() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// The time TestNow reports once ClockSetWallOverride(TestNow) is in force.
inline std::atomic<int64_t> g_testNowMs{0};
inline int64_t TestNow() { return g_testNowMs.load(); }

// Sets the wall clock to a UTC time and puts TestNow in force.
inline void SetNow(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  g_testNowMs = static_cast<int64_t>(timegm(&tm)) * 1000;
  ClockSetWallOverride(TestNow);
}

inline void AdvanceSeconds(int64_t seconds) { g_testNowMs += seconds * 1000; }
