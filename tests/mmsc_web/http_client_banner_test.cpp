// The MMS service centre's call-outs through the shared HTTP client against
// a Python http.server: the MMSC banner as User-Agent, the loopback alias
// reaching the gateway's WebPort, and an endless run of 1xx answers ending
// with a bounded failure.
#include <gtest/gtest.h>

#include <string>

#include "core/http_client.h"
#include "core/process_frame.h"
#include "core/version.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/net_util.h"
#include "tests/common/temp_home.h"

namespace {

// The script binds port 0, so the system picks a free port, and prints it as "PORT n" before it
// serves. A GET prints its User-Agent before it is answered, so the banner can be read from the
// child's output. flush=True matters: Python holds back printed lines when its output is not a
// terminal. /interim sends 400 interim heads 50 ms apart and then returns without a final answer.
const char kServer[] = R"(
import http.server, socketserver, sys, time
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        print('UA ' + str(self.headers.get('User-Agent')), flush=True)
        if self.path == '/interim':
            for _ in range(400):
                self.wfile.write(b'HTTP/1.1 100 Continue\r\n\r\n')
                self.wfile.flush()
                time.sleep(0.05)
            return
        body = b'fine'
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = socketserver.TCPServer(('127.0.0.1', 0), H)
print('PORT %d' % s.server_address[1], flush=True)
s.serve_forever()
)";

class MMSCClientTest : public TempHomeTest {
 protected:
  MMSCClientTest() : TempHomeTest("mmscclient") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    ASSERT_TRUE(server_.Start({"/usr/bin/python3", "-c", kServer}));
    // Waiting for the line end, not just for "PORT ", keeps the port from being read while only
    // some of its digits have arrived.
    std::string out = server_.WaitFor("\n", 20000);
    size_t at = out.find("PORT ");
    ASSERT_NE(at, std::string::npos) << out;
    port_ = std::atoi(out.c_str() + at + 5);
    // The banner belongs to the whole process, so TearDown has to put the usual one back for the
    // tests that follow.
    core::SetProgramBanner(core::kMMSCVersionBanner);
  }
  void TearDown() override {
    core::SetProgramBanner(core::kVersionBanner);
    TempHomeTest::TearDown();
  }
  // Passes on RetrieveURL's result, which the tests expect to be 1 for an answer and 0 for a
  // failure. The response is allocated by the client and must go back through GWfree; it starts as
  // null, so a call that sets none frees nothing.
  int Fetch(const std::string& url, std::string* error) {
    char* response = nullptr;
    size_t header = 0, body = 0;
    int rc = core::RetrieveURL(url.c_str(), nullptr, &response, nullptr, &header, &body, 0, 0, nullptr, 20, error);
    if (response) core::GWfree(response);
    return rc;
  }
  Background server_;
  int port_ = 0;
};

TEST_F(MMSCClientTest, CallOutsNameTheMMSCAndReachTheGatewayByItsAlias) {
  std::string error;
  ASSERT_EQ(Fetch("http://127.0.0.1:" + std::to_string(port_) + "/x", &error), 1) << error;
  // The loopback alias stands for the gateway's own web port.
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nWebPort=" + std::to_string(port_) + "\r\n");
  // The URL names no port, and the server listens on a random one, so an answer here shows that
  // the port came from WebPort.
  ASSERT_EQ(Fetch("http://orvosmslocal/y", &error), 1) << error;
  std::string seen = server_.WaitFor("UA", 5000);
  // The two banner lines are awaited back to back, so the text is complete only once both the
  // plain and the alias request have been seen.
  seen = server_.WaitFor(std::string("UA ") + core::kMMSCVersionBanner + "\nUA " + core::kMMSCVersionBanner, 5000);
  EXPECT_NE(seen.find(std::string("UA ") + core::kMMSCVersionBanner + "\nUA " + core::kMMSCVersionBanner),
            std::string::npos)
      << seen;
}

TEST_F(MMSCClientTest, EndlessInterimAnswersEndBounded) {
  std::string error;
  uint64_t start = MonotonicMs();
  // A new head comes every 50 ms, so a limit on silence alone would hardly end this call; the
  // interim answers themselves must be bounded.
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(port_) + "/interim", &error), 0);
  EXPECT_LT(MonotonicMs() - start, 15000u);  // the peer would go on for 20 s
}

}  // namespace
