// The WTP initiator against a scripted responder on a loopback UDP socket:
// a segmented result with a lost packet is asked for again (Nack) and put
// together; results that break the rules end the transaction with an
// Abort; a silent responder gives no reply after the retransmissions; a
// Result with another TID is passed over; TID verification is answered;
// noise, repeats and packets out of order do not disturb a transfer, and a
// responder that floods the initiator never holds it past its time limit;
// a long Invoke goes in acknowledged groups of segments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/wsp/wtp_initiator.h"
#include "platform/wsp/wtp_pdu.h"
#include "tests/common/net_util.h"

namespace {

using core::WTPPdu;
using core::WTPType;
using Octets = std::vector<uint8_t>;

class Responder {
 public:
  Responder() {
    int port = 0;
    fd_ = BindLoopbackUdp(port);
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr_.sin_port = htons(static_cast<uint16_t>(port));
  }
  ~Responder() { close(fd_); }

  // An initiator socket connected to this responder.
  int Client() const {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    connect(s, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
    return s;
  }
  // The next PDU from the initiator within ms, remembering its address.
  std::optional<WTPPdu> Next(int ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    uint8_t buf[70000];
    socklen_t len = sizeof peer_;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer_), &len);
    if (n <= 0) return std::nullopt;
    std::optional<WTPPdu> pdu = core::ReadWTPPdu(buf, static_cast<size_t>(n));
    if (pdu) seen.push_back(*pdu);
    return pdu;
  }
  void Send(const WTPPdu& pdu) { SendRaw(core::WriteWTPPdu(pdu)); }
  void SendRaw(const Octets& o) {
    sendto(fd_, o.data(), o.size(), 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
  }
  // A result packet for the transaction of tid (psn 0: a Result).
  static WTPPdu Packet(uint16_t tid, uint8_t psn, Octets data, bool gtr = false, bool ttr = false) {
    WTPPdu p;
    p.type = psn == 0 ? WTPType::Result : WTPType::SegmentedResult;
    p.tid = tid | core::kWTPResponderTidBit;
    p.psn = psn;
    p.gtr = gtr;
    p.ttr = ttr;
    p.data = std::move(data);
    return p;
  }

  std::vector<WTPPdu> seen;

 private:
  int fd_ = -1;
  sockaddr_in addr_{}, peer_{};
};

core::WTPLimits Quick() {
  core::WTPLimits l;
  l.retryMs = 200;
  l.maxRetransmits = 2;
  l.totalMs = 5000;
  return l;
}

// Runs the initiator on a thread while script plays the responder.
core::WTPResult Transact(Responder& r, const std::function<void(uint16_t tid)>& script,
                         core::WTPLimits limits = Quick()) {
  int sock = r.Client();
  core::WTPResult result;
  std::thread t([&] { result = core::RunWTPTransaction(sock, 0x1234, false, {0x40, 0x01, 'x'}, limits); });
  std::optional<WTPPdu> invoke = r.Next();
  if (invoke) script(invoke->tid);
  t.join();
  close(sock);
  EXPECT_TRUE(invoke && invoke->type == WTPType::Invoke && invoke->tcl == 2);
  return result;
}

TEST(WTPInitiator, LostSegmentIsAskedForAgainAndTheResultPutTogether) {
  Responder r;
  core::WTPResult result = Transact(r, [&](uint16_t tid) {
    r.Send(Responder::Packet(tid, 0, {'a', 'b'}));
    r.Send(Responder::Packet(tid, 1, {'c'}, true));  // end of the first group
    std::optional<WTPPdu> ack = r.Next();
    ASSERT_TRUE(ack && ack->type == WTPType::Ack && ack->hasPsn);
    EXPECT_EQ(ack->psn, 1);
    r.Send(Responder::Packet(tid, 3, {'f'}, false, true));  // the last, with 2 lost on the way
    std::optional<WTPPdu> nack = r.Next();
    ASSERT_TRUE(nack && nack->type == WTPType::Nack);
    EXPECT_EQ(nack->missing, Octets{2});
    r.Send(Responder::Packet(tid, 2, {'d', 'e'}));
    std::optional<WTPPdu> last = r.Next();
    ASSERT_TRUE(last && last->type == WTPType::Ack);
    EXPECT_EQ(last->psn, 3);
  });
  EXPECT_EQ(result.outcome, core::WTPOutcome::Done);
  EXPECT_EQ(result.data, (Octets{'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST(WTPInitiator, ResultsThatBreakTheRulesEndWithAnAbort) {
  struct Case {
    const char* what;
    std::function<void(Responder&, uint16_t)> play;
    core::WTPOutcome outcome;
    uint8_t abortReason;  // of the Abort we send; 0xFF: none sent
  };
  const Case cases[] = {
      {"a segment repeated with other data",
       [](Responder& r, uint16_t tid) {
         r.Send(Responder::Packet(tid, 0, {'a'}));
         r.Send(Responder::Packet(tid, 0, {'b'}));
       },
       core::WTPOutcome::Refused, 0x01},
      {"a sequence number past the segment limit",
       [](Responder& r, uint16_t tid) { r.Send(Responder::Packet(tid, 9, {'a'}, false, true)); },
       core::WTPOutcome::Refused, 0x01},
      {"a packet after the last one",
       [](Responder& r, uint16_t tid) {
         r.Send(Responder::Packet(tid, 0, {'a'}));
         r.Send(Responder::Packet(tid, 2, {'c'}, false, true));
         r.Next();  // our Nack for 1
         r.Send(Responder::Packet(tid, 3, {'d'}));
       },
       core::WTPOutcome::Refused, 0x01},
      {"a second last packet",
       [](Responder& r, uint16_t tid) {
         r.Send(Responder::Packet(tid, 0, {'a'}));
         r.Send(Responder::Packet(tid, 2, {'c'}, false, true));
         r.Next();
         r.Send(Responder::Packet(tid, 1, {'b'}, false, true));
       },
       core::WTPOutcome::Refused, 0x01},
      {"more than the size limit",
       [](Responder& r, uint16_t tid) {
         r.Send(Responder::Packet(tid, 0, Octets(6, 'a')));
         r.Send(Responder::Packet(tid, 1, Octets(6, 'b'), false, true));
       },
       core::WTPOutcome::Refused, 0x09},
      {"an Abort in the middle of the transfer",
       [](Responder& r, uint16_t tid) {
         r.Send(Responder::Packet(tid, 0, {'a'}));
         WTPPdu abort;
         abort.type = WTPType::Abort;
         abort.tid = tid | core::kWTPResponderTidBit;
         abort.abortType = 1;
         r.Send(abort);
       },
       core::WTPOutcome::Aborted, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Responder r;
    core::WTPLimits limits = Quick();
    limits.maxSegments = 8;
    limits.maxBytes = 10;
    core::WTPResult result = Transact(
        r, [&](uint16_t tid) { c.play(r, tid); }, limits);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_TRUE(result.data.empty());
    std::optional<WTPPdu> sent;
    while (std::optional<WTPPdu> p = r.Next(300))
      if (p->type == WTPType::Abort) sent = p;
    for (const WTPPdu& p : r.seen)
      if (p.type == WTPType::Abort) sent = p;
    if (c.abortReason == 0xFF) {
      EXPECT_FALSE(sent);
    } else {
      ASSERT_TRUE(sent);
      EXPECT_EQ(sent->abortReason, c.abortReason);
      EXPECT_EQ(sent->tid, 0x1234);
    }
  }
}

TEST(WTPInitiator, SilentResponderGivesNoReplyAfterTheRetransmissions) {
  Responder r;
  core::WTPLimits limits = Quick();
  limits.totalMs = 120000;  // the retransmissions end it, long before this
  auto start = std::chrono::steady_clock::now();
  core::WTPResult result = Transact(
      r,
      [&](uint16_t) {
        while (r.Next(1500)) {
        }
      },
      limits);
  EXPECT_EQ(result.outcome, core::WTPOutcome::NoReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_EQ(r.seen.size(), 3u);  // the Invoke and two retransmissions
  EXPECT_FALSE(r.seen[0].rid);
  EXPECT_TRUE(r.seen[1].rid && r.seen[2].rid);
  EXPECT_EQ(r.seen[2].data, r.seen[0].data);
}

TEST(WTPInitiator, ForeignTidIsPassedOverAndVerificationAnswered) {
  Responder r;
  core::WTPResult result = Transact(r, [&](uint16_t tid) {
    r.Send(Responder::Packet(tid ^ 0x0100, 0, {'e', 'v', 'i', 'l'}, false, true));
    WTPPdu verify;
    verify.type = WTPType::Ack;
    verify.tid = tid | core::kWTPResponderTidBit;
    verify.tidVerify = true;
    r.Send(verify);
    std::optional<WTPPdu> tok = r.Next();
    ASSERT_TRUE(tok && tok->type == WTPType::Ack);
    EXPECT_TRUE(tok->tidVerify);
    r.Send(Responder::Packet(tid, 0, {'o', 'k'}, false, true));
    std::optional<WTPPdu> ack = r.Next();
    ASSERT_TRUE(ack && ack->type == WTPType::Ack);
    EXPECT_FALSE(ack->hasPsn);  // one packet: a plain acknowledgement
  });
  EXPECT_EQ(result.outcome, core::WTPOutcome::Done);
  EXPECT_EQ(result.data, (Octets{'o', 'k'}));
}

TEST(WTPInitiator, HoldOnAcknowledgementWaitsForASlowResult) {
  Responder r;
  core::WTPResult result = Transact(r, [&](uint16_t tid) {
    WTPPdu holdOn;
    holdOn.type = WTPType::Ack;
    holdOn.tid = tid | core::kWTPResponderTidBit;
    r.Send(holdOn);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // twice the retransmission budget
    r.Send(Responder::Packet(tid, 0, {'s', 'l', 'o', 'w'}, false, true));
    r.Next();
  });
  EXPECT_EQ(result.outcome, core::WTPOutcome::Done);
  EXPECT_EQ(result.data, (Octets{'s', 'l', 'o', 'w'}));
  for (const WTPPdu& p : r.seen) EXPECT_FALSE(p.type == WTPType::Invoke && p.rid);  // no retransmission
}

// Datagrams that do not read as WTP, repeats of a packet already taken and
// a result whose packets come last-first: passed over or put in order.
TEST(WTPInitiator, NoiseRepeatsAndDisorderDoNotDisturbTheTransfer) {
  Responder r;
  core::WTPResult result = Transact(r, [&](uint16_t tid) {
    for (Octets junk : {Octets{}, Octets{0x10}, Octets{0x78, 0x00, 0x01, 0x00}, Octets{0x90, 0x80, 0x00},
                        Octets{0xB0, 0x80, 0x00, 0x01, 0x9F}}) {
      r.SendRaw(junk);
    }
    r.Send(Responder::Packet(tid, 2, {'e'}, false, true));
    std::optional<WTPPdu> nack = r.Next();
    ASSERT_TRUE(nack && nack->type == WTPType::Nack);
    EXPECT_EQ(nack->missing, (Octets{0, 1}));
    r.Send(Responder::Packet(tid, 0, {'a', 'b'}));
    r.Send(Responder::Packet(tid, 0, {'a', 'b'}));  // the same packet twice
    r.Send(Responder::Packet(tid, 1, {'c', 'd'}));
    std::optional<WTPPdu> ack = r.Next();
    ASSERT_TRUE(ack && ack->type == WTPType::Ack && ack->hasPsn);
    EXPECT_EQ(ack->psn, 2);
  });
  EXPECT_EQ(result.outcome, core::WTPOutcome::Done);
  EXPECT_EQ(result.data, (Octets{'a', 'b', 'c', 'd', 'e'}));
}

// A responder that keeps sending (hold-on acknowledgements without a
// result, or datagrams that are not for this transaction) is left when the
// time limit or the retransmissions run out: no reply, nothing waits on.
TEST(WTPInitiator, AFloodingResponderIsLeftAtTheLimit) {
  struct Case {
    const char* what;
    std::function<Octets(uint16_t tid)> datagram;
    bool toldGivenUp;  // the responder answered, so it gets an Abort
  };
  const Case cases[] = {
      {"hold-on acknowledgements only",
       [](uint16_t tid) {
         WTPPdu holdOn;
         holdOn.type = WTPType::Ack;
         holdOn.tid = tid | core::kWTPResponderTidBit;
         return core::WriteWTPPdu(holdOn);
       },
       true},
      {"results of another transaction",
       [](uint16_t tid) { return core::WriteWTPPdu(Responder::Packet(tid ^ 0x0001, 0, {'x'}, false, true)); }, false},
      {"datagrams that are not WTP",
       [](uint16_t) {
         return Octets{0x00, 0xFF, 0xFF};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Responder r;
    core::WTPLimits limits = Quick();
    limits.totalMs = 1500;
    int sock = r.Client();
    std::atomic<bool> over{false};
    core::WTPResult result;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    std::thread t([&] {
      result = core::RunWTPTransaction(sock, 0x2345, false, {0x40, 0x01, 'x'}, limits);
      took = std::chrono::steady_clock::now() - start;
      over = true;
    });
    std::optional<WTPPdu> invoke = r.Next();
    ASSERT_TRUE(invoke);
    auto flooding = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!over && std::chrono::steady_clock::now() < flooding) {
      r.SendRaw(c.datagram(invoke->tid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.join();
    close(sock);
    EXPECT_EQ(result.outcome, core::WTPOutcome::NoReply);
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    while (r.Next(300)) {
    }
    bool aborted = false;
    for (const WTPPdu& p : r.seen) aborted |= p.type == WTPType::Abort && p.abortReason == 0x08;
    EXPECT_EQ(aborted, c.toldGivenUp);
  }
}

// A long Invoke: groups of segments, each sent once the last is
// acknowledged; a Nacked packet and a group left unacknowledged go again,
// and the responder puts the data together as it was.
TEST(WTPInitiator, LongInvokeGoesInAcknowledgedGroups) {
  Responder r;
  core::WTPLimits limits = Quick();
  limits.segmentSize = 4;
  limits.groupSize = 3;
  const Octets data = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                       'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y'};  // 7 packets
  int sock = r.Client();
  core::WTPResult result;
  std::thread t([&] { result = core::RunWTPTransaction(sock, 0x0777, false, data, limits); });
  std::vector<std::optional<Octets>> got(7);
  auto take = [&](const WTPPdu& p) {
    if (p.psn < got.size()) got[p.psn] = p.data;
  };
  auto ack = [&](uint8_t psn) {
    WTPPdu a;
    a.type = WTPType::Ack;
    a.tid = 0x0777 | core::kWTPResponderTidBit;
    a.hasPsn = true;
    a.psn = psn;
    r.Send(a);
  };
  // The first group: the Invoke and two segments, the last marking the group's end.
  for (uint8_t psn = 0; psn < 3; ++psn) {
    std::optional<WTPPdu> p = r.Next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, psn == 0 ? WTPType::Invoke : WTPType::SegmentedInvoke);
    EXPECT_EQ(p->psn, psn);
    EXPECT_EQ(p->gtr, psn == 2);
    EXPECT_FALSE(p->ttr || p->rid);
    if (psn != 1) take(*p);  // packet 1 "lost"
  }
  WTPPdu nack;
  nack.type = WTPType::Nack;
  nack.tid = 0x0777 | core::kWTPResponderTidBit;
  nack.missing = {1};
  r.Send(nack);
  std::optional<WTPPdu> again = r.Next();
  ASSERT_TRUE(again && again->type == WTPType::SegmentedInvoke);
  EXPECT_EQ(again->psn, 1);
  EXPECT_TRUE(again->rid);
  take(*again);
  ack(2);
  // The second group is not acknowledged at first: sent again after the
  // retransmission time.
  for (int round = 0; round < 2; ++round) {
    for (uint8_t psn = 3; psn < 6; ++psn) {
      std::optional<WTPPdu> p = r.Next();
      ASSERT_TRUE(p && p->type == WTPType::SegmentedInvoke);
      EXPECT_EQ(p->psn, psn);
      EXPECT_EQ(p->rid, round == 1);
      take(*p);
    }
  }
  ack(5);
  std::optional<WTPPdu> last = r.Next();
  ASSERT_TRUE(last && last->type == WTPType::SegmentedInvoke);
  EXPECT_EQ(last->psn, 6);
  EXPECT_TRUE(last->ttr);
  take(*last);
  r.Send(Responder::Packet(0x0777, 0, {'o', 'k'}, false, true));  // the result acknowledges the rest
  r.Next();
  t.join();
  close(sock);
  EXPECT_EQ(result.outcome, core::WTPOutcome::Done);
  EXPECT_EQ(result.data, (Octets{'o', 'k'}));
  Octets whole;
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    whole.insert(whole.end(), g->begin(), g->end());
  }
  EXPECT_EQ(whole, data);
}

// An Invoke that needs more packets than a PSN can number is not sent.
TEST(WTPInitiator, InvokeBeyondTheSegmentLimitIsNotSent) {
  Responder r;
  core::WTPLimits limits = Quick();
  limits.segmentSize = 1;
  limits.maxSegments = 8;
  int sock = r.Client();
  core::WTPResult result = core::RunWTPTransaction(sock, 0x0100, false, Octets(9, 'x'), limits);
  close(sock);
  EXPECT_EQ(result.outcome, core::WTPOutcome::Refused);
  EXPECT_FALSE(r.Next(300));
}

}  // namespace
