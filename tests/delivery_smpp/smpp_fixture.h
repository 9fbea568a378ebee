// A fresh data folder per test with KORVEL.INI naming one SMPP connection to
// an npm "smpp" SMSC peer (tests/plomet/peers/smsc.js) on a port the system
// chose; the SMPP engine and the SQL stores bound once for the program;
// sender threads started on real slots and stopped as at shutdown; helpers
// to queue files and read the logs, the inbound folder and the message-id
// store back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/reload_lists.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/libbind.h"
#include "gateway/delivery/segment_groups.h"
#include "gateway/delivery/sender_start.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/inbound_setup.h"
#include "gateway/routing/routing_db.h"
#include "gateway/settings/settings.h"
#include "platform/plomet/bind.h"
#include "platform/tobrin/bind.h"
#include "tests/common/gateway_home.h"
#include "tests/plomet/smpp_test_util.h"

namespace smpptest {

class SmppGatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(LoadPlometDLL(), nullptr) << "Plomet.DLL must be in VANTREL_PROGRAM_DIR";
    gw::SetUpPlomet();
    LoadTobrinDLL();
    // A silent SMSC is noticed within a test's patience.
    Plomet.SMPPSetResponseTimeout(1500);
  }

  void SetUp() override {
    home_ = MakeTempHome("smppsend");
    ASSERT_FALSE(home_.empty());
    UseIniFilesIn(home_);
    qdir_ = home_ + "Q/";
    std::filesystem::create_directories(qdir_);
    core::ShutdownFlag = 0;
    core::WaitKnobsForTests().senderStepMs = 50;
    // SMPP_TEST_DEBUG=1 shows the debug log on standard error.
    RestartDebugLog(getenv("SMPP_TEST_DEBUG") != nullptr);
    core::CloseSMSOutLog();
    core::CloseSMSInLog();
    core::FreeReloadableLists();
    gw::RoutingDbInit();
    gw::InstallInboundHooks();  // received messages and failure receipts
    gw::ResetInboundRoutingCache();
  }

  void TearDown() override {
    StopThreads();
    core::WaitKnobsForTests().senderStepMs = 1000;
    core::CloseSMSOutLog();
    core::CloseSMSInLog();
    CloseTobrinMessageIdStores();
    gw::CleanupSARLockFiles(1);
    StopDebugLog();
    core::FreeReloadableLists();
    gw::RoutingDbFree();
    RemoveTempHome(home_);
  }

  // Every worker ends as at shutdown; the flag is cleared for the next test.
  void StopThreads() { EXPECT_TRUE(StopWorkerThreads(20000)) << "threads left running"; }

  // KORVEL.INI with Modem1 = the connection to the peer's port and its
  // section; a lost link waits one second before the next connect.
  void Configure(NodePeer& peer, const std::string& section, const std::string& korvel = "") {
    std::string ev = peer.WaitEv("listening");
    ASSERT_FALSE(ev.empty()) << "the SMSC peer did not start";
    port_ = JInt(ev, "port");
    ConfigureConnection("SMPP - 127.0.0.1:" + std::to_string(port_), section, korvel);
  }
  // The same for a connection that is never connected to.
  void ConfigureConnection(const std::string& connection, const std::string& section, const std::string& korvel = "") {
    connection_ = connection;
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\nModem1=" + connection_ + "\nInitRetryDelayMax=1\n" + korvel + "[" +
                                        connection_ + "]\n" + section);
    LoadSettingsAsMain();
    if (getenv("SMPP_TEST_DEBUG")) SetDebugLog(true);
    core::LoadPreferredRouteList();
    core::LoadPreferredSenderList();
  }

  void StartSlot(unsigned slot) {
    std::string lock = gw::ConnectionLockPath(1, slot);
    std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
    std::string text = lock + ",1," + std::to_string(slot);
    char* arg = static_cast<char*>(core::GWmalloc(text.size() + 128));
    strcpy(arg, text.c_str());
    ASSERT_TRUE(gw::StartSenderThread(arg));
  }

  // A queue file in QDir, published the way writers do.
  std::string Queue(const std::string& name, const std::string& phone, const std::string& extra = "",
                    const std::string& data = "hello", const std::string& sender = "1234") const {
    std::string path = qdir_ + name;
    PublishText(path, "[SMS]\r\nPhoneNumber=" + phone + "\r\nSender=" + sender + "\r\nData=" + data + "\r\n" + extra);
    return path;
  }

  std::string SmsOutLog() const { return ReadLogs(home_, "SMSOUT-"); }
  std::string SmsInLog() const { return ReadLogs(home_, "SMSIN-"); }

  // Files of the inbound folder (with bucket folders), by extension.
  std::vector<std::string> InboundFiles(const std::string& extension) const {
    std::vector<std::string> out;
    std::string dir = home_ + "SMS-IN";
    if (!Exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && name[0] != '.' && e.path().extension() == "." + extension)
        out.push_back(e.path().string());
    }
    return out;
  }

  // The own message id stored for an SMSC message id, empty when none;
  // account receives the stored account.
  std::string LocalIdFor(const std::string& smscId, std::string* account = nullptr) const {
    char local[256] = "", user[256] = "", recipient[256] = "", sender[256] = "";
    time_t stored = 0;
    if (!Tobrin.sqlSMSCMessageIdGet2) return "";
    if (!Tobrin.sqlSMSCMessageIdGet2(connection_.c_str(), smscId.c_str(), local, user, recipient, sender, &stored))
      return "";
    if (account) *account = user;
    return local;
  }

  bool QueueEmpty() const { return osf::ListFolderNoCase(qdir_, "*.REQ").empty(); }

  std::string home_, qdir_, connection_;
  int port_ = 0;
};

}  // namespace smpptest
