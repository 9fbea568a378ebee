// The UCP and CIMD kinds' own rules: the options text handed to the
// library (outside values cannot add items), the sender, who may use the
// receive port, and the texts without the library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <future>

#include "gateway/delivery/cimd/cimd_kind.h"
#include "gateway/delivery/ucp/ucp_cimd_receive.h"
#include "gateway/delivery/ucp/ucp_kind.h"
#include "platform/fennic/bind.h"
#include "senders_fixture.h"
#include "tests/common/stx_peer.h"

using namespace gw;

namespace {

class UcpCimdKindTest : public SendersTest {};

SMSMessageRecord Record(const char* billing, const char* user, const char* validity = "") {
  SMSMessageRecord r{};
  snprintf(r.BillingInfo, sizeof r.BillingInfo, "%s", billing);
  snprintf(r.SubmitUser, sizeof r.SubmitUser, "%s", user);
  snprintf(r.Validity, sizeof r.Validity, "%s", validity);
  return r;
}

TEST_F(UcpCimdKindTest, OptionsTextKeepsItsItemsWhateverTheValues) {
  struct Case {
    const char* billing;
    const char* user;
    const char* validity;
    const char* options;
  } cases[] = {
      {"X1", "", "", "BillingInfo=X1; OurMsgId=6B2060B0"},
      {"", "", "", "OurMsgId=6B2060B0"},
      {"", "bob", "2d", "LocalUser=bob; OurMsgId=6B2060B0; Validity=2d"},
      // A value cannot add an OurMsgId or LocalUser of its own.
      {"X1;OurMsgId=FORGED", "eve; LocalUser=root\r", "", "BillingInfo=X1OurMsgId=FORGED; LocalUser=eve LocalUser=root; OurMsgId=6B2060B0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildTextLinkOptions(Record(c.billing, c.user, c.validity), "6B2060B0"), c.options) << c.billing;
}

TEST_F(UcpCimdKindTest, SenderIsTheMessagesOnlyWhenAllowed) {
  UcpSet set{};
  snprintf(set.SenderAddressFirst, sizeof set.SenderAddressFirst, "1000");
  snprintf(set.SenderAddress, sizeof set.SenderAddress, "1000,Shop");
  SMSMessageRecord r{};
  snprintf(r.Sender, sizeof r.Sender, "Shop");
  EXPECT_EQ(ChooseTextLinkSender(set, r), "Shop");
  snprintf(r.Sender, sizeof r.Sender, "Other");
  EXPECT_EQ(ChooseTextLinkSender(set, r), "1000");
  set.SenderAddressOverride = 1;
  EXPECT_EQ(ChooseTextLinkSender(set, r), "Other");
}

TEST_F(UcpCimdKindTest, ReceivePortTakesTheSmscHostAndTheAllowList) {
  UcpSet set{};
  const char* name = "UCP - 127.0.0.1#2:9000";
  EXPECT_TRUE(ReceivePeerAllowed(name, set, "127.0.0.1"));
  EXPECT_FALSE(ReceivePeerAllowed(name, set, "127.0.0.2"));
  EXPECT_FALSE(ReceivePeerAllowed(name, set, ""));
  snprintf(set.ReceiveAllowedIP, sizeof set.ReceiveAllowedIP, "10.0.0.5, 192.168.*.*");
  EXPECT_TRUE(ReceivePeerAllowed(name, set, "10.0.0.5"));
  EXPECT_TRUE(ReceivePeerAllowed(name, set, "192.168.4.20"));
  EXPECT_FALSE(ReceivePeerAllowed(name, set, "10.0.0.6"));
}

TEST_F(UcpCimdKindTest, AllowListIsAConnectionKey) {
  WriteIni("[UCP - h:1]\nReceiveAllowedIP=10.1.*.*\n");
  UcpSet set;
  LoadUcpSet(1, "UCP - h:1", set);
  EXPECT_STREQ(set.ReceiveAllowedIP, "10.1.*.*");
}

// Without Fennic / Zorbel bound (this test binds nothing), each kind fails
// its connect with the kind's own text; no receive thread is started, so
// leaving the kind does not wait.
TEST_F(UcpCimdKindTest, WithoutTheLibraryConnectGivesTheKindsText) {
  struct Case {
    const char* name;
    bool (*setUp)(SenderState&);
    const char* text;
  } cases[] = {
      {"UCP - 127.0.0.1:1", UcpSetUp, "UCP Failure -- Support DLL Fennic.DLL did not initialize"},
      {"CIMD - 127.0.0.1:1", CimdSetUp, "CIMD Failure -- Support DLL Zorbel.DLL did not initialize"},
  };
  for (const Case& c : cases) {
    SenderState state;
    snprintf(state.connectionName, sizeof state.connectionName, "%s", c.name);
    state.ucp.Receive = 1;
    state.ucp.ReceivePort = 1;
    ASSERT_TRUE(c.setUp(state));
    std::string error;
    EXPECT_FALSE(TextLinkConnect(state, error));
    EXPECT_EQ(error, c.text);
    TextLinkTearDown(state);
    EXPECT_FALSE(state.link);
  }
}

// A UCP frame's content with its checksum.
std::string UcpContent(const std::string& head) {
  unsigned sum = 0;
  for (char c : head) sum += static_cast<unsigned char>(c);
  char cc[3];
  snprintf(cc, sizeof cc, "%02X", sum & 0xFF);
  return head + cc;
}

// The real Fennic against an SMSC that answers the login and then falls
// silent: the next due keep-alive finds it, and the link counts as failed.
TEST_F(UcpCimdKindTest, SilentSmscIsCaughtAtTheNextKeepAlive) {
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
  ResetFennicBindingForTests();
  ASSERT_NE(LoadFennicDLL(), nullptr);
  Fennic.UCPSetResponseTimeout(300);
  StxPeer peer;
  peer.Listen();
  SenderState state;
  snprintf(state.connectionName, sizeof state.connectionName, "UCP - 127.0.0.1:%u", peer.port);
  snprintf(state.ucp.UserName, sizeof state.ucp.UserName, "gw");
  state.ucp.KeepAlive = 1;
  ASSERT_TRUE(UcpSetUp(state));
  std::string error;
  auto connect = std::async(std::launch::async, [&] { return TextLinkConnect(state, error); });
  ASSERT_TRUE(peer.Accept());
  std::string login = peer.ReadFrame();
  ASSERT_EQ(login.substr(0, 17), "00/00037/O/60/gw/") << login;
  std::string ack = UcpContent("00/00019/R/60/A//");
  peer.Write("\x02" + ack + "\x03");
  ASSERT_TRUE(connect.get()) << error;
  EXPECT_TRUE(TextLinkCheckLink(state));

  SleepMs(1100);
  TextLinkEndOfPass(state, 0);  // the keep-alive is due and gets no answer
  EXPECT_EQ(peer.ReadFrame().substr(9, 5), "O/31/");
  EXPECT_TRUE(state.linkFailed);
  EXPECT_FALSE(TextLinkCheckLink(state));
  TextLinkDisconnect(state);
  TextLinkTearDown(state);
  Fennic.UCPSetResponseTimeout(0);
  ResetFennicBindingForTests();
}

}  // namespace
