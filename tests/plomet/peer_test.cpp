// The engine against an independent SMPP implementation, the npm package
// "smpp": as SMSC for the engine's client (tests/plomet/peers/smsc.js) and
// as ESME for the engine's server (tests/plomet/peers/esme.js).
#include <deque>
#include <map>
#include <memory>

#include "platform/plomet/engine/sms_text.h"
#include "tests/plomet/smpp_sessions.h"

using namespace smpptest;

namespace {

// Fixture for the tests against the Node peer. The check for the peer stands in SetUp, after the
// base set-up, so it comes before the body of each test here.
class NpmPeer : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    SKIP_WITHOUT_SMPP_PEER();
  }
};

// Starts smsc.js and returns the port it listens on.
unsigned SmscPort(NodePeer& peer) {
  // An empty string from WaitEv means that the event did not come within the time given.
  std::string l = peer.WaitEv("listening", 15000);
  // EXPECT and not ASSERT: a gtest ASSERT needs a function returning void. The caller gets port 0
  // instead and fails at its own check of the bind.
  EXPECT_FALSE(l.empty()) << "the smsc peer did not start (is npm ci done in tests/?)";
  return l.empty() ? 0 : unsigned(JInt(l, "port"));
}

// Submits synchronously with interface version 0x34 and the own id "OWN1", and returns the
// engine's status, 0 for accepted. Leave id null when the SMSC's message id does not matter;
// otherwise it must hold PLOMET_MESSAGE_ID_SIZE characters.
unsigned Submit(ClientSide& c, const char* sender, const char* recip, int dcs, const char* udh,
                const char* data, int flags, int binary, const char* options,
                char* id = nullptr) {
  return plomet::SMPPSubmitMessage(c.fd, nullptr, kConn, 0x34, sender, recip, 0, dcs, udh, data,
                                   flags, binary, id, "OWN1", options);
}

// Returns a copy taken under the lock, so the caller can read it without holding gSeen.mu. It is
// empty when nothing has arrived, so wait on ReceivedCount before indexing the fields.
std::vector<std::string> LastReceived() {
  std::lock_guard<std::mutex> g(gSeen.mu);
  return gSeen.received.empty() ? std::vector<std::string>() : gSeen.received.back();
}

// Takes gSeen.mu itself, and that mutex is not recursive: calling this with the lock held would
// deadlock.
size_t ReceivedCount() {
  std::lock_guard<std::mutex> g(gSeen.mu);
  return gSeen.received.size();
}

}  // namespace

TEST_F(NpmPeer, ClientBindsAsEachTypeWithItsCredentials) {
  NodePeer peer("smsc.js", R"({"password":"pw"})");
  // The port is read once and kept, because WaitEv hands out an event once and the peer's
  // "listening" event serves for all four binds.
  unsigned port = SmscPort(peer);
  struct {
    int type;
    const char* kind;
    const char* password;
    int version;
    unsigned status;
  } cases[] = {{PLOMET_BIND_TRANSMITTER, "bind_transmitter", "pw", 0x34, 0},
               {PLOMET_BIND_RECEIVER, "bind_receiver", "pw", 0x34, 0},
               {PLOMET_BIND_TRANSCEIVER, "bind_transceiver", "pw", 0x33, 0},
               {PLOMET_BIND_TRANSMITTER, "bind_transmitter", "bad", 0x34, 0x0E}};
  for (auto& c : cases) {
    ClientSide client;
    EXPECT_EQ(client.Bind(port, c.type, c.password, c.version), c.status) << c.kind;
    // Taking one bind event per round keeps the events in step with the cases, the refused bind
    // included.
    std::string ev = peer.WaitEv("bind");
    EXPECT_EQ(J(ev, "kind"), c.kind);
    EXPECT_EQ(J(ev, "system_id"), "user");
    EXPECT_EQ(J(ev, "password"), c.password);
    EXPECT_EQ(J(ev, "system_type"), "VMA");
    EXPECT_EQ(JInt(ev, "interface_version"), c.version);
    // A refused bind must leave the link reported as down, even though the TCP connection itself
    // was made.
    EXPECT_EQ(plomet::SMPPCheckLinkStatus(client.fd, nullptr, kConn), c.status == 0 ? 1 : 0);
  }
}

// All five forms are submitted first; the peer's submit events are then read back in the same
// order, so the checks below depend on the order of the cases.
TEST_F(NpmPeer, ClientSubmitsEveryMessageFormTheSmscUnderstands) {
  NodePeer peer("smsc.js", "{}");
  ClientSide client;
  ASSERT_EQ(client.Bind(SmscPort(peer), PLOMET_BIND_TRANSMITTER), 0u);
  char id[PLOMET_MESSAGE_ID_SIZE];
  // The 6 is the length in octets of the header 050003AA0201 used with this segment. Those 48 bits
  // are no multiple of seven, so one fill bit puts the text on the septet boundary at bit 49.
  std::string segment = plomet::HexEncode(plomet::PackSeptets(plomet::Utf8ToGsm("part one"), 6));
  struct {
    const char* what;
    const char* sender;
    int dcs;
    const char* udh;
    std::string data;
    int flags, binary;
    const char* options;
  } cases[] = {
      {"GSM text", "+4412", 0, "", "Hi € [ok]", 0x02, 0,
       "ServiceType=WAP; Validity=2d; SMPPOption_user_message_reference=7"},
      {"UCS-2 text", "Vantrel", 8, "", "Привет", 0x40, 0, ""},
      {"long-text segment", "1234", 0, "050003AA0201", segment, 0, 1, ""},
      {"8-bit data with ports", "1234", 4, "0605040B8423F0", "DEADBEEF", 0, 1, ""},
      {"long text in message_payload", "1234", 0, "", std::string(300, 'x'), 0, 0, ""},
  };
  int n = 0;
  for (auto& c : cases) {
    // A failure stops the test here, since a missing submission would shift the expected ids and
    // the events read later.
    ASSERT_EQ(Submit(client, c.sender, "447700900123", c.dcs, c.udh, c.data.c_str(), c.flags,
                     c.binary, c.options, id),
              0u)
        << c.what;
    char expect[16];
    // The peer counts its ids in upper-case hex from M1, so these five get M1 to M5.
    snprintf(expect, sizeof expect, "M%X", ++n);
    EXPECT_STREQ(id, expect) << c.what;
  }
  std::string ev = peer.WaitEv("submit");
  EXPECT_EQ(J(ev, "text"), "Hi € [ok]");
  // The leading plus of "+4412" is not sent as a digit; it becomes type of number 1,
  // international.
  EXPECT_EQ(J(ev, "source_addr"), "4412");
  EXPECT_EQ(JInt(ev, "source_addr_ton"), 1);
  EXPECT_EQ(J(ev, "destination_addr"), "447700900123");
  // Flag 0x02 asks for a receipt on any final outcome and goes out as registered_delivery 1. Flag
  // 0x40 in the next case becomes 2, a receipt on failure.
  EXPECT_EQ(JInt(ev, "registered_delivery"), 1);
  EXPECT_EQ(J(ev, "service_type"), "WAP");
  // The peer reads the relative validity as a time two days ahead.
  EXPECT_NEAR(JInt(ev, "validity_s"), 2 * 86400, 120);
  // An SMPPOption_ entry in the options string travels as the optional parameter of that name.
  EXPECT_EQ(JInt(ev, "tlv_user_message_reference"), 7);
  ev = peer.WaitEv("submit");
  EXPECT_EQ(JInt(ev, "data_coding"), 8);
  EXPECT_EQ(J(ev, "hex"), plomet::HexEncode(plomet::Utf8ToUcs2("Привет")));
  // A sender with letters, here "Vantrel", goes out as type of number 5, alphanumeric.
  EXPECT_EQ(JInt(ev, "source_addr_ton"), 5);
  EXPECT_EQ(JInt(ev, "registered_delivery"), 2);
  ev = peer.WaitEv("submit");
  // The peer reports the header without its leading length octet, so 050003AA0201 shows up as
  // 0003AA0201.
  EXPECT_EQ(J(ev, "udh"), "0003AA0201");
  EXPECT_EQ(J(ev, "text"), "part one");  // septets unpacked, one per octet
  // 0x40 is the esm_class bit saying that the message data starts with a user data header.
  EXPECT_EQ(JInt(ev, "esm_class"), 0x40);
  ev = peer.WaitEv("submit");
  EXPECT_EQ(J(ev, "udh"), "05040B8423F0");
  EXPECT_EQ(J(ev, "hex"), "DEADBEEF");
  ev = peer.WaitEv("submit");
  // 300 characters do not fit in short_message, which holds at most 254 octets, so the engine has
  // to move the text to message_payload.
  EXPECT_EQ(J(ev, "payload"), "true");
  EXPECT_EQ(J(ev, "text"), std::string(300, 'x'));
}

TEST_F(NpmPeer, ClientGetsThrottlingAndQueueFullAnswers) {
  NodePeer peer("smsc.js", R"({"throttleEvery":2,"qfullEvery":3})");
  ClientSide client;
  ASSERT_EQ(client.Bind(SmscPort(peer), PLOMET_BIND_TRANSCEIVER), 0u);
  // Every second submission is throttled (0x58) and every third meets a full queue (0x14). The
  // sixth is both, and throttling wins.
  const unsigned expect[] = {0, 0x58, 0x14, 0x58, 0, 0x58};
  for (unsigned e : expect) EXPECT_EQ(Submit(client, "1", "2", 0, "", "x", 0, 0, ""), e);
}

TEST_F(NpmPeer, ClientReceivesReceiptsAndMessages) {
  NodePeer peer("smsc.js", R"({"receipts":true})");
  ClientSide client;
  ASSERT_EQ(client.Bind(SmscPort(peer), PLOMET_BIND_TRANSCEIVER), 0u);
  char id[PLOMET_MESSAGE_ID_SIZE];
  ASSERT_EQ(Submit(client, "1234", "4477", 0, "", "please confirm", 0x02, 0, "", id), 0u);
  // No other thread serves this link, so the wait itself has to keep yielding for the receipt to
  // be read and answered.
  ASSERT_TRUE(Eventually([&] {
    client.Yield(10);
    return ReceivedCount() == 1;
  }));
  auto r = LastReceived();
  EXPECT_EQ(r[0], kConn);
  // A receipt runs the other way from its message: the original recipient 4477 is now the sender.
  EXPECT_EQ(r[1], "4477");
  EXPECT_EQ(r[2], "1234");
  EXPECT_EQ(r[7], "12");  // receipt (0x04) + delivered (0x08)
  EXPECT_EQ(r[9], id);
  // rfind with start 0 can match at the very beginning alone, so 0 here means that the text starts
  // with the id.
  EXPECT_EQ(r[6].rfind(std::string("id:") + id, 0), 0u);
  EXPECT_NE(r[10].find(std::string("ReceiptMsgIdOrig=") + id), std::string::npos);
  // Taking this answer now keeps the deliver_resp events in step with the messages of the loop
  // below.
  EXPECT_EQ(J(peer.WaitEv("deliver_resp"), "status"), "0");

  // Mobile-originated messages in their several forms.
  struct {
    const char* cmd;
    const char* text;
    const char* udh;
    int binary;
  } cases[] = {
      {R"({"cmd":"deliver","fields":{"source_addr":"4477","destination_addr":"1234","data_coding":0},"text":"Hello € {}"})",
       "Hello € {}", "", 0},
      {R"({"cmd":"deliver","fields":{"source_addr":"4477","destination_addr":"1234","data_coding":8},"hex":"041F04400438"})",
       "041F04400438", "", 1},
      {R"({"cmd":"deliver","fields":{"source_addr":"4477","destination_addr":"1234","data_coding":0},"udh":"0500030A0201","text":"abc"})",
       nullptr, "0500030A0201", 1},
      {R"({"cmd":"deliver","fields":{"source_addr":"4477","destination_addr":"1234","data_coding":0},"payload":true,"text":"long one"})",
       "long one", "", 0},
  };
  // Starts at 1 because the receipt above is already counted in gSeen.received.
  size_t want = 1;
  for (auto& c : cases) {
    peer.Send(c.cmd);
    ++want;
    ASSERT_TRUE(Eventually([&] {
      client.Yield(10);
      return ReceivedCount() == want;
    })) << c.cmd;
    r = LastReceived();
    // The text is null for the segment, whose data arrives as hex of packed septets and is checked
    // after the loop. Comparing a std::string with a null pointer would be undefined.
    if (c.text) {
      EXPECT_EQ(r[6], c.text);
    }
    // Here the header keeps its length octet, unlike in the peer's own reports.
    EXPECT_EQ(r[5], c.udh);
    EXPECT_EQ(r[8], std::to_string(c.binary));
    EXPECT_EQ(r[7], "0");
    EXPECT_EQ(J(peer.WaitEv("deliver_resp"), "status"), "0");
  }
  // r still holds the last case, the one sent in message_payload, which must arrive like any
  // ordinary text.
  EXPECT_EQ(r[6], "long one");
  // Index 3 is the segment: 0 is the receipt, 1 the GSM text and 2 the UCS-2 one. Its septets are
  // packed for the six-octet header.
  EXPECT_EQ(gSeen.received[3][6], plomet::HexEncode(plomet::PackSeptets("abc", 6)));
}

TEST_F(NpmPeer, ClientEnquireLinkBothWaysAndUnbindFromEitherSide) {
  // The peer sends enquire_links of its own every 50 ms, which the client can answer while it
  // yields.
  NodePeer peer("smsc.js", R"({"enquireMs":50})");
  unsigned port = SmscPort(peer);
  {
    ClientSide client;
    ASSERT_EQ(client.Bind(port, PLOMET_BIND_TRANSCEIVER), 0u);
    std::string answered;
    ASSERT_TRUE(Eventually([&] {
      client.Yield(10);
      // A wait of 0 just polls, so the loop goes straight back to yielding; blocking here would
      // hold up the answer being waited for.
      answered = peer.WaitEv("enquire_resp", 0);
      return !answered.empty();
    }));
    EXPECT_EQ(J(answered, "status"), "0");
    EXPECT_EQ(plomet::SMPPEnquireLink(client.fd, nullptr, kConn, 0x34), 0);
    EXPECT_FALSE(peer.WaitEv("enquire_link").empty());
    // The SMSC unbinds: the yield reports the link as failed.
    peer.Send(R"({"cmd":"unbind"})");
    int fail = 0;
    ASSERT_TRUE(Eventually([&] {
      plomet::SMPPYield(client.fd, nullptr, kConn, 0x34, 10, &fail);
      return fail != 0;
    }));
    // The client must still answer the SMSC's unbind before it gives the link up.
    EXPECT_EQ(J(peer.WaitEv("unbind_resp"), "status"), "0");
    EXPECT_EQ(plomet::SMPPCheckLinkStatus(client.fd, nullptr, kConn), 0);
    EXPECT_NE(plomet::SMPPEnquireLink(client.fd, nullptr, kConn, 0x34), 0);
  }
  {
    ClientSide client;
    ASSERT_EQ(client.Bind(port, PLOMET_BIND_TRANSMITTER), 0u);
    EXPECT_EQ(plomet::SMPPUnbind(client.fd, nullptr, kConn, 0x34), 0u);
    EXPECT_FALSE(peer.WaitEv("unbind").empty());
  }
}

// With reorder 5 the answers come last-first within each group, so an engine that matched them by
// arrival would give entry 0 the id M5 and not M1.
TEST_F(NpmPeer, OutOfOrderAnswersCompleteTheirOwnEntries) {
  NodePeer peer("smsc.js", R"({"reorder":5})");
  ClientSide client;
  ASSERT_EQ(client.Bind(SmscPort(peer), PLOMET_BIND_TRANSMITTER), 0u);
  // Sized up front so that no entry moves while the engine holds its pointer. Twenty entries make
  // four full groups of five, leaving none in an unfinished group.
  std::vector<ClientEntry> entries(20);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string text = "m" + std::to_string(i);
    ASSERT_EQ(plomet::SMPPSubmitMessageAsync(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "",
                                             text.c_str(), 0, 0, nullptr, "", "", entries[i].Ptr()),
              0u);
  }
  ASSERT_TRUE(Eventually([&] {
    client.Yield(10);
    for (auto& e : entries)
      if (!e.Done()) return false;
    return true;
  }));
  // The SMSC numbers its ids in the order the submissions arrived and
  // answers each group of five last-first.
  for (size_t i = 0; i < entries.size(); ++i) {
    char expect[24];
    // The ids are hex and start at 1: entry 9 expects MA and entry 15 expects M10.
    snprintf(expect, sizeof expect, "M%zX", i + 1);
    EXPECT_EQ(entries[i].Status(), 0u);
    EXPECT_EQ(entries[i].MessageId(), expect) << i;
  }
}

// The gateway's windowed sender in miniature: 1000 messages, at most 10
// outstanding, retried after throttling or a lost link, reconnecting once
// the SMSC cuts the connection.
TEST_F(NpmPeer, ThousandWindowedSubmitsAllEndWithNothingLeftWaiting) {
  NodePeer peer("smsc.js", R"({"reorder":3,"throttleEvery":7,"dropAt":500})");
  unsigned port = SmscPort(peer);
  const size_t kMessages = 1000, kWindow = 10;
  std::deque<size_t> todo;
  for (size_t i = 0; i < kMessages; ++i) todo.push_back(i);
  // Held by pointer, so the entries stay in place while the vector grows, and kept to the end so
  // that the last check can see each one done.
  std::vector<std::unique_ptr<ClientEntry>> all;
  std::vector<std::pair<ClientEntry*, size_t>> outstanding;
  std::set<size_t> accepted;
  size_t throttled = 0, lost = 0, reconnects = 0;
  auto client = std::make_unique<ClientSide>();
  ASSERT_EQ(client->Bind(port, PLOMET_BIND_TRANSMITTER), 0u);
  // Should an entry never end, the loop stops here and the counts below fail, instead of the test
  // hanging.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (accepted.size() < kMessages && Clock::now() < deadline) {
    int fail = 0;
    while (outstanding.size() < kWindow && !todo.empty()) {
      all.push_back(std::make_unique<ClientEntry>(30));
      std::string text = "msg" + std::to_string(todo.front());
      unsigned st = plomet::SMPPSubmitMessageAsync(client->fd, nullptr, kConn, 0x34, "1", "2", 0, 0,
                                                   "", text.c_str(), 0, 0, nullptr, "", "",
                                                   all.back()->Ptr());
      if (st != 0) {
        fail = 1;
        all.pop_back();
        break;
      }
      outstanding.emplace_back(all.back().get(), todo.front());
      todo.pop_front();
    }
    plomet::SMPPYield(client->fd, nullptr, kConn, 0x34, 1, &fail);
    // The index moves on past unfinished entries alone: erasing shifts the next one into place i.
    for (size_t i = 0; i < outstanding.size();) {
      ClientEntry* e = outstanding[i].first;
      if (!e->Done()) {
        ++i;
        continue;
      }
      if (e->Status() == 0) {
        accepted.insert(outstanding[i].second);
      } else {
        (e->Status() == 0x58 ? throttled : lost)++;
        todo.push_back(outstanding[i].second);
      }
      outstanding.erase(outstanding.begin() + long(i));
    }
    if (fail) {
      // Leaving the link: everything handed over must have ended already.
      EXPECT_TRUE(outstanding.empty());
      // One cut is expected, so the checks below want exactly one reconnection.
      ++reconnects;
      client = std::make_unique<ClientSide>();
      ASSERT_EQ(client->Bind(port, PLOMET_BIND_TRANSMITTER), 0u);
    }
  }
  EXPECT_EQ(accepted.size(), kMessages);
  EXPECT_TRUE(outstanding.empty());
  for (auto& e : all) EXPECT_TRUE(e->Done());
  // Getting 1000 accepted with every seventh refused takes about 1166 submissions, some 166 of
  // them throttled; 100 leaves room for the cut.
  EXPECT_GT(throttled, 100u);
  EXPECT_GE(lost, 1u);
  EXPECT_EQ(reconnects, 1u);
  EXPECT_EQ(peer.All("drop").size(), 1u);
}

TEST_F(NpmPeer, ServerTakesSubmissionsFromTheClient) {
  ServerSide server;
  // The server has to be started first, because its port goes into the peer's start parameters.
  server.Start();
  NodePeer esme("esme.js", "{\"port\":" + std::to_string(server.port) +
                               R"(,"bind":"transmitter","system_id":"user","password":"secret"})");
  std::string ev = esme.WaitEv("bind_resp", 15000);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(J(ev, "status"), "0");
  EXPECT_EQ(J(ev, "system_id"), "Vantrel");
  EXPECT_EQ(JInt(ev, "sc_interface_version"), 0x34);
  esme.Send(R"({"cmd":"submit","tag":"a","fields":{"source_addr":"4477","destination_addr":"1234","data_coding":0,"registered_delivery":1,"service_type":"ABC"},"tlvs":{"user_message_reference":5},"text":"Hello € x"})");
  ev = esme.WaitEv("submit_resp");
  EXPECT_EQ(J(ev, "status"), "0");
  EXPECT_EQ(J(ev, "message_id"), "Q0001");
  {
    // Held for this block alone, so the server's callbacks can record the next submission while
    // this thread waits for its answer.
    std::lock_guard<std::mutex> g(gSeen.mu);
    ASSERT_EQ(gSeen.submitted.size(), 1u);
    auto& s = gSeen.submitted[0];
    EXPECT_EQ(s[0], "127.0.0.1");
    EXPECT_EQ(s[1], "user");
    EXPECT_EQ(s[2], "4477");
    EXPECT_EQ(s[3], "1234");
    EXPECT_EQ(s[7], "Hello € x");
    // The reverse of the client's mapping: registered_delivery 1 reaches the callback as flag 2.
    EXPECT_EQ(s[8], "2");
    // The optional parameter is named by its tag in hex: user_message_reference is 0x0204.
    EXPECT_EQ(s[11], "ServiceType=ABC;SMPPOption_0204=5");
    gSeen.serverStatus = 0x58;
  }
  esme.Send(R"({"cmd":"submit","tag":"b","fields":{"destination_addr":"1234","data_coding":8},"udh":"0500030B0201","hex":"0041"})");
  ev = esme.WaitEv("submit_resp");
  EXPECT_EQ(J(ev, "status"), std::to_string(0x58));
  std::lock_guard<std::mutex> g(gSeen.mu);
  // The refused submission is recorded as well, because the refusal is the callback's own answer.
  ASSERT_EQ(gSeen.submitted.size(), 2u);
  EXPECT_EQ(gSeen.submitted[1][6], "0500030B0201");
  // Data with a header or in UCS-2 is handed over as hex, with the binary field set to 1.
  EXPECT_EQ(gSeen.submitted[1][7], "0041");
  EXPECT_EQ(gSeen.submitted[1][9], "1");
}

TEST_F(NpmPeer, ServerRefusesABadLogin) {
  ServerSide server;
  server.Start();
  NodePeer esme("esme.js", "{\"port\":" + std::to_string(server.port) +
                               R"(,"bind":"transceiver","system_id":"user","password":"nope"})");
  std::string ev = esme.WaitEv("bind_resp", 15000);
  EXPECT_EQ(J(ev, "status"), std::to_string(0x0D));
  // A refused login ends the server's session without the client having to close or unbind.
  EXPECT_TRUE(server.WaitEnded(3000));
  EXPECT_FALSE(server.accepted);
}

TEST_F(NpmPeer, ServerDeliversToAReceivingClient) {
  ServerSide server;
  server.Start();
  NodePeer esme("esme.js", "{\"port\":" + std::to_string(server.port) +
                               R"(,"bind":"receiver","system_id":"user","password":"secret",)"
                               R"("deliverStatuses":[0,88,20,8]})");
  ASSERT_EQ(J(esme.WaitEv("bind_resp", 15000), "status"), "0");
  // The peer can see its bind_resp before the server's thread has set accepted, so wait for that
  // before using the socket.
  ASSERT_TRUE(Eventually([&] { return bool(server.accepted); }));
  int sfd = server.sock;
  // These are the peer's deliverStatuses in hex: 88 is 0x58 and 20 is 0x14. The peer's answer
  // comes back as the result of the call.
  const unsigned expect[] = {0, 0x58, 0x14, 0x08};
  for (unsigned e : expect)
    EXPECT_EQ(plomet::SMPPServerSubmitMessage(sfd, nullptr, "user", "4477", "1234", 0, 0, "",
                                              "Grüße €", 0, 0, "", 0, "ServiceType=XY"),
              e);
  std::string ev = esme.WaitEv("deliver");
  EXPECT_EQ(J(ev, "text"), "Grüße €");
  EXPECT_EQ(J(ev, "source_addr"), "4477");
  EXPECT_EQ(J(ev, "service_type"), "XY");
  // A receipt for a message the client submitted earlier.
  EXPECT_EQ(plomet::SMPPServerSubmitMessage(sfd, nullptr, "user", "1234", "4477", 0, 0, "",
                                            "id:Q0009 sub:001 dlvrd:001 stat:DELIVRD err:000",
                                            0x0C, 0, "Q0009", 0, ""),
            0u);
  // Four messages came before the receipt. One was read above, and these three are skipped to
  // reach it.
  for (int i = 0; i < 3; ++i) esme.WaitEv("deliver");
  ev = esme.WaitEv("deliver");
  // Of the flags 0x0C, 0x04 marks a receipt and gives esm_class 4, while 0x08 means delivered and
  // gives message_state 2.
  EXPECT_EQ(JInt(ev, "esm_class"), 4);
  EXPECT_EQ(J(ev, "tlv_receipted_message_id"), "Q0009");
  EXPECT_EQ(JInt(ev, "tlv_message_state"), 2);
  EXPECT_EQ(J(ev, "text"), "id:Q0009 sub:001 dlvrd:001 stat:DELIVRD err:000");
  // Asynchronous deliveries within a window.
  std::vector<ServerEntry> entries(8);
  for (auto& e : entries)
    ASSERT_EQ(plomet::SMPPServerSubmitMessageNew(sfd, nullptr, "user", "1", "2", 0, 4, "", "00FF",
                                                 0, 1, "", 0, "", e.Ptr()),
              0u);
  // No yielding is needed here, as the server's own thread serves the link.
  ASSERT_TRUE(Eventually([&] {
    for (auto& e : entries)
      if (!e.Done()) return false;
    return true;
  }));
  std::multiset<unsigned> statuses;
  for (auto& e : entries) statuses.insert(e.Status());
  // The peer cycles through its four statuses. Five deliveries came before, so these eight start
  // at the second status, 0x58, and meet each one twice. A multiset leaves the order of completion
  // open.
  EXPECT_EQ(statuses, (std::multiset<unsigned>{0, 0, 0x58, 0x58, 0x14, 0x14, 8, 8}));
}

TEST_F(NpmPeer, ServerEnquireLinkAndUnbindByTheClient) {
  ServerSide server;
  server.Start();
  NodePeer esme("esme.js", "{\"port\":" + std::to_string(server.port) +
                               R"(,"bind":"transceiver","system_id":"user","password":"secret"})");
  ASSERT_EQ(J(esme.WaitEv("bind_resp", 15000), "status"), "0");
  ASSERT_TRUE(Eventually([&] { return bool(server.accepted); }));
  esme.Send(R"({"cmd":"enquire"})");
  EXPECT_EQ(J(esme.WaitEv("enquire_resp"), "status"), "0");
  // The server's own thread serves the link, so this call can wait for the answer without a pump.
  EXPECT_EQ(plomet::SMPPServerEnquireLink(server.sock, nullptr, "user"), 0);
  EXPECT_FALSE(esme.WaitEv("enquire_link").empty());
  esme.Send(R"({"cmd":"unbind"})");
  // The unbind has to be answered before the session ends, and the stop flag must then be set.
  EXPECT_EQ(J(esme.WaitEv("unbind_resp"), "status"), "0");
  EXPECT_TRUE(server.WaitEnded(3000));
  EXPECT_TRUE(server.stopFlag);
}
