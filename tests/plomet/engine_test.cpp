// The engine's client against the engine's server (and against raw sockets
// that misbehave) on loopback: login, submissions both ways, receipts,
// asynchronous entries and how each of them ends, bad input on a live
// session, and the exported entry points of Plomet.DLL.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/plomet/engine/api.h"
#include "platform/plomet/engine/pdu_codec.h"
#include "platform/plomet/engine/sms_text.h"
#include "tests/plomet/smpp_sessions.h"

using namespace smpptest;

class Engine : public EngineFixture {};

template <typename Entries>
size_t DoneCount(const Entries& entries) {
  size_t n = 0;
  for (const auto& e : entries) n += e.Done() ? 1 : 0;
  return n;
}

// The caller holds gSeen.mu, with every one of n entries done. The event
// comes once per serving of the link that completed some (never per
// entry, never without a new completion), and the last one after all.
void ExpectOneSignalPerBatch(const char* name, const std::string& instance, size_t n) {
  std::vector<size_t> done;
  for (size_t i = 0; i < gSeen.events.size(); ++i)
    if (gSeen.events[i].first == name && gSeen.events[i].second == instance) done.push_back(gSeen.doneAtEvent[i]);
  gSeen.doneCount = nullptr;
  ASSERT_FALSE(done.empty());
  EXPECT_LE(done.size(), n);
  EXPECT_EQ(done.back(), n);
  for (size_t i = 1; i < done.size(); ++i) EXPECT_GT(done[i], done[i - 1]) << i;
}

TEST_F(Engine, LoginIsDecidedByTheServerAndEachBindTypeWorks) {
  struct {
    int bindType;
    const char* password;
    unsigned expect;
  } cases[] = {{PLOMET_BIND_TRANSMITTER, "secret", 0},
               {PLOMET_BIND_RECEIVER, "secret", 0},
               {PLOMET_BIND_TRANSCEIVER, "secret", 0},
               {PLOMET_BIND_TRANSMITTER, "wrong", 0x0D}};
  for (auto& c : cases) {
    ServerSide server;
    server.Start();
    ClientSide client;
    EXPECT_EQ(client.Bind(server.port, c.bindType, c.password), c.expect) << c.bindType;
    ASSERT_TRUE(Eventually([&] { return server.accepted || server.ended; }));
    EXPECT_EQ(server.account, "user");
    EXPECT_EQ(server.givenPassword, c.password);
    EXPECT_EQ(int(server.bindType), c.bindType);
    EXPECT_EQ(server.version, 0x34);
    EXPECT_EQ(plomet::SMPPCheckLinkStatus(client.fd, nullptr, kConn), c.expect == 0 ? 1 : 0);
  }
}

TEST_F(Engine, SubmissionsReachTheServerCallbackAndCarryItsAnswer) {
  ServerSide server;
  server.Start();
  ClientSide client;
  ASSERT_EQ(client.Bind(server.port, PLOMET_BIND_TRANSMITTER), 0u);
  char id[PLOMET_MESSAGE_ID_SIZE] = "junk";
  unsigned st = plomet::SMPPSubmitMessage(client.fd, nullptr, kConn, 0x34, "+4412", "5678", 0, 0,
                                          "", "Hi €", 0x02, 0, id, "ABCD0001",
                                          "LocalUser=alice; ServiceType=WAP");
  EXPECT_EQ(st, 0u);
  EXPECT_STREQ(id, "Q0001");
  {
    std::lock_guard<std::mutex> g(gSeen.mu);
    ASSERT_EQ(gSeen.submitted.size(), 1u);
    auto& s = gSeen.submitted[0];
    EXPECT_EQ(s[0], "127.0.0.1");
    EXPECT_EQ(s[1], "user");
    EXPECT_EQ(s[2], "4412");
    EXPECT_EQ(s[3], "5678");
    EXPECT_EQ(s[7], "Hi €");
    EXPECT_EQ(s[8], "2");  // receipt requested
    EXPECT_EQ(s[9], "0");
    EXPECT_EQ(s[11], "ServiceType=WAP");
    EXPECT_EQ(s[12], "");  // the id buffer starts empty
    // The synchronous path records the SMSC id under the own id.
    ASSERT_EQ(gSeen.stored.size(), 1u);
    EXPECT_EQ(gSeen.stored[0], (std::vector<std::string>{kConn, "Q0001", "ABCD0001", "alice",
                                                         "+4412", "5678"}));
    gSeen.serverStatus = 0x58;
  }
  st = plomet::SMPPSubmitMessage(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "", "x", 0, 0, id,
                                 "ABCD0002", "");
  EXPECT_EQ(st, 0x58u);
  EXPECT_STREQ(id, "");
  EXPECT_STREQ(plomet::SMPPErrorText(st),
               "Throttling error (ESME has exceeded allowed message limits)");
  EXPECT_EQ(gSeen.stored.size(), 1u);  // nothing stored for a refusal

  // Asynchronous: each entry gets its own answer and id; the interface
  // event is signalled for the connection once per serving of the link
  // that completed entries.
  std::vector<ClientEntry> entries(20);
  {
    std::lock_guard<std::mutex> g(gSeen.mu);
    gSeen.serverStatus = 0;
    gSeen.doneCount = [&entries] { return DoneCount(entries); };
  }
  // The gateway hears of each result before the entry is marked done.
  static std::atomic<int> early{0}, late{0};
  plomet::SMPPSetSubmitCompleteFunction([](void* entry, unsigned status) {
    int32_t done;
    memcpy(&done, static_cast<char*>(entry) + PLOMET_CENTRY_DONE, 4);
    (done == 0 && status == 0 ? early : late)++;
  });
  for (auto& e : entries)
    ASSERT_EQ(plomet::SMPPSubmitMessageAsync(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "",
                                             "async", 0, 0, nullptr, "X", "", e.Ptr()),
              0u);
  ASSERT_TRUE(Eventually([&] {
    client.Yield(5);
    for (auto& e : entries)
      if (!e.Done()) return false;
    return true;
  }));
  plomet::SMPPSetSubmitCompleteFunction(nullptr);
  EXPECT_EQ(early.load(), 20);
  EXPECT_EQ(late.load(), 0);
  std::set<std::string> ids;
  for (auto& e : entries) {
    EXPECT_EQ(e.Status(), 0u);
    EXPECT_TRUE(e.HasMessageId());
    ids.insert(e.MessageId());
  }
  EXPECT_EQ(ids.size(), entries.size());
  std::lock_guard<std::mutex> g(gSeen.mu);
  EXPECT_EQ(gSeen.stored.size(), 1u);  // the asynchronous path leaves storing to the gateway
  ExpectOneSignalPerBatch("SmppSubmitAsync", kConn, entries.size());
}

TEST_F(Engine, ServerDeliversMessagesAndReceiptsToItsClient) {
  ServerSide server;
  server.Start();
  ClientSide client;
  ASSERT_EQ(client.Bind(server.port, PLOMET_BIND_RECEIVER), 0u);
  ASSERT_TRUE(Eventually([&] { return bool(server.accepted); }));
  Pumper pump(client);
  int sfd = server.sock;
  // A transmitter-only submission from a receiver is refused by the engine.
  EXPECT_EQ(plomet::SMPPSubmitMessage(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "", "x", 0, 0,
                                      nullptr, "", ""),
            PLOMET_ERR_NOT_BOUND);
  EXPECT_EQ(plomet::SMPPServerSubmitMessage(sfd, nullptr, "user", "447700900123", "1234", 0, 0, "",
                                            "hello", 0, 0, "", 0, "ServiceType=ABC"),
            0u);
  EXPECT_EQ(plomet::SMPPServerSubmitMessage(sfd, nullptr, "user", "1234", "4477", 0, 0, "",
                                            "id:Q0007 stat:DELIVRD", 0x0C, 0, "Q0007", 0, ""),
            0u);
  std::vector<ServerEntry> entries(5);
  {
    std::lock_guard<std::mutex> g(gSeen.mu);
    gSeen.doneCount = [&entries] { return DoneCount(entries); };
  }
  for (auto& e : entries)
    ASSERT_EQ(plomet::SMPPServerSubmitMessageNew(sfd, nullptr, "user", "1", "2", 0, 4, "",
                                                 "0102", 0, 1, "", 0, "", e.Ptr()),
              0u);
  ASSERT_TRUE(Eventually([&] {
    for (auto& e : entries)
      if (!e.Done()) return false;
    return true;
  }));
  for (auto& e : entries) EXPECT_EQ(e.Status(), 0u);
  // The server's thread tells of the last completions at the end of its
  // serving, a moment after they show.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(gSeen.mu);
    return !gSeen.doneAtEvent.empty() && gSeen.doneAtEvent.back() == entries.size();
  }));
  std::lock_guard<std::mutex> g(gSeen.mu);
  ASSERT_EQ(gSeen.received.size(), 7u);
  auto& m = gSeen.received[0];
  EXPECT_EQ(m[1], "447700900123");
  EXPECT_EQ(m[6], "hello");
  EXPECT_EQ(m[10], "ServiceType=ABC");
  auto& r = gSeen.received[1];
  EXPECT_EQ(r[7], "12");  // receipt, delivered
  EXPECT_EQ(r[9], "Q0007");
  EXPECT_EQ(r[6], "id:Q0007 stat:DELIVRD");
  EXPECT_EQ(gSeen.received[2][6], "0102");
  EXPECT_EQ(gSeen.received[2][8], "1");
  char inst[16];
  snprintf(inst, sizeof inst, "%08X", unsigned(sfd));
  ExpectOneSignalPerBatch("SmppSubmitAsync", inst, entries.size());
}

TEST_F(Engine, QueuedReceptionWaitsForTheDrainAndSignalsItsEvent) {
  ServerSide server;
  server.Start();
  ClientSide client;
  plomet::SMPPSetAsyncReceive(kConn, 1);
  ASSERT_EQ(client.Bind(server.port, PLOMET_BIND_TRANSCEIVER), 0u);
  ASSERT_TRUE(Eventually([&] { return bool(server.accepted); }));
  {
    Pumper pump(client);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(plomet::SMPPServerSubmitMessage(server.sock, nullptr, "user", "1", "2", 0, 0, "",
                                                "queued", 0, 0, "", 0, ""),
                0u);
  }
  {
    std::lock_guard<std::mutex> g(gSeen.mu);
    EXPECT_TRUE(gSeen.received.empty());
    size_t n = 0;
    for (auto& ev : gSeen.events)
      if (ev.first == "SmppReceiveAsync" && ev.second == kConn) ++n;
    EXPECT_EQ(n, 3u);
  }
  EXPECT_EQ(plomet::SMPPReceiveFromAsyncQ(kConn), 3);
  EXPECT_EQ(plomet::SMPPReceiveFromAsyncQ(kConn), 0);
  std::lock_guard<std::mutex> g(gSeen.mu);
  ASSERT_EQ(gSeen.received.size(), 3u);
  EXPECT_EQ(gSeen.received[2][6], "queued");
}

TEST_F(Engine, EveryAsynchronousEntryEndsWhateverHappens) {
  // Time-out: the SMSC never answers.
  {
    SilentSmsc smsc;
    ClientSide client;
    ASSERT_EQ(client.Bind(smsc.port, PLOMET_BIND_TRANSMITTER), 0u);
    smsc.Ready();
    ClientEntry timed(1), givenUp(60), lost(60);
    for (ClientEntry* e : {&timed, &givenUp})
      ASSERT_EQ(plomet::SMPPSubmitMessageAsync(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "",
                                               "x", 0, 0, nullptr, "", "", e->Ptr()),
                0u);
    givenUp.GiveUp();
    ASSERT_TRUE(Eventually([&] {
      client.Yield(10);
      return timed.Done() && givenUp.Done();
    }));
    EXPECT_EQ(timed.Status(), PLOMET_ERR_TIMEOUT);
    EXPECT_EQ(givenUp.Status(), PLOMET_ERR_GIVEN_UP);
    // Link loss: the SMSC goes away with a submission outstanding.
    ASSERT_EQ(plomet::SMPPSubmitMessageAsync(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "",
                                             "x", 0, 0, nullptr, "", "", lost.Ptr()),
              0u);
    shutdown(smsc.fd, SHUT_RDWR);
    int fail = 0;
    ASSERT_TRUE(Eventually([&] {
      plomet::SMPPYield(client.fd, nullptr, kConn, 0x34, 10, &fail);
      return fail != 0;
    }));
    EXPECT_TRUE(lost.Done());
    EXPECT_EQ(lost.Status(), PLOMET_ERR_LINK);
    EXPECT_EQ(plomet::SMPPCheckLinkStatus(client.fd, nullptr, kConn), 0);
    // A submission on a dead link is refused at once, its entry untouched.
    ClientEntry late(60);
    EXPECT_EQ(plomet::SMPPSubmitMessageAsync(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "",
                                             "x", 0, 0, nullptr, "", "", late.Ptr()),
              PLOMET_ERR_LINK);
    EXPECT_FALSE(late.Done());
  }
  // Server side: a client that never answers deliveries; cancelled entries
  // end after the grace, the rest when the client goes away.
  {
    ServerSide server;
    server.Start();
    int raw = ConnectAndBind(server.port, plomet::CMD_BIND_RECEIVER, 0x34);
    ASSERT_TRUE(Eventually([&] { return bool(server.accepted); }));
    std::vector<ServerEntry> entries(4);
    for (auto& e : entries)
      ASSERT_EQ(plomet::SMPPServerSubmitMessageNew(server.sock, nullptr, "user", "1", "2", 0, 0, "",
                                                   "x", 0, 0, "", 0, "", e.Ptr()),
                0u);
    entries[0].Cancel();
    entries[1].Cancel();
    ASSERT_TRUE(Eventually([&] { return entries[0].Done() && entries[1].Done(); }));
    EXPECT_EQ(entries[0].Status(), PLOMET_ERR_GIVEN_UP);
    EXPECT_FALSE(entries[2].Done());
    close(raw);
    ASSERT_TRUE(server.WaitEnded(5000));
    EXPECT_TRUE(server.stopFlag);
    EXPECT_TRUE(entries[2].Done() && entries[3].Done());
    EXPECT_EQ(entries[3].Status(), PLOMET_ERR_LINK);
    std::lock_guard<std::mutex> g(gSeen.mu);
    ASSERT_FALSE(gSeen.activity.empty());
    EXPECT_EQ(gSeen.activity.back(), std::make_pair(int(server.sock), 1));
  }
}

// A link's own answer time holds for its submits and enquire_links, not
// the process-wide one (which stays long here).
TEST_F(Engine, ALinksOwnTimeLimitsEveryAnswerOnIt) {
  plomet::SMPPSetResponseTimeout(60000);
  SilentSmsc smsc;
  ClientSide client;
  ASSERT_EQ(client.Bind(smsc.port, PLOMET_BIND_TRANSMITTER), 0u);
  smsc.Ready();
  plomet::SMPPSetLinkTimeout(client.fd, 300);
  auto start = std::chrono::steady_clock::now();
  char id[PLOMET_MESSAGE_ID_SIZE];
  EXPECT_EQ(plomet::SMPPSubmitMessage(client.fd, nullptr, kConn, 0x34, "1", "2", 0, 0, "", "x", 0, 0, id, "",
                                      ""),
            PLOMET_ERR_TIMEOUT);
  EXPECT_NE(plomet::SMPPEnquireLink(client.fd, nullptr, kConn, 0x34), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(Engine, EnquireLinkBothWaysAndUnbindEndsTheServerSession) {
  ServerSide server;
  server.Start();
  ClientSide client;
  ASSERT_EQ(client.Bind(server.port, PLOMET_BIND_TRANSCEIVER), 0u);
  ASSERT_TRUE(Eventually([&] { return bool(server.accepted); }));
  EXPECT_EQ(plomet::SMPPEnquireLink(client.fd, nullptr, kConn, 0x34), 0);
  {
    Pumper pump(client);
    EXPECT_EQ(plomet::SMPPServerEnquireLink(server.sock, nullptr, "user"), 0);
  }
  EXPECT_EQ(plomet::SMPPUnbind(client.fd, nullptr, kConn, 0x34), 0u);
  ASSERT_TRUE(server.WaitEnded(3000));
  EXPECT_TRUE(server.stopFlag);
  EXPECT_EQ(plomet::SMPPCheckLinkStatus(client.fd, nullptr, kConn), 0);
  std::lock_guard<std::mutex> g(gSeen.mu);
  int traffic = 0, closing = 0;
  for (auto& a : gSeen.activity) (a.second ? closing : traffic)++;
  EXPECT_GE(traffic, 2);  // enquire_link, its answer, unbind
  EXPECT_EQ(closing, 1);
}

// Requests that arrive together are answered together: every answer, in
// the order of the requests, those before an unbind before the link ends;
// and no answer waits behind more than one request that is slow to handle.
std::atomic<bool> gFirstAnswerRead{false};
std::atomic<bool> gWaitedInVain{false};

unsigned OnOrderedSubmit(const char*, const char*, const char*, const char*, int, int, const char*,
                         const char* data, int, int, const char*, char* idOut, const char*) {
  std::string text = data;
  if (text == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (text == "wait") {
    // Answered only once the client has read the slow one's answer.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!gFirstAnswerRead && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!gFirstAnswerRead) gWaitedInVain = true;
  }
  snprintf(idOut, PLOMET_MESSAGE_ID_SIZE, "%s", text.c_str());
  return 0;
}

TEST_F(Engine, AnswersToRequestsReadTogetherLeaveInOrder) {
  plomet::SMPPServerSetReceiveMessageCallback(OnOrderedSubmit);
  auto submit = [](uint32_t seq, const char* text) {
    plomet::Pdu p;
    p.commandId = plomet::CMD_SUBMIT_SM;
    p.seq = seq;
    p.str[plomet::F_DESTINATION_ADDR] = "123";
    p.str[plomet::F_SHORT_MESSAGE] = text;
    return plomet::Encode(p);
  };
  auto simple = [](uint32_t id, uint32_t seq) {
    plomet::Pdu p;
    p.commandId = id;
    p.seq = seq;
    return plomet::Encode(p);
  };
  ServerSide server;
  server.Start();
  int raw = ConnectAndBind(server.port, plomet::CMD_BIND_TRANSCEIVER, 0x34);
  plomet::Pdu answer;
  ASSERT_TRUE(ReadRaw(raw, answer, 3000));
  ASSERT_EQ(answer.commandId, plomet::CMD_BIND_TRANSCEIVER_RESP);

  // A slow request, then one that finishes only when the client has the
  // slow one's answer.
  gFirstAnswerRead = false;
  gWaitedInVain = false;
  std::string both = submit(20, "slow") + submit(21, "wait");
  ASSERT_EQ(send(raw, both.data(), both.size(), MSG_NOSIGNAL), ssize_t(both.size()));
  ASSERT_TRUE(ReadRaw(raw, answer, 15000));
  EXPECT_EQ(answer.seq, 20u);
  EXPECT_EQ(answer.str[plomet::F_MESSAGE_ID], "slow");
  gFirstAnswerRead = true;
  ASSERT_TRUE(ReadRaw(raw, answer, 15000));
  EXPECT_EQ(answer.seq, 21u);
  EXPECT_FALSE(gWaitedInVain);

  // Submissions, an enquire_link among them and an unbind, in one write.
  std::string bytes;
  for (uint32_t seq = 30; seq < 36; ++seq) bytes += submit(seq, ("m" + std::to_string(seq)).c_str());
  bytes += simple(plomet::CMD_ENQUIRE_LINK, 36);
  for (uint32_t seq = 37; seq < 40; ++seq) bytes += submit(seq, ("m" + std::to_string(seq)).c_str());
  bytes += simple(plomet::CMD_UNBIND, 40);
  ASSERT_EQ(send(raw, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  for (uint32_t seq = 30; seq <= 40; ++seq) {
    SCOPED_TRACE(seq);
    ASSERT_TRUE(ReadRaw(raw, answer, 5000));
    EXPECT_EQ(answer.seq, seq);
    EXPECT_EQ(answer.status, 0u);
    uint32_t expected = seq == 36   ? plomet::CMD_ENQUIRE_LINK_RESP
                        : seq == 40 ? plomet::CMD_UNBIND_RESP
                                    : plomet::CMD_SUBMIT_SM_RESP;
    EXPECT_EQ(answer.commandId, expected);
    if (expected == plomet::CMD_SUBMIT_SM_RESP) {
      EXPECT_EQ(answer.str[plomet::F_MESSAGE_ID], "m" + std::to_string(seq));
    }
  }
  EXPECT_TRUE(server.WaitEnded(3000));
  close(raw);
}

TEST_F(Engine, LiveServerSessionAnswersOrClosesOnBadInput) {
  // Requests that keep the framing: each gets an answer.
  {
    ServerSide server;
    server.Start();
    int raw = ConnectAndBind(server.port, plomet::CMD_BIND_TRANSCEIVER, 0x34);
    plomet::Pdu answer;
    ASSERT_TRUE(ReadRaw(raw, answer, 3000));
    EXPECT_EQ(answer.commandId, plomet::CMD_BIND_TRANSCEIVER_RESP);
    EXPECT_EQ(answer.TlvInt(plomet::TLV_SC_INTERFACE_VERSION, 0), 0x34u);
    struct {
      std::string bytes;
      uint32_t answerId, status;
    } cases[] = {
        {plomet::Encode([] { plomet::Pdu p; p.commandId = 0x00000077; p.seq = 5; return p; }()),
         plomet::CMD_GENERIC_NACK, 0x03},
        {std::string("\x00\x00\x00\x14\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x06\x41\x41\x41\x41", 20),
         plomet::CMD_SUBMIT_SM_RESP, 0x02},
        {plomet::Encode([] { plomet::Pdu p; p.commandId = plomet::CMD_BIND_TRANSMITTER; p.seq = 7; return p; }()),
         plomet::CMD_BIND_TRANSMITTER_RESP, 0x05},
        {plomet::Encode([] { plomet::Pdu p; p.commandId = plomet::CMD_QUERY_SM; p.seq = 8; return p; }()),
         plomet::CMD_QUERY_SM_RESP, 0x67},
    };
    for (auto& c : cases) {
      ASSERT_EQ(send(raw, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
      ASSERT_TRUE(ReadRaw(raw, answer, 3000));
      EXPECT_EQ(answer.commandId, c.answerId);
      EXPECT_EQ(answer.status, c.status);
    }
    // A length that cannot be right: generic_nack, then the session ends.
    std::string bad("\x00\x00\x00\x05\x00\x00\x00\x15\x00\x00\x00\x00\x00\x00\x00\x09", 16);
    ASSERT_EQ(send(raw, bad.data(), bad.size(), MSG_NOSIGNAL), 16);
    ASSERT_TRUE(ReadRaw(raw, answer, 3000));
    EXPECT_EQ(answer.commandId, plomet::CMD_GENERIC_NACK);
    EXPECT_EQ(answer.status, 0x02u);
    EXPECT_TRUE(server.WaitEnded(3000));
    close(raw);
  }
  // Random and truncated input after a good bind: the session answers or
  // ends, and it ends at the latest when the client goes away.
  std::mt19937 rng(99);
  for (int round = 0; round < 30; ++round) {
    ServerSide server;
    server.Start();
    int raw = ConnectAndBind(server.port, plomet::CMD_BIND_TRANSCEIVER, 0);
    plomet::Pdu submit;
    submit.commandId = plomet::CMD_SUBMIT_SM;
    submit.seq = 2;
    submit.str[plomet::F_DESTINATION_ADDR] = "123";
    submit.str[plomet::F_SHORT_MESSAGE] = "hello";
    submit.SetTlvInt(plomet::TLV_USER_MESSAGE_REFERENCE, 1, 2);
    std::string good = plomet::Encode(submit);
    for (int k = 0; k < 20; ++k) {
      std::string b;
      if (k % 2) {
        b = good.substr(0, 16 + rng() % (good.size() - 16));
        uint32_t len = uint32_t(b.size());
        for (int s = 0; s < 4; ++s) b[s] = char(len >> (24 - 8 * s));
      } else {
        b = good;
        for (int n = 0; n < 4; ++n) b[rng() % b.size()] = char(rng());
      }
      send(raw, b.data(), b.size(), MSG_NOSIGNAL);
    }
    usleep(20000);
    close(raw);
    EXPECT_TRUE(server.WaitEnded(3000)) << round;
  }
}

TEST(PlometModule, ExportsEveryEntryPointByItsName) {
  std::string path = std::string(VANTREL_BIN_DIR) + "/Plomet.DLL";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const char* names[] = {PLOMET_ENTRY_POINTS(ENTRY_POINT_NAME)};
  for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  // The engine's own symbols stay inside.
  EXPECT_EQ(dlsym(lib, "_ZN6plomet6DecodeEPKhmRNS_3PduE"), nullptr);

  // One round trip through the bound pointers: a client and a server of
  // the module talk to each other.
  auto errorText = reinterpret_cast<SMPPErrorText_t>(dlsym(lib, "SMPPErrorText"));
  EXPECT_STREQ(errorText(0x14), "Message queue full");
  auto connect = reinterpret_cast<SMPPConnect_t>(dlsym(lib, "SMPPConnect"));
  auto bindFn = reinterpret_cast<SMPPBind_t>(dlsym(lib, "SMPPBind"));
  auto wait = reinterpret_cast<SMPPServerWaitForLogin_t>(dlsym(lib, "SMPPServerWaitForLogin"));
  auto accept = reinterpret_cast<SMPPServerAcceptLogin_t>(dlsym(lib, "SMPPServerAcceptLogin"));
  auto enquire = reinterpret_cast<SMPPEnquireLink_t>(dlsym(lib, "SMPPEnquireLink"));
  auto syield = reinterpret_cast<SMPPServerYield_t>(dlsym(lib, "SMPPServerYield"));
  int port = 0;
  int lfd = ListenLoopback(port);
  std::atomic<bool> quit{false};
  std::thread srv([&] {
    int fd = AcceptWithin(lfd, 5000);
    char acc[500], pw[500];
    unsigned lv = 0, bt = 0;
    unsigned char bv = 0;
    if (fd >= 0 && wait(fd, nullptr, 5, acc, pw, &lv, &bt, &bv)) {
      accept(fd, nullptr, lv, bt, bv);
      int stop = 0;
      while (!quit && !stop) syield(fd, nullptr, 5, acc, &stop);
    }
    if (fd >= 0) close(fd);
  });
  int cfd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(cfd, "m", "127.0.0.1#2", port), 0);  // "#2": a second link to one host
  EXPECT_EQ(bindFn(cfd, nullptr, "m", 0x34, 9, "u", "p", ""), 0u);
  EXPECT_EQ(enquire(cfd, nullptr, "m", 0x34), 0);
  quit = true;
  srv.join();
  close(cfd);
  close(lfd);
}
