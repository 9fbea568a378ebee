// A fresh data folder per test (VANTREL_HOME), the built program folder as
// VANTREL_PROGRAM_DIR, and the run-time bindings forgotten before and after,
// so every test binds as a freshly started program.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/fennic/bind.h"
#include "platform/gastrov/bind.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "platform/tobrin/bind.h"
#include "platform/zorbel/bind.h"
#include "tests/common/gateway_home.h"

// Every binding forgotten, as when the program starts again.
inline void ForgetAllBindings() {
  ResetSarvekBindingForTests();
  ResetTobrinBindingForTests();
  ResetGastrovBindingForTests();
  ResetPlometBindingForTests();
  ResetFennicBindingForTests();
  ResetZorbelBindingForTests();
}

class LibsTest : public TempHomeTest {
 protected:
  LibsTest() : TempHomeTest("libs") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    UseIniFilesIn(home_);
    ForgetAllBindings();
  }
  void TearDown() override {
    CloseTobrinMessageIdStores();
    ForgetAllBindings();
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    TempHomeTest::TearDown();
  }

  static std::string FakeDir(const char* variant) {
    return std::string(VANTREL_BIN_DIR) + "/../testfakes/" + variant + "/";
  }
  std::string PrivateDir() const { return home_ + "PRIVATE/"; }
};
