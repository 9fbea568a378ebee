// A fresh data folder per test (VANTREL_HOME, KORVEL.INI and MMSC.INI in
// it), the settings these modules read at their defaults, fresh id and
// bucket counters, UTC as local time and a wall clock the test can set.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/message_id.h"
#include "core/queue_paths.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

class FilesTest : public GatewayHomeTest {
 protected:
  FilesTest() : GatewayHomeTest("files") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayHomeTest::SetUp());
    EditSettings()->AllowAlphaRecip = 0;
    EditSettings()->MessageIDPrefix[0] = '\0';
    core::ResetIdCountersForTests();
    core::ResetBucketCountersForTests();
  }
};
