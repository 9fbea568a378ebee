// What the test fixtures share: a fresh temporary data folder per test (set
// as VANTREL_HOME, removed with its contents afterwards), whole files read
// and written, a wall clock a test sets itself, and waiting for a
// condition.
//
// Header only: a folder without .cpp files is not made into a test program.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A shell command's standard output; status (when given) is its exit
// status, -1 when it did not exit.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = pclose(f);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Writes the file under a temporary name in its folder, then renames it
// into place, as the gateway's own writers publish files that others pick
// up.
inline void PublishText(const std::string& path, const std::string& text) {
  std::filesystem::path target(path);
  std::filesystem::path temp = target.parent_path() / (".~" + target.filename().string());
  WriteText(temp.string(), text);
  std::filesystem::rename(temp, target);
}

// Every file of folder (ending in '/') whose name begins with prefix,
// one after the other in folder order; empty when there is no folder.
inline std::string ReadFilesBeginning(const std::string& folder, const std::string& prefix) {
  std::string all;
  if (!Exists(folder)) return all;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind(prefix, 0) == 0) all += ReadText(e.path().string());
  return all;
}

// Regular files below folder (any depth) whose names do not begin with
// '.' (files still being written), as sorted paths relative to folder.
inline std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!Exists(folder)) return out;
  // Error codes throughout: the program may remove files while we walk.
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (it->is_regular_file(fileEc) && it->path().filename().string()[0] != '.')
      out.push_back(std::filesystem::relative(it->path(), folder, fileEc).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Text and waiting

// How often what occurs in text (overlapping occurrences count).
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls done every stepMs until it holds or ms have passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000, int stepMs = 10) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return done();
}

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

// The broken-down form of a date and time, for timegm or mktime (which
// finds out whether summer time applies).
inline struct tm TmOf(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return tm;
}

// Sets the wall clock to a UTC time and puts TestNow in force.
inline void SetNow(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm tm = TmOf(year, month, day, hour, minute, second);
  g_testNowMs = static_cast<int64_t>(timegm(&tm)) * 1000;
  ClockSetWallOverride(TestNow);
}

inline void AdvanceSeconds(int64_t seconds) { g_testNowMs += seconds * 1000; }
