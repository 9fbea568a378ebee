// The MMS service centre's hand-offs to the gateway and its small services:
// short links stored in Tobrin, the text SMS sent to a Python http.server
// standing in for the gateway's web port, the gateway queue folders, and
// the operator's translations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "core/passwords.h"
#include "core/util/base64.h"
#include "mmsc/core/gateway_handoff.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/short_url.h"
#include "mmsc/core/translate_text.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"
#include "tests/common/ini_home.h"
#include "tests/common/net_util.h"
#include "tests/common/temp_home.h"

namespace {

class HandoffTest : public TempHomeTest {
 protected:
  HandoffTest() : TempHomeTest("handoff") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
    Korvel("");
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    ResetTobrinBindingForTests();
  }
  void TearDown() override {
    mmsc::SetShortCodeSourceForTests(nullptr);
    CloseTobrinMessageIdStores();
    ResetTobrinBindingForTests();
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    TempHomeTest::TearDown();
  }
  void Korvel(const std::string& lines) {
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nLocalSystemPassword=s3cret\r\n" + lines);
    mmsc::LoadMMSCSettings();
  }
};

bool IsShortCode(const std::string& code) {
  if (code.size() != 8) return false;
  for (char c : code)
    if (!std::strchr(mmsc::kShortCodeAlphabet, c) || c == '\0') return false;
  return true;
}

TEST_F(HandoffTest, ShortLinksAreDistinctStoredCodes) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    std::string url = mmsc::CreateShortURL("/MMS/view/" + std::to_string(i));
    ASSERT_EQ(url.rfind("/MZ/", 0), 0u) << url;
    ASSERT_TRUE(IsShortCode(url.substr(4))) << url;
    ASSERT_TRUE(seen.insert(url).second) << url;
  }
  // Each is stored with its path.
  char path[kSqlShortURLPathSize];
  std::string last = *seen.begin();
  ASSERT_EQ(Tobrin.sqlShortURLGet(last.substr(4).c_str(), path), 1);
  EXPECT_EQ(std::string(path).rfind("/MMS/view/", 0), 0u);
}

// The designed generator: two 32-bit linear sequences seeded from the clock.
uint64_t DesignedStep(uint32_t& x, uint32_t& y) {
  x = x * 1345u + 9876543u;
  y = y * 1345u + 9876543u;
  return (uint64_t{x} << 16) + y;
}
uint64_t ValueOf(const std::string& code) {
  uint64_t v = 0;
  for (char c : code) v = v << 6 | static_cast<uint64_t>(std::strchr(mmsc::kShortCodeAlphabet, c) - mmsc::kShortCodeAlphabet);
  return v;
}
// Whether any state of the designed generator that shows `code` steps to
// `next` (the 16 bits the code hides tried in turn).
bool DesignedStepPredicts(const std::string& code, const std::string& next) {
  uint64_t v = ValueOf(code);
  for (uint32_t hi = 0; hi < 65536; ++hi) {
    uint32_t y = hi << 16 | static_cast<uint32_t>(v & 0xFFFF);
    uint32_t x = static_cast<uint32_t>(((v - y) & 0xFFFFFFFFFFFFull) >> 16);
    if (mmsc::ShortCodeOf(DesignedStep(x, y)) == next) return true;
  }
  return false;
}

uint32_t g_x = 1734340000u, g_y = 123456u;
uint64_t DesignedSource() { return DesignedStep(g_x, g_y); }

TEST_F(HandoffTest, NoSeenCodeGivesTheNext) {
  // The check itself: against the designed generator it predicts.
  mmsc::SetShortCodeSourceForTests(DesignedSource);
  std::string a = mmsc::CreateShortURL("/a").substr(4), b = mmsc::CreateShortURL("/b").substr(4);
  ASSERT_TRUE(DesignedStepPredicts(a, b));
  mmsc::SetShortCodeSourceForTests(nullptr);
  std::string prev = mmsc::CreateShortURL("/0").substr(4);
  for (int i = 1; i < 40; ++i) {
    std::string code = mmsc::CreateShortURL("/" + std::to_string(i)).substr(4);
    EXPECT_FALSE(DesignedStepPredicts(prev, code)) << prev << " -> " << code;
    prev = code;
  }
}

uint64_t g_next = 0;
uint64_t CountingSource() { return g_next++; }

TEST_F(HandoffTest, TakenCodesAreSkippedFiveTimesAtMost) {
  ASSERT_NE(LoadTobrinDLL(), nullptr);
  mmsc::SetShortCodeSourceForTests(CountingSource);
  for (uint64_t v = 0; v < 4; ++v) ASSERT_EQ(Tobrin.sqlShortURLAdd(mmsc::ShortCodeOf(v).c_str(), "/old"), 1);
  g_next = 0;
  // A small value starts with "A"s.
  EXPECT_EQ(mmsc::CreateShortURL("/new"), "/MZ/AAAAAAAE");
  ASSERT_EQ(Tobrin.sqlShortURLAdd(mmsc::ShortCodeOf(5).c_str(), "/old"), 1);
  g_next = 1;  // 1..5 are all taken now
  EXPECT_EQ(mmsc::CreateShortURL("/newer"), "");
  // Without Tobrin: nothing.
  ResetTobrinBindingForTests();
  setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
  EXPECT_EQ(mmsc::CreateShortURL("/x"), "");
}

const char kGateway[] = R"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print('GET ' + self.path, flush=True)
        print('AUTH ' + str(self.headers.get('Authorization')), flush=True)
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

TEST_F(HandoffTest, TextSMSReachesTheGatewayAsTheInternalAccount) {
  int port = ReserveLoopbackPort();
  ASSERT_GT(port, 0);
  Background gateway;
  ASSERT_TRUE(gateway.Start({"/usr/bin/python3", "-c", kGateway, std::to_string(port)}));
  ASSERT_NE(gateway.WaitFor("PORT", 20000).find("PORT"), std::string::npos);
  Korvel("WebPort=" + std::to_string(port) + "\r\n");
  mmsc::SendTextSMS(nullptr, "+4790000002", "Hei & ha\r\nen fin dag #1 \xc3\xa6");
  std::string seen = gateway.WaitFor("AUTH", 20000);
  EXPECT_NE(seen.find("GET /?PhoneNumber=%2B4790000002&Text=Hei%20%26%20ha%0D%0Aen%20fin%20dag%20%231%20%C3%A6\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("AUTH Basic " + core::Base64EncodeString("localsystem:s3cret")), std::string::npos) << seen;
  // A sender is added; WebPort 0 means 8800.
  Korvel("WebPort=0\r\nIPAddress=\r\n");
  EXPECT_EQ(mmsc::TextSMSURL("Shop", "1", "t"),
            "http://localsystem:s3cret@127.0.0.1:8800/?PhoneNumber=1&Text=t&Sender=Shop");
}

TEST_F(HandoffTest, QueueFoldersForTheCentresOwnSMS) {
  Korvel("MaxQDirEntries=10000\r\n");
  EXPECT_EQ(mmsc::GetOutboundQueueDirectory("VASP:A", 25000), home_ + "Q/MMSQ__VASP-A###2/");
  EXPECT_TRUE(osf::IsDirectory(home_ + "Q/MMSQ__VASP-A###2"));
  EXPECT_EQ(mmsc::GetOutboundQueueDirectory(nullptr, 3), home_ + "Q/MMSQ__/");
  EXPECT_EQ(mmsc::GetOutboundQueueDirectory("a/b\\c:d", 0), home_ + "Q/MMSQ__a-b-c-d/");
  // Fall-backs: without the bucket, then the base folder.
  WriteText(home_ + "Q/MMSQ__B###1", "a file in the way");
  EXPECT_EQ(mmsc::GetOutboundQueueDirectory("B", 10000), home_ + "Q/MMSQ__B/");
  WriteText(home_ + "Q/MMSQ__C", "a file in the way");
  EXPECT_EQ(mmsc::GetOutboundQueueDirectory("C", 0), home_ + "Q/");
  // A configured QDir.
  Korvel("QDir=" + home_ + "OTHERQ\r\n");
  EXPECT_EQ(mmsc::GetOutboundQueueDirectory("VASP:A", 1), home_ + "OTHERQ/MMSQ__VASP-A/");
}

TEST_F(HandoffTest, TranslatedTextsAreCopiesCutToSize) {
  EXPECT_EQ(mmsc::GetTranslateTextMultimediaMessage(), "Multimedia Message");
  EXPECT_EQ(mmsc::GetTranslateTextSubject(), "Subject");
  EXPECT_EQ(mmsc::GetTranslateTextFrom(), "From");
  EXPECT_EQ(mmsc::GetTranslateTextDownloadImage(), "Download image");
  EXPECT_EQ(mmsc::GetTranslateTextDownloadAudio(), "Download audio");
  EXPECT_EQ(mmsc::GetTranslateTextDownloadVideo(), "Download video");
  EXPECT_EQ(mmsc::GetTranslateTextDownloadFile(), "Download file");
  WriteText(home_ + "MMSC.INI",
            "[MMSC]\r\n[TranslateText]\r\nSubject=Emne\r\nMultimedia Message=Multimediemelding\r\nFrom=" +
                std::string(60, 'F') + "\r\n");
  std::string subject = mmsc::GetTranslateTextSubject();
  EXPECT_EQ(mmsc::GetTranslateTextMultimediaMessage(), "Multimediemelding");
  EXPECT_EQ(mmsc::GetTranslateTextFrom(), std::string(39, 'F'));
  EXPECT_EQ(subject, "Emne");  // a later call leaves an earlier copy alone
  EXPECT_EQ(mmsc::GetTranslateTextDownloadFile(), "Download file");
}

}  // namespace

namespace {

// The real gateway takes the text SMS as the internal account and queues it.
TEST_F(HandoffTest, TextSMSIsQueuedByARunningGateway) {
  int port = ReserveLoopbackPort();
  ASSERT_GT(port, 0);
  Korvel("WebPort=" + std::to_string(port) + "\r\n");
  setenv("VANTREL_INSTANCE", ("H" + std::to_string(getpid())).c_str(), 1);
  Background gateway;
  ASSERT_TRUE(gateway.Start({std::string(VANTREL_BIN_DIR) + "/vantrel"}));
  ASSERT_TRUE(WaitUntil([&] { return ReadText(home_ + "LOGS/EVENTLOG.TXT").find("service started.") != std::string::npos; },
                        90000, 100));
  mmsc::SendTextSMS(nullptr, "+4790000002", "Your MMS is waiting");
  std::string queued;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& f : FilesBelow(home_ + "Q/"))
          if (f.size() > 4 && strcasecmp(f.c_str() + f.size() - 4, ".req") == 0) queued = f;
        return !queued.empty();
      },
      20000, 50));
  std::string text = ReadText(home_ + "Q/" + queued);
  EXPECT_NE(text.find("+4790000002"), std::string::npos) << text;
  EXPECT_NE(text.find("Your MMS is waiting"), std::string::npos) << text;
  unsetenv("VANTREL_INSTANCE");
}

}  // namespace
