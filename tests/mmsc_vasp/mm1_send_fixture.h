// What the MM1 route's send-step tests share: a data folder with the route
// "r1" (Protocol MM1) and the VASP queue, a sender thread's state for it,
// one scan at a time, the test's clocks (a resting route returns at once)
// and the MMSC log of the test's day. Gastrov's binding and the thread's
// modem hold are let go after each test.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/vasp_queue_file.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/vasp/mm1_route_send.h"
#include "mmsc/vasp/route_threads.h"
#include "platform/gastrov/bind.h"
#include "platform/quillet/ini.h"
#include "tests/mmsc_store/store_fixture.h"
#include "tests/mmsc_vasp/fake_route_clock.h"

class MM1RouteSendTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    ini::SetRecheckIntervalMs(0);
    mmsc::CloseMMSCLog();
    SetNow(2024, 1, 31, 7, 10);
    ClockSetTickOverride(FakeTick, FakeSleep);
  }
  void TearDown() override {
    mmsc::CloseMMSCLog();
    ini::SetRecheckIntervalMs(1000);
    mmsc::ReleaseMM1ModemHold("");
    if (state_) mmsc::ReleaseVASPRouteState("r1");
    ResetGastrovBindingForTests();
    ClockSetTickOverride(nullptr, nullptr);
    StoreTest::TearDown();
  }
  // Gastrov bound from the build's program folder.
  void BindGastrov() {
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    ResetGastrovBindingForTests();
    ASSERT_NE(LoadGastrovDLL(), nullptr);
    setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
  }
  void Route(const std::string& text) {
    WriteText(home_ + "VASPOUT/r1/VASP.INI", "[VASP]\r\nProtocol=MM1\r\n" + text);
    ini::Forget(home_ + "VASPOUT/r1/VASP.INI");
  }
  std::string Queue(const std::vector<uint8_t>& pdu, const std::vector<std::pair<std::string, std::string>>& recipients) {
    core::VASPQueueRecord record;
    record.pdu = pdu;
    record.routing = {{"MessageID", "20240131/07/0A1B2C3D@mmsc.example"}, {"SenderAddress", "+4790000001/TYPE=PLMN"}};
    record.recipients = recipients;
    core::VASPQueueWrite w = core::WriteVASPQueueFile(home_ + "VASPQ/", record, "MMS", "INI");
    EXPECT_TRUE(w.ok()) << w.error;
    return w.mmsPath;
  }
  mmsc::RouteThreadState& Thread() {
    if (!state_) state_ = mmsc::AcquireVASPRouteState("r1");
    thread_.route = "r1";
    thread_.settings.route = "r1";
    thread_.routeState = state_;
    EXPECT_TRUE(mmsc::RefreshRouteSender(thread_));
    return thread_;
  }
  void Pass() {
    loop_.maxAttempts = mmsc::VASPQRetryMaxAttempts();
    mmsc::ScanVASPQueueForRoute(Thread(), loop_);
  }
  std::string Log() { return ReadText(home_ + "LOGS/MMSC-20240131.LOG"); }

  mmsc::RouteThreadState thread_;
  mmsc::RouteSenderLoop loop_;
  mmsc::VASPRouteState* state_ = nullptr;
};
