// What the outbound route tests share: a data folder of their own with
// MMSC.INI, KORVEL.INI and route files under VASPOUT/, read at once.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

class RouteTest : public TempHomeTest {
 protected:
  RouteTest() : TempHomeTest("routes") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    ClockSetTickOverride(nullptr, nullptr);
    TempHomeTest::TearDown();
  }
  std::string RouteFile(const std::string& route, const char* name = "VASP.INI") {
    return home_ + "VASPOUT/" + route + "/" + name;
  }
  // Writes the route's VASP.INI as "[VASP]" and the lines given.
  void Route(const std::string& route, const std::string& lines) {
    PublishText(RouteFile(route), "[VASP]\r\n" + lines);
    ini::Forget(RouteFile(route));
  }
};
