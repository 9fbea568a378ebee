// A fresh data folder per test with KORVEL.INI registered, queue files
// written into Q/ as the send API would, taken (opened and loaded) the way
// a sender's scan takes them, and a sender state for one connection.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/queue_file.h"
#include "core/reload_lists.h"
#include "core/retry.h"
#include "core/stat_counters.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/inbound/inbound_setup.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "tests/common/gateway_home.h"

class HttpSenderTest : public TempHomeTest {
 protected:
  HttpSenderTest() : TempHomeTest("http") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    korvel_ = home_ + "KORVEL.INI";
    UseIniFilesIn(home_);
    RestartDebugLog(true);  // the tests read what the senders log
    gw::RunState.SDKLinkEnabled = 0;
    SetSarvekTLSReadyForTests(false);
    EditSettings()->AccountingExtended = 1;
    gw::RunState.ExtraHttpArgList[0] = gw::RunState.ExtraHttpArgList[1] = '\0';
    core::FreeReloadableLists();
    core::CloseSMSOutLog();
    core::InitStatCounters();
    core::WaitKnobsForTests().senderStepMs = 5;
    gw::InstallInboundHooks();  // failure receipts
  }
  void TearDown() override {
    core::CloseSMSOutLog();
    core::CloseStatCounters();
    StopDebugLog();
    core::FreeReloadableLists();
    TempHomeTest::TearDown();
  }

  void WriteIni(const std::string& text) const { WriteText(korvel_, text); }
  std::string QueuePath(const std::string& folder, const std::string& name) const {
    return home_ + "Q/" + (folder.empty() ? "" : folder + "/") + name;
  }
  // A queue file: "[SMS]" and the given lines (LF becomes CR LF).
  std::string Queue(const std::string& folder, const std::string& name, const std::string& lines) const {
    std::string text = "[SMS]\r\n";
    for (char c : lines) {
      if (c == '\n') text += '\r';
      text += c;
    }
    std::string path = QueuePath(folder, name);
    WriteText(path, text);
    return path;
  }
  // Opens and loads a queue file as the scan does; false when it is locked
  // or missing.
  static bool Take(gw::QueuedMessage& m, const std::string& home, const std::string& folder, const std::string& name) {
    m.folder = folder;
    m.fileName = name;
    m.relativeName = folder.empty() ? name : folder + "/" + name;
    m.path = home + "Q/" + m.relativeName;
    if (osf::OpenFile(m.path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, m.file) != 0) return false;
    core::LoadSMSMessage(m.file, m.record);
    return true;
  }
  bool Take(gw::QueuedMessage& m, const std::string& folder, const std::string& name) const {
    return Take(m, home_, folder, name);
  }
  // A sender of the connection with its settings read.
  static std::unique_ptr<gw::SenderState> Sender(const std::string& connection) {
    auto state = std::make_unique<gw::SenderState>();
    state->connectionIndex = 1;
    std::snprintf(state->connectionName, sizeof state->connectionName, "%s", connection.c_str());
    state->kind = &gw::ChooseSenderKind(state->connectionName);
    gw::LoadHttpSet(-1, state->connectionName, state->http);
    state->routeName = state->http.RouteName;
    state->retryMaxAttempts = core::GetRetryMaxAttempts(state->connectionName);
    return state;
  }
  std::string SmsOutLog() const { return ReadLogs(home_, "SMSOUT-"); }
  std::string DebugLog() const { return ReadLogs(home_, "SMSDEBUG"); }
  std::string EventLog() const { return ReadText(home_ + "LOGS/EVENTLOG.TXT"); }
  // The files of a folder of the data tree.
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    if (!Exists(home_ + folder)) return names;
    for (const auto& e : std::filesystem::directory_iterator(home_ + folder))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string korvel_;
};
