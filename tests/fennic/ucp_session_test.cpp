// The UCP engine's sessions against a scripted SMSC on a loopback socket:
// login, a submit whose result comes after an SMSC operation, the receipt
// store and look-up, NACKs, silence, and bad input on a receive-port link.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "platform/fennic/engine/api.h"
#include "platform/fennic/engine/ucp_codec.h"
#include "platform/fennic/engine/ucp_defs.h"
#include "tests/common/stx_peer.h"

namespace fennic {
namespace {

struct Received {
  std::string connection, sender, recipient, text, messageId, extras;
  int flags = 0, binary = 0, dcs = 0;
};
std::vector<Received> g_received;
std::vector<std::vector<std::string>> g_stored;
bool g_refuse = false;  // the receiver cannot store what comes

int OnReceive(const char* connection, const char* sender, const char* recipient, int, int dcs, const char*,
              const char* text, int flags, int binary, const char* messageId, const char* extras) {
  if (g_refuse) return 0;
  g_received.push_back({connection, sender, recipient, text, messageId, extras, flags, binary, dcs});
  return 1;
}

int OnStore(const char* connection, const char* reference, const char* localId, const char* account,
            const char* sender, const char* recipient) {
  g_stored.push_back({connection, reference, localId, account, sender, recipient});
  return 1;
}

int OnLookup(const char*, const char* reference, char* localId, char* account) {
  if (std::string(reference) != "0031612345678:141226101500") return 0;
  snprintf(localId, 150, "OWN1");
  snprintf(account, 256, "bob");
  return 1;
}

// An operation or result in frame form.
std::string Op(int trn, bool result, int ot, std::vector<std::string> fields) {
  Frame f;
  f.trn = trn;
  f.result = result;
  f.ot = ot;
  f.fields = std::move(fields);
  return EncodeFrame(f);
}

std::vector<std::string> Fields5x() { return std::vector<std::string>(F_5X_COUNT); }

Frame Parse(const std::string& content) {
  Frame f;
  DecodeVerdict v = DecodeFrame(content, f);
  EXPECT_EQ(v.ec, 0) << content << ": " << v.why;
  return f;
}

class UcpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received.clear();
    g_stored.clear();
    g_refuse = false;
    UCPSetReceiveMessageCallback(OnReceive);
    UCPSetMessageIdStore(OnStore);
    UCPSetMessageIdLookup(OnLookup);
    UCPSetResponseTimeout(5000);
  }
  void TearDown() override {
    if (sock >= 0) close(sock);
    UCPSetReceiveMessageCallback(nullptr);
  }
  // Our end connected to the peer's listener.
  void Connect() {
    peer.Listen();
    sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(UCPConnect(sock, "UCP - x", "127.0.0.1", peer.port), 0);
    ASSERT_TRUE(peer.Accept());
  }
  StxPeer peer;
  int sock = -1;
  struct Settings {
    char UserName[150] = "gwuser";
  } settings;
};

TEST_F(UcpSession, LogsInSubmitsAndTakesANotificationWhileItWaits) {
  Connect();
  auto login = std::async(std::launch::async, [&] { return UCPBind(sock, "UCP - x", &settings, "secret"); });
  Frame f = Parse(peer.ReadFrame());
  EXPECT_EQ(f.ot, OT_SESSION);
  EXPECT_EQ(f.fields[F60_OADC], "gwuser");
  EXPECT_EQ(f.fields[F60_PWD], "736563726574");
  EXPECT_EQ(f.fields[F60_STYP], "1");
  peer.Write(Op(f.trn, true, OT_SESSION, {"A", "BIND AUTHENTICATED"}));  // ACK/SM
  EXPECT_EQ(login.get(), 0);

  auto submit = std::async(std::launch::async, [&] {
    return UCPSubmitMessage(sock, "UCP - x", "4477", "", "+31612345678", 0, 0, "", "hello", 0x02, 0,
                            "BillingInfo=X1; LocalUser=bob; OurMsgId=OWN1");
  });
  Frame s = Parse(peer.ReadFrame());
  EXPECT_EQ(s.ot, OT_SUBMIT);
  EXPECT_EQ(s.fields[F_ADC], "0031612345678");
  EXPECT_EQ(s.fields[F_NRQ], "1");
  // Before the result: a notification of an earlier message, which the
  // engine answers at once.
  auto n = Fields5x();
  n[F_ADC] = "4477";            // who sent the message
  n[F_OADC] = "0031612345678";  // the handset it went to
  n[F_SCTS] = "141226101500";
  n[F_DST] = "0";
  n[F_DSCTS] = "141226101600";
  n[F_MT] = "3";
  peer.Write(Op(70, false, OT_NOTIFY, n));
  Frame ack53 = Parse(peer.ReadFrame());
  EXPECT_TRUE(ack53.result);
  EXPECT_EQ(ack53.trn, 70);
  EXPECT_EQ(ack53.fields[FR_ACK], "A");
  // A result with the wrong TRN is not ours; then ours.
  peer.Write(Op((s.trn + 1) % 100, true, OT_SUBMIT, {"N", "02", ""}));
  peer.Write(Op(s.trn, true, OT_SUBMIT, {"A", "", "0031612345678:141226101500"}));
  EXPECT_EQ(submit.get(), 0);

  ASSERT_EQ(g_stored.size(), 1u);
  EXPECT_EQ(g_stored[0], (std::vector<std::string>{"UCP - x", "0031612345678:141226101500", "OWN1", "bob", "4477",
                                                   "+31612345678"}));
  ASSERT_EQ(g_received.size(), 1u);
  const Received& r = g_received[0];
  EXPECT_EQ(r.flags, 0x0C);
  EXPECT_EQ(r.messageId, "OWN1");
  EXPECT_EQ(r.extras, "RouteToLocalUser=bob");
  EXPECT_EQ(r.sender, "0031612345678");
  EXPECT_EQ(r.text, "id:OWN1 sub:001 dlvrd:001 submit date:2612141015 done date:2612141016 stat:DELIVRD err:000");

  // A notification nobody recorded keeps the SMSC's reference.
  n[F_SCTS] = "141226111111";
  n[F_DST] = "1";
  peer.Write(Op(72, false, OT_NOTIFY, n));
  UCPYield(sock, "UCP - x", 2000);
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[1].flags, 0x14);
  EXPECT_EQ(g_received[1].messageId, "0031612345678:141226111111");
  EXPECT_EQ(g_received[1].extras, "ResolveReceiptID=Yes");
  EXPECT_EQ(Parse(peer.ReadFrame()).trn, 72);
}

TEST_F(UcpSession, NacksAreErrorCodesAndSilenceAndLossAreTheEnginesOwn) {
  Connect();
  auto login = std::async(std::launch::async, [&] { return UCPBind(sock, "UCP - x", &settings, "wrong"); });
  Frame f = Parse(peer.ReadFrame());
  peer.Write(Op(f.trn, true, OT_SESSION, {"N", "07", "Authentication failure"}));
  EXPECT_EQ(login.get(), EC_AUTHENTICATION);
  EXPECT_STREQ(UCPErrorText(7), "Authentication failure");

  // A message that cannot be encoded never reaches the wire.
  EXPECT_EQ(UCPSubmitMessage(sock, "UCP - x", "1", "", "12x", 0, 0, "", "hi", 0, 0, ""), FENNIC_ERR_ENCODE);

  UCPSetResponseTimeout(300);
  EXPECT_EQ(UCPEnquireLink(sock, "UCP - x", &settings), FENNIC_ERR_NO_ANSWER);
  Frame alert = Parse(peer.ReadFrame());
  EXPECT_EQ(alert.ot, OT_ALERT);
  EXPECT_EQ(alert.fields[F31_ADC], "gwuser");
  EXPECT_EQ(UCPCheckLinkStatus(sock, "UCP - x"), 1);

  peer.CloseConnection();
  EXPECT_EQ(UCPSubmitMessage(sock, "UCP - x", "1", "", "123", 0, 0, "", "hi", 0, 0, ""), FENNIC_ERR_LINK);
  EXPECT_EQ(UCPCheckLinkStatus(sock, "UCP - x"), 0);
}

TEST_F(UcpSession, ReceivePortLinkAnswersBadInputAndChecksTheSmscLogin) {
  sock = peer.Pair();
  ASSERT_EQ(UCPAcceptLink(sock, "UCP - smsc:1", "smsc", "pw"), 0);
  auto serve = [&] { UCPYield(sock, "UCP - smsc:1", 200); };
  struct Case {
    std::string bytes;
    const char* answer;  // the ACK / NACK and code expected, "" for none
  } cases[] = {
      {"garbage", ""},
      {"\x02" "01/00023/R/51/A//x:1/55\x03", ""},       // a result nobody waits for
      {"\x02" "02/00021/O/31/0123/B9\x03", "N02"},       // wrong field count
      {"\x02" "03/00022/O/31/0123/0539/00\x03", "N01"},  // wrong checksum
      {Op(4, false, 77, {"x"}), "N03"},                // unknown operation
      {Op(5, false, OT_ALERT, {"0123", "0539"}), "A"},
      {"\x02" "06/00022/O/31/0123/0539/" + std::string(9000, 'x') + "\x03", ""},  // over-long: dropped
  };
  for (const Case& c : cases) {
    peer.Write(c.bytes);
    serve();
    std::string got = peer.ReadFrame(c.answer[0] ? 5000 : 100);
    if (!c.answer[0]) {
      EXPECT_EQ(got, "") << c.bytes.substr(0, 40);
      continue;
    }
    Frame f;
    DecodeFrame(got, f);
    std::string verdict = f.fields.size() > 1 ? (f.fields[0] + (f.fields[0] == "N" ? f.fields[1] : "")) : got;
    EXPECT_EQ(verdict, c.answer) << c.bytes.substr(0, 40);
  }

  // An alert is answered ACK/SM: no MVP field outside the 50 series.
  peer.Write(Op(8, false, OT_ALERT, {"0123", "0539"}));
  serve();
  EXPECT_EQ(peer.ReadFrame().substr(0, 17), "08/00019/R/31/A//");

  // A message: refused while no receiver is registered, taken once one is.
  auto m = Fields5x();
  m[F_ADC] = "1234";
  m[F_OADC] = "4477";
  m[F_SCTS] = "141226101500";
  m[F_MT] = "3";
  m[F_MSG] = ToIraHex("Hi there");
  UCPSetReceiveMessageCallback(nullptr);
  peer.Write(Op(10, false, OT_DELIVER, m));
  serve();
  EXPECT_EQ(Parse(peer.ReadFrame()).fields[FR_MVP_EC], "04");
  UCPSetReceiveMessageCallback(OnReceive);
  g_refuse = true;  // a receiver that cannot store it refuses it too
  peer.Write(Op(11, false, OT_DELIVER, m));
  serve();
  EXPECT_EQ(Parse(peer.ReadFrame()).fields[FR_MVP_EC], "04");
  g_refuse = false;
  peer.Write(Op(11, false, OT_DELIVER, m));
  serve();
  Frame ack = Parse(peer.ReadFrame());
  EXPECT_EQ(ack.fields[FR_ACK], "A");
  EXPECT_EQ(ack.fields[FR_SM], "1234:141226101500");
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].connection, "UCP - smsc:1");
  EXPECT_EQ(g_received[0].text, "Hi there");
  EXPECT_EQ(g_received[0].flags, 0);

  // The SMSC's login: right credentials are taken, wrong ones end the link.
  std::vector<std::string> login(F_60_COUNT);
  login[F60_OADC] = "smsc";
  login[F60_STYP] = "1";
  login[F60_PWD] = ToIraHex("pw");
  peer.Write(Op(12, false, OT_SESSION, login));
  serve();
  EXPECT_EQ(Parse(peer.ReadFrame()).fields[FR_ACK], "A");
  login[F60_PWD] = ToIraHex("px");
  peer.Write(Op(13, false, OT_SESSION, login));
  serve();
  EXPECT_EQ(Parse(peer.ReadFrame()).fields[FR_MVP_EC], "07");
  EXPECT_EQ(UCPCheckLinkStatus(sock, "UCP - smsc:1"), 0);
}

}  // namespace
}  // namespace fennic
