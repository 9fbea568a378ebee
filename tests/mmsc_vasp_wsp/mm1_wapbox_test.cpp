// An MM1 route through a real WAP gateway: Debian Kannel's bearerbox and
// wapbox on 127.0.0.1:9201 in front of a Python MMS centre stub
// (tests/inbound/mms_post_peer.py answering posts with an m-send-conf made
// by tests/peers/mms_encoder.py). The message goes out through Gastrov's
// real WSP calls, the stub gets the m-send-req whole, and the centre's id
// in the m-send-conf completes the batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wsp/wsp_numbers.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_vasp/mm1_send_fixture.h"
#include "tests/wsp/kannel_wap.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class MM1WapboxTest : public MM1RouteSendTest {
 protected:
  void SetUp() override {
    if (!KannelWap::Installed()) {
      if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << "Debian kannel (bearerbox, wapbox) is required";
      GTEST_SKIP() << "Debian kannel is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(MM1RouteSendTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(BindGastrov());
    port_ = peer_.StartPythonPeer("tests/inbound/mms_post_peer.py", {home_ + "peer.log"});
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(kannel_.Start(home_)) << kannel_.Log("bearerbox") << kannel_.Log("wapbox");
  }
  void TearDown() override {
    kannel_.Stop();
    MM1RouteSendTest::TearDown();
  }
  KannelWap kannel_;
  Background peer_;
  int port_ = 0;
};

TEST_F(MM1WapboxTest, MessageGoesThroughWapboxAndTheConfirmationCompletesIt) {
  // The stub's m-send-conf, from the tests' own encoder.
  ASSERT_EQ(RunCommand("python3 -c \"import sys; sys.path.insert(0, '" + storetest::Source("tests/peers") +
                       "'); import mms_encoder as e; sys.stdout.buffer.write(e.message_type('m-send-conf') + "
                       "e.field('Transaction-Id', e.text('T1')) + e.version(1, 2) + "
                       "e.field('Response-Status', bytes([0x80])) + e.field('Message-ID', e.text('wap-1')))\" > " +
                       home_ + "peer.log.answer; echo $?"),
            "0\n");
  Route("Server=http://127.0.0.1:" + std::to_string(port_) + "/mmsc\r\nWAPGatewayIP=127.0.0.1\r\nMMSVersion=1.2\r\n");
  const std::string queued = Fixture("send_req.bin");
  Queue(std::vector<uint8_t>(queued.begin(), queued.end()), {{"R1", "+4790000002/TYPE=VASP:r1"}});
  Pass();

  std::string got = ReadText(home_ + "peer.log");
  size_t at = got.find("MMS /mmsc ");
  ASSERT_NE(at, std::string::npos) << got << kannel_.Log("wapbox");
  std::vector<uint8_t> pdu = FromHex(got.substr(at + 10, got.find('\n', at) - at - 10));
  ASSERT_GT(pdu.size(), 20000u);  // the 20 KB message, in WTP segments
  EXPECT_EQ(std::vector<uint8_t>(pdu.begin(), pdu.begin() + 2), (std::vector<uint8_t>{0x8C, 0x80}));
  auto to = core::FindMMSHeaderField(pdu.data(), pdu.size(), 0x97, 64);
  ASSERT_TRUE(to);
  EXPECT_EQ(std::string(to->begin() + 1, to->end() - 1), "+4790000002/TYPE=PLMN");
  // The content as queued, after the copied Content-Type field.
  auto type = core::FindMMSHeaderFieldSpan(reinterpret_cast<const uint8_t*>(queued.data()), queued.size(), 0x84);
  ASSERT_TRUE(type);
  const std::string tail = queued.substr(type->offset);
  EXPECT_EQ(std::string(pdu.end() - static_cast<long>(tail.size()), pdu.end()), tail);

  EXPECT_NE(Log().find("+4790000002,OK,"), std::string::npos) << Log();
  EXPECT_EQ(thread_.failures.connection + thread_.failures.temporary, 0u);
}

}  // namespace
