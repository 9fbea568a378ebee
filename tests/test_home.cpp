// Linked into every GoogleTest program: the program runs on a temporary
// data folder of its own (VANTREL_HOME), made at start and removed at the
// end, so that a test without a fixture of its own never writes into the
// built-in default folder or a folder the caller's shell names. Fixtures
// still set a fresh folder per test on top of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class ProgramHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) FAIL() << "cannot make a temporary data folder";
    home_ = tmpl;
    setenv("VANTREL_HOME", (home_ + "/").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

 private:
  std::string home_;
};

[[maybe_unused]] ::testing::Environment* const kProgramHome =
    ::testing::AddGlobalTestEnvironment(new ProgramHome);

}  // namespace
