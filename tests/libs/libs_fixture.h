// A fresh data folder per test (VANTREL_HOME), the built program folder as
// VANTREL_PROGRAM_DIR, and the run-time bindings forgotten before and after,
// so every test binds as a freshly started program.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/libbind.h"
#include "platform/quillet/quillet.h"

class LibsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-libs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
    gw::ResetRunTimeBindingsForTests();
  }
  void TearDown() override {
    gw::CloseTobrinMessageIdStores();
    gw::ResetRunTimeBindingsForTests();
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  static std::string FakeDir(const char* variant) {
    return std::string(VANTREL_BIN_DIR) + "/../testfakes/" + variant + "/";
  }
  static void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string PrivateDir() const { return home_ + "PRIVATE/"; }

  std::string home_;
};
