// What the web-view tests share: a data folder of their own (StoreTest), a
// real JPEG made by ImageMagick, the messages tests/peers/view_message.py
// builds around it, DeliverMMSMessage with one call, route files, and a
// Python http.server standing in for the gateway's web port.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/pap_push.h"
#include "mmsc/store/store_id.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_store/store_fixture.h"

// Tests derive from this class, write any routes first and then call Deliver. The delivery in d_
// points at list_, so the list lives in the fixture and remains valid after Deliver returns.
class ViewsTest : public storetest::StoreTest {
 protected:
  static constexpr const char* kIni = "[MMSC]\r\nHostName=mmsc.example\r\nNokia3510Compatible=No\r\n";

  static void SetUpTestSuite() {
    storetest::StoreTest::SetUpTestSuite();
    // The path is one static for the whole program, so a second suite built on this fixture finds
    // it filled and reuses the files.
    if (!viewFixtures_.empty()) return;
    viewFixtures_ = MakeTempHome("viewfx");
    // Removal waits for program exit because later suites may still read the folder. The lambda
    // captures nothing, as atexit takes a plain function pointer.
    std::atexit([] { RemoveTempHome(viewFixtures_); });
    std::string peer = "python3 " + storetest::Source("tests/peers/view_message.py") + " ";
    std::string jpeg = viewFixtures_ + "photo.jpg";
    // The commands are chained with &&, so a failure in any of the three gives a non-zero status.
    // The photo comes first because both messages are built from it.
    ASSERT_EQ(std::system(("convert -size 200x150 xc:red " + jpeg + " && " + peer + viewFixtures_ + "plain.bin " +
                           jpeg + " && " + peer + viewFixtures_ + "drm.bin " + jpeg + " --drm")
                              .c_str()),
              0);
  }
  void SetUp() override {
    // A fatal failure only leaves the function it occurs in, so without this wrapper the lines
    // below would run on a half-made store.
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Ini(kIni);
    SetNow(2024, 1, 31, 7, 10);
    mmsc::SetPPGURLForTests(std::string());
  }
  void TearDown() override {
    // The override is set through a free function and outlives the fixture object, so it is
    // withdrawn here before the base class cleans up.
    mmsc::SetPPGURLForTests(std::nullopt);
    StoreTest::TearDown();
  }
  static std::string Message(const char* name = "plain.bin") { return ReadText(viewFixtures_ + name); }
  static std::string JPEG() { return ReadText(viewFixtures_ + "photo.jpg"); }

  bool Deliver(const std::string& pdu, std::vector<std::string> entries, std::vector<std::string> options = {},
               const std::string& displayName = "") {
    list_ = std::move(entries);
    // Starts from a fresh delivery, so a second call in one test inherits nothing from the first.
    d_ = mmsc::MMSDelivery{};
    d_.recipients = &list_;
    d_.account = "+4790000001";
    d_.sender = "+4790000001";
    d_.displayName = displayName;
    d_.source = "127.0.0.1";
    d_.submittedBy = "LocalSystem";
    // One id supplies the number, the local id and the referenced id, which therefore agree.
    mmsc::MMSCMessageId id = mmsc::NewMMSCMessageId();
    d_.messageNumber = id.number;
    d_.localId = id.localId;
    d_.referencedId = id.localId + "@mmsc.example";
    pdu_ = pdu;
    d_.pdu = storetest::U(pdu_);
    // The size comes from the string, so zero bytes inside the binary message count too.
    d_.pduSize = pdu_.size();
    d_.options = std::move(options);
    return mmsc::DeliverMMSMessage(d_);
  }
  void Route(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(home_ + "VASPOUT/" + name);
    WriteText(home_ + "VASPOUT/" + name + "/VASP.INI", text);
  }
  // Every file below the data folder except the settings and logs.
  std::vector<std::string> Written() {
    std::vector<std::string> out;
    // The two INI names are compared whole, so a VASP.INI written by Route still appears in the
    // result.
    for (const std::string& f : FilesBelow(home_))
      if (f != "MMSC.INI" && f != "KORVEL.INI" && f.rfind("LOGS/", 0) != 0 && f.rfind("PRIVATE/", 0) != 0)
        out.push_back(f);
    return out;
  }
  // The gateway's web port: prints "TO <PhoneNumber>" and "TEXT <Text>" of
  // each GET, as Python's urllib reads the query.
  void StartGatewayStandIn(Background& gateway) {
    // The script prints PORT only once its socket is bound and listening, which makes that line a
    // sign of readiness. Each print is flushed, since Python buffers output to a pipe. An absent
    // parameter prints as an empty value.
    static const char kGateway[] = R"(
import http.server, sys, urllib.parse
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        print('TO ' + q.get('PhoneNumber', [''])[0], flush=True)
        print('TEXT ' + q.get('Text', [''])[0], flush=True)
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'OK')
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)
print('PORT %d' % s.server_address[1], flush=True)
s.serve_forever()
)";
    int port = ReserveLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(gateway.Start({"/usr/bin/python3", "-c", kGateway, std::to_string(port)}));
    // Waiting here keeps a test from sending its request before the server can accept it.
    ASSERT_NE(gateway.WaitFor("PORT", 20000).find("PORT"), std::string::npos);
    // The settings file needs the port chosen above, and the reload must follow the write for the
    // new WebPort to be read.
    WriteText(home_ + "KORVEL.INI",
              "[KORVEL]\r\nLocalSystemPassword=s3cret\r\nWebPort=" + std::to_string(port) + "\r\n");
    mmsc::LoadMMSCSettings();
  }

  std::vector<std::string> list_;
  mmsc::MMSDelivery d_;
  std::string pdu_;
  static inline std::string viewFixtures_;
};
