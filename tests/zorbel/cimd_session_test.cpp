// The CIMD2 engine's sessions against a scripted SMSC on a loopback
// socket: login, a submit whose response comes after a status report,
// the receipt store and look-up, error responses, silence, and bad input
// on a receive-port link.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "platform/zorbel/engine/api.h"
#include "platform/zorbel/engine/cimd_codec.h"
#include "platform/zorbel/engine/cimd_defs.h"
#include "tests/common/stx_peer.h"

namespace zorbel {
namespace {

// Drives the engine's C-style API against a peer that the test scripts packet by packet. On the
// connecting link, calls that wait for an answer run in std::async while the test thread reads the
// request and writes the reply; on the receive-port link the test writes first and then lets
// CIMDYield process the input. The callbacks record what they get in globals, which are examined
// after the engine call has returned. SetUp resets these globals and the engine's registrations,
// because they outlive a single test.
struct Received {
  std::string connection, sender, recipient, text, messageId, extras;
  int flags = 0, binary = 0;
};
std::vector<Received> g_received;
std::vector<std::vector<std::string>> g_stored;
bool g_refuse = false;  // the receiver cannot store what comes

int OnReceiveEx(const char* connection, const char* sender, const char* recipient, int, int, const char*,
                const char* text, int flags, int binary, const char* messageId, const char* extras) {
  g_received.push_back({connection, sender, recipient, text, messageId, extras, flags, binary});
  return 1;
}

int OnReceivePlain(const char* connection, const char* sender, const char* recipient, int, int, const char*,
                   const char* text, int binary) {
  if (g_refuse) return 0;
  // This callback gets no flags, message id or extras; flags -1 marks an entry that came through
  // it.
  g_received.push_back({connection, sender, recipient, text, "", "", -1, binary});
  return 1;
}

int OnStore(const char* connection, const char* reference, const char* localId, const char* account,
            const char* sender, const char* recipient) {
  g_stored.push_back({connection, reference, localId, account, sender, recipient});
  return 1;
}

int OnLookup(const char*, const char* reference, char* localId, char* account) {
  // Knows one reference, the destination and time stamp of the status report sent in the first
  // test.
  if (std::string(reference) != "4477001:261214101500") return 0;
  snprintf(localId, 150, "OWN7");
  account[0] = '\0';
  return 1;
}

// Parameters go out in the given order and values are not translated, so text must already hold
// CIMD combinations such as _Oa. EncodePacket adds the checksum and framing.
std::string Wire(int op, int number, std::vector<std::pair<int, std::string>> params) {
  Packet p;
  p.op = op;
  p.number = number;
  p.params = std::move(params);
  return EncodePacket(p);
}

Packet Parse(const std::string& content) {
  Packet p;
  DecodeVerdict v = DecodePacket(content, p);
  EXPECT_EQ(v.ec, 0) << content << ": " << v.why;
  // A missing checksum would pass the decoder, but one that is present must match.
  EXPECT_FALSE(v.checksumWrong) << content;
  return p;
}

class CimdSession : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received.clear();
    g_stored.clear();
    g_refuse = false;
    // TearDown clears only the extended callback, so a plain one left by an earlier test is
    // removed here.
    CIMDSetReceiveMessageCallback(nullptr);
    CIMDSetReceiveMessageCallbackEx(OnReceiveEx);
    CIMDSetMessageIdStore(OnStore);
    CIMDSetMessageIdLookup(OnLookup);
    // Restores the wait that the first test shortens to 300.
    CIMDSetResponseTimeout(5000);
  }
  void TearDown() override {
    if (sock >= 0) close(sock);
    CIMDSetReceiveMessageCallbackEx(nullptr);
  }
  void Connect() {
    peer.Listen();
    sock = socket(AF_INET, SOCK_STREAM, 0);
    // The connection can complete before Accept is called because the kernel finishes the
    // handshake for a listening socket; one thread is enough here.
    ASSERT_EQ(CIMDConnect("CIMD - x", sock, "127.0.0.1", peer.port), 0);
    ASSERT_TRUE(peer.Accept());
  }
  StxPeer peer;
  int sock = -1;
  struct Settings {
    // Arrives in the login as the user identity; the password is a separate argument of CIMDBind.
    char UserName[150] = "U";
  } settings;
};

TEST_F(CimdSession, LogsInSubmitsAndTakesAStatusReportWhileItWaits) {
  Connect();
  auto login = std::async(std::launch::async, [&] { return CIMDBind("CIMD - x", sock, &settings, "P"); });
  Packet l = Parse(peer.ReadFrame());
  EXPECT_EQ(l.op, OP_LOGIN);
  EXPECT_EQ(l.number, 1);
  EXPECT_EQ(l.Value(P_USER_IDENTITY), "U");
  EXPECT_EQ(l.Value(P_PASSWORD), "P");
  // A response carries its request's operation plus 50 and the same packet number.
  peer.Write(Wire(51, l.number, {}));
  EXPECT_EQ(login.get(), 0);

  auto submit = std::async(std::launch::async, [&] {
    return CIMDSubmitMessage("CIMD - x", sock, "4477", "BillingInfo=X1; OurMsgId=OWN8", "4477001", 0, 0, "",
                             "hello", 0x02, 0);
  });
  Packet s = Parse(peer.ReadFrame());
  EXPECT_EQ(s.op, OP_SUBMIT);
  // This side numbers its requests 1, 3, 5 while the centre uses even numbers, so requests
  // crossing on the link do not share a number.
  EXPECT_EQ(s.number, 3);
  EXPECT_EQ(s.Value(P_USER_DATA), "hello");
  // Sent ahead of the submit's response on purpose: the waiting call must acknowledge the report
  // with 73:002 and go on waiting for 53:003.
  peer.Write(Wire(23, 2, {{21, "4477001"}, {60, "261214101500"}, {61, "4"}, {63, "261214101600"}}));
  Packet ack = Parse(peer.ReadFrame());
  EXPECT_EQ(ack.op, 73);
  EXPECT_EQ(ack.number, 2);
  // The time stamp differs from the report's, so the two references cannot be mixed up in the
  // checks below.
  peer.Write(Wire(53, s.number, {{21, "4477001"}, {60, "261214102000"}}));
  EXPECT_EQ(submit.get(), 0);

  ASSERT_EQ(g_stored.size(), 1u);
  // The reference joins the response's destination and time stamp, and the local id comes from
  // OurMsgId.
  EXPECT_EQ(g_stored[0], (std::vector<std::string>{"CIMD - x", "4477001:261214102000", "OWN8", "", "4477",
                                                   "4477001"}));
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].flags, 0x0C);
  // OWN7 comes from OnLookup, not from the pending submit, whose id is OWN8.
  EXPECT_EQ(g_received[0].messageId, "OWN7");
  EXPECT_EQ(g_received[0].extras, "");
  EXPECT_EQ(g_received[0].text,
            "id:OWN7 sub:001 dlvrd:001 submit date:2612141015 done date:2612141016 stat:DELIVRD err:000");

  // An error response is the code of its 900.
  auto refused = std::async(std::launch::async, [&] {
    return CIMDSubmitMessage("CIMD - x", sock, "4477", "", "4477001", 0, 0, "", "x", 0, 0);
  });
  Packet s2 = Parse(peer.ReadFrame());
  EXPECT_EQ(s2.number, 5);
  peer.Write(Wire(53, s2.number, {{900, "300"}}));
  EXPECT_EQ(refused.get(), 300);
  EXPECT_STREQ(CIMDErrorText(300), "Incorrect destination address");

  // Shortens the wait, as the peer deliberately leaves the next request unanswered.
  CIMDSetResponseTimeout(300);
  EXPECT_EQ(CIMDEnquireLink("CIMD - x", sock, &settings), ZORBEL_ERR_NO_ANSWER);
  // The alive was sent before the call gave up and still waits in the socket, so it is read only
  // now.
  EXPECT_EQ(Parse(peer.ReadFrame()).op, OP_ALIVE);
  peer.CloseConnection();
  // A closed connection gives a different error from mere silence, and the link's status is 0 from
  // then on.
  EXPECT_EQ(CIMDEnquireLink("CIMD - x", sock, &settings), ZORBEL_ERR_LINK);
  EXPECT_EQ(CIMDCheckLinkStatus("CIMD - x", sock), 0);
}

TEST_F(CimdSession, ReceivePortLinkAnswersBadInputAndChecksTheSmscLogin) {
  sock = peer.Pair();
  // The last two arguments are the user and password that the centre's own login is checked
  // against further down.
  ASSERT_EQ(CIMDAcceptLink("CIMD - smsc:1", sock, "smsc", "pw"), 0);
  // Handles pending input on the test's own thread, so each step is write, serve, then read the
  // answer.
  auto serve = [&] { CIMDYield("CIMD - smsc:1", sock, 200); };
  struct Case {
    std::string bytes;
    const char* answer;  // the answer's op:number and error, "" for none
  } cases[] = {
      {"noise", ""},
      {"\x02" "40:002\tFF\x03", "99:002"},            // wrong checksum: nack
      {"\x02" "77:004\t\x03", "98:004 900:1"},        // unknown operation
      {"\x02" "20:006\t021:1x\t\x03", "98:006 900:8"},  // malformed parameter
      // A message to nobody or from nobody: refused, nothing handed on.
      {"\x02" "20:020\t023:4477\t033:Hi\t\x03", "70:020 900:300"},
      {"\x02" "20:022\t021:1234\t033:Hi\t\x03", "70:022 900:306"},
      {"\x02" "20:024\t\x03", "70:024 900:300"},
      {"\x02" "40:008\t\x03", "90:008"},
      {"\x02" "53:003\t\x03", ""},                     // a response nobody waits for
      {"\x02" "40:010\t" + std::string(9000, 'x') + "\x03", ""},
  };
  // All rows share one link, so each also shows that the input before it, such as noise or a wrong
  // checksum, left the framing intact.
  for (const Case& c : cases) {
    peer.Write(c.bytes);
    serve();
    // Where silence is expected a short wait will do: serve has returned, so an answer would
    // already have been sent.
    std::string got = peer.ReadFrame(c.answer[0] ? 5000 : 100);
    if (!c.answer[0]) {
      // The output is cut to 20 bytes to keep the 9000-byte packet out of the failure message.
      EXPECT_EQ(got, "") << c.bytes.substr(0, 20);
      continue;
    }
    Packet p;
    DecodePacket(got, p);
    char head[16];
    snprintf(head, sizeof head, "%02d:%03d", p.op, p.number);
    std::string verdict = head;
    if (p.Find(P_ERROR_CODE)) verdict += " 900:" + p.Value(P_ERROR_CODE);
    EXPECT_EQ(verdict, c.answer) << c.bytes.substr(0, 20);
  }
  // OnReceiveEx was registered throughout, so an empty list shows that the three incomplete
  // messages were refused before the callback.
  EXPECT_TRUE(g_received.empty());

  // A message: refused with no receiver, handed to the plain receiver when
  // only that one is registered.
  std::string deliver = Wire(20, 12, {{21, "1234"}, {23, "4477"}, {33, "Hi _Oa"}});
  // SetUp left no plain receiver, so from here no callback is registered at all.
  CIMDSetReceiveMessageCallbackEx(nullptr);
  peer.Write(deliver);
  serve();
  EXPECT_EQ(Parse(peer.ReadFrame()).Value(P_ERROR_CODE), "9");
  EXPECT_TRUE(g_received.empty());
  CIMDSetReceiveMessageCallback(OnReceivePlain);
  g_refuse = true;
  peer.Write(deliver);
  serve();
  // A receiver returning 0 gives the centre the same error 9 as having no receiver.
  EXPECT_EQ(Parse(peer.ReadFrame()).Value(P_ERROR_CODE), "9");
  g_refuse = false;
  peer.Write(deliver);
  serve();
  Packet ok = Parse(peer.ReadFrame());
  EXPECT_EQ(ok.op, 70);
  EXPECT_FALSE(ok.Find(P_ERROR_CODE));
  // One entry after three sends: neither refused attempt was recorded, and repeating packet number
  // 12 did not stop the last one.
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].connection, "CIMD - smsc:1");
  EXPECT_EQ(g_received[0].text, "Hi @");

  peer.Write(Wire(1, 14, {{10, "smsc"}, {11, "pw"}}));
  serve();
  EXPECT_FALSE(Parse(peer.ReadFrame()).Find(P_ERROR_CODE));
  // Only the password differs from the accepted login, so error 100 is due to it.
  peer.Write(Wire(1, 16, {{10, "smsc"}, {11, "px"}}));
  serve();
  EXPECT_EQ(Parse(peer.ReadFrame()).Value(P_ERROR_CODE), "100");
  EXPECT_EQ(CIMDCheckLinkStatus("CIMD - smsc:1", sock), 0);
}

}  // namespace
}  // namespace zorbel
