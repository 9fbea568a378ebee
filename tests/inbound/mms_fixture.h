// The received-MMS tests' common ground: the Python fixtures of
// tests/peers/mms_encoder.py, the application peer mms_post_peer.py
// (Python's http.server and email package) and what it logged.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/strutil.h"
#include "core/wait_knobs.h"
#include "gateway/inbound/mms_in_store.h"
#include "gateway/inbound/twoway_mms.h"
#include "platform/base/sysclock.h"
#include "tests/common/net_util.h"
#include "tests/inbound/inbound_fixture.h"

namespace mmstest {

namespace fs = std::filesystem;
using Octets = std::vector<uint8_t>;

inline constexpr const char* kRecipient = "+4790000001/TYPE=PLMN";

inline std::string Encoder() { return std::string(VANTREL_SOURCE_DIR) + "/tests/peers/mms_encoder.py"; }

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char h[3];
  // unsigned char keeps bytes from 0x80 up from being sign-extended, so 0xAA gives aa; h holds two
  // digits and the NUL.
  for (unsigned char c : bytes) {
    std::snprintf(h, sizeof h, "%02x", c);
    out += h;
  }
  return out;
}

struct Upload {
  std::string request;  // "POST <path> <content type>" or "GET <path>"
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::vector<std::string>> files;  // filename, type, hex
  std::string mmsHex;                            // an MMS PDU posted as such
  // Returns the first field of that name; an absent field and an empty one both give an empty
  // text, so a test that must tell them apart has to look in fields.
  std::string Field(const std::string& name) const {
    for (const auto& [n, v] : fields)
      if (n == name) return v;
    return "";
  }
};

class MMSTestBase : public InboundTest {
 protected:
  static void SetUpTestSuite() {
    // fixtures_ is shared by the suites derived from this class, so the encoder runs once per
    // program, and the folder is removed at exit instead of after the first suite, which would
    // take it from the next.
    if (!fixtures_.empty()) return;
    fixtures_ = MakeTempHome("mmsfx");
    std::atexit([] { RemoveTempHome(fixtures_); });
    ASSERT_EQ(std::system(("python3 " + Encoder() + " fixtures " + fixtures_ + " >/dev/null").c_str()), 0);
  }
  void TearDown() override {
    // The clock override and the timeout knob outlive a test, so they are put back for the next
    // one.
    ClockSetWallOverride(nullptr);
    core::WaitKnobsForTests().receiveMMSProgramTimeoutMs = 300000;
    InboundTest::TearDown();
  }

  static std::string Fixture(const std::string& name) { return ReadText(fixtures_ + name); }

  std::string Store(const std::string& message, const std::string& notification = "",
                    const std::string& recipient = kRecipient) {
    // Without a notification the message's own bytes stand in for it; with an empty message the
    // parser gets a null pointer and length 0.
    const std::string& n = notification.empty() ? message : notification;
    std::optional<std::string> path = gw::ParseInboundMMS(
        recipient, reinterpret_cast<const uint8_t*>(n.data()), n.size(),
        message.empty() ? nullptr : reinterpret_cast<const uint8_t*>(message.data()), message.size());
    EXPECT_TRUE(path);
    return path.value_or("");
  }
  std::string Store() const { return home_ + "MMS-IN/"; }
  static std::string Id(const std::string& headerPath) { return fs::path(headerPath).stem().string(); }

  // The location lines' file names, in order.
  static std::vector<std::string> Locations(const std::string& hdr) {
    std::vector<std::string> out;
    size_t at = 0;
    // The leading line feed ties the tag to a line's start, so the same words inside a value are
    // not taken.
    const std::string tag = "\nX-OrvoMMS-Content-Location: ";
    while ((at = hdr.find(tag, at)) != std::string::npos) {
      at += tag.size();
      out.push_back(hdr.substr(at, hdr.find("\r\n", at) - at));
    }
    return out;
  }

  int StartPeer() {
    port_ = peer_.StartPythonPeer("tests/inbound/mms_post_peer.py", {home_ + "peer.log"});
    return port_;
  }
  void PeerAnswers(int status) { WriteText(home_ + "peer.log.status", std::to_string(status)); }
  void PostTo(const std::string& path) {
    // Needs the port from StartPeer; before that port_ is 0.
    Korvel("ReceiveMMS=Yes\n2WayMMSPostURL=http://127.0.0.1:" + std::to_string(port_) + path + "\n");
  }
  std::vector<Upload> Uploads() const {
    std::vector<Upload> out;
    std::string log = ReadText(home_ + "peer.log");
    size_t at = 0;
    Upload cur;
    while (at < log.size()) {
      size_t nl = log.find('\n', at);
      std::string line = log.substr(at, nl - at);
      at = nl == std::string::npos ? log.size() : nl + 1;
      // An upload is returned once its END line is there, so one the peer is still logging is left
      // out.
      if (line == "END") {
        out.push_back(cur);
        cur = Upload();
      } else if (line.rfind("FIELD ", 0) == 0) {
        // The name ends at the first blank after FIELD and the rest is the value, blanks included:
        // "FIELD Subject Hello all" gives Subject and "Hello all".
        size_t sp = line.find(' ', 6);
        cur.fields.emplace_back(line.substr(6, sp - 6), sp == std::string::npos ? "" : line.substr(sp + 1));
      } else if (line.rfind("MMS ", 0) == 0) {
        cur.mmsHex = line.substr(line.rfind(' ') + 1);
      } else if (line.rfind("FILE ", 0) == 0) {
        std::vector<std::string> words;
        size_t p = 5;
        // The first two words end at a blank; the third runs to the line's end.
        for (int i = 0; i < 3; ++i) {
          size_t sp = i < 2 ? line.find(' ', p) : std::string::npos;
          words.push_back(line.substr(p, sp == std::string::npos ? std::string::npos : sp - p));
          p = sp + 1;
        }
        cur.files.push_back(words);
      } else {
        cur.request = line;
      }
    }
    return out;
  }

  static inline std::string fixtures_;
  Background peer_;
  int port_ = 0;
};

}  // namespace mmstest
