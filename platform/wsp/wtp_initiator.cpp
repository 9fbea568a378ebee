// wtp_initiator: see wtp_initiator.h.
#include "platform/wsp/wtp_initiator.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "platform/base/sysclock.h"
#include "platform/wsp/wtp_pdu.h"

namespace core {
namespace {

constexpr uint8_t kAbortProtocolError = 0x01;
constexpr uint8_t kAbortNoResponse = 0x08;
constexpr uint8_t kAbortMessageTooLarge = 0x09;
constexpr size_t kDatagramMax = 65536;

void Send(int sock, const WTPPdu& pdu) {
  std::vector<uint8_t> octets = WriteWTPPdu(pdu);
  (void)::send(sock, octets.data(), octets.size(), MSG_NOSIGNAL);
}

// The result being put together from its packets, indexed by PSN.
struct Reassembly {
  std::vector<std::optional<std::vector<uint8_t>>> packets;
  int last = -1;         // PSN of the packet with TTR
  int groupEnd = -1;     // PSN of a group end still waiting for a gap
  bool segmented = false;
  size_t bytes = 0;

  std::vector<uint8_t> Missing(int upTo) const {
    std::vector<uint8_t> out;
    for (int i = 0; i <= upTo; ++i)
      if (static_cast<size_t>(i) >= packets.size() || !packets[i]) out.push_back(static_cast<uint8_t>(i));
    return out;
  }
  int Highest() const { return static_cast<int>(packets.size()) - 1; }
};

class Transaction {
 public:
  Transaction(int sock, uint16_t tid, const WTPLimits& limits) : sock_(sock), tid_(tid), limits_(limits) {}

  void Abort(uint8_t reason) {
    WTPPdu a;
    a.type = WTPType::Abort;
    a.tid = tid_;
    a.abortReason = reason;
    Send(sock_, a);
  }

  void Ack(std::optional<uint8_t> psn, bool tok = false) {
    WTPPdu a;
    a.type = WTPType::Ack;
    a.tid = tid_;
    a.tidVerify = tok;
    if (psn) {
      a.hasPsn = true;
      a.psn = *psn;
    }
    Send(sock_, a);
    lastAck_ = psn;
  }

  void Nack(const std::vector<uint8_t>& missing) {
    WTPPdu n;
    n.type = WTPType::Nack;
    n.tid = tid_;
    n.missing = missing;
    Send(sock_, n);
  }

  // Acknowledges what is complete and, when nackGaps, asks for what is
  // missing; true when the whole result is in.
  bool Settle(bool nackGaps) {
    int end = r_.last >= 0 ? r_.last : r_.groupEnd;
    if (end < 0) return false;
    std::vector<uint8_t> missing = r_.Missing(end);
    if (!missing.empty()) {
      if (nackGaps) Nack(missing);
      return false;
    }
    Ack(r_.segmented ? std::optional<uint8_t>(static_cast<uint8_t>(end)) : std::nullopt);
    r_.groupEnd = -1;
    return r_.last >= 0;
  }

  // A Result or Segmented Result; Refused when it breaks the rules.
  std::optional<WTPOutcome> Take(const WTPPdu& pdu) {
    int psn = pdu.type == WTPType::Result ? 0 : pdu.psn;
    if (static_cast<unsigned>(psn) >= limits_.maxSegments || (r_.last >= 0 && psn > r_.last)) return Refuse();
    if (pdu.type == WTPType::SegmentedResult || (!pdu.ttr && pdu.type == WTPType::Result)) r_.segmented = true;
    if (static_cast<size_t>(psn) < r_.packets.size() && r_.packets[psn]) {
      if (*r_.packets[psn] != pdu.data) return Refuse();
      if (pdu.gtr || pdu.ttr) Settle(true);  // our acknowledgement was lost
      return std::nullopt;
    }
    if (pdu.ttr && (r_.last >= 0 || r_.Highest() > psn)) return Refuse();
    if (static_cast<size_t>(psn) >= r_.packets.size()) r_.packets.resize(psn + 1);
    r_.packets[psn] = pdu.data;
    r_.bytes += pdu.data.size();
    if (r_.bytes > limits_.maxBytes) {
      Abort(kAbortMessageTooLarge);
      return WTPOutcome::Refused;
    }
    if (pdu.ttr) r_.last = psn;
    if (pdu.gtr) r_.groupEnd = std::max(r_.groupEnd, psn);
    // A group end asks for its gaps; a packet filling a gap may complete it.
    if ((pdu.gtr || pdu.ttr || r_.last >= 0 || r_.groupEnd >= 0) && Settle(pdu.gtr || pdu.ttr))
      return WTPOutcome::Done;
    return std::nullopt;
  }

  std::optional<WTPOutcome> Refuse() {
    Abort(kAbortProtocolError);
    return WTPOutcome::Refused;
  }

  // After a quiet retry period: ask again for what is missing.
  void Prod() {
    if (r_.packets.empty()) return;
    int end = r_.last >= 0 ? r_.last : std::max(r_.groupEnd, r_.Highest());
    std::vector<uint8_t> missing = r_.Missing(end);
    if (!missing.empty()) {
      Nack(missing);
    } else if (lastAck_ || r_.segmented) {
      Ack(lastAck_);
    }
  }

  std::vector<uint8_t> Data() const {
    std::vector<uint8_t> out;
    out.reserve(r_.bytes);
    for (const auto& p : r_.packets) out.insert(out.end(), p->begin(), p->end());
    return out;
  }

  bool Started() const { return !r_.packets.empty(); }

 private:
  int sock_;
  uint16_t tid_;
  WTPLimits limits_;
  Reassembly r_;
  std::optional<uint8_t> lastAck_;
};

// The Invoke going out: one packet, or, when the data is longer than a
// segment, an Invoke and Segmented Invokes sent a group at a time, each
// group acknowledged (an Ack naming its last PSN) before the next goes.
class InvokeSender {
 public:
  InvokeSender(int sock, uint16_t tid, bool tidNew, const std::vector<uint8_t>& data, const WTPLimits& limits)
      : sock_(sock), group_(std::max<size_t>(limits.groupSize, 1)) {
    size_t segment = std::max<size_t>(limits.segmentSize, 1);
    size_t count = data.empty() ? 1 : (data.size() + segment - 1) / segment;
    for (size_t i = 0; i < count; ++i) {
      WTPPdu p;
      p.type = i == 0 ? WTPType::Invoke : WTPType::SegmentedInvoke;
      p.tid = tid & 0x7FFF;
      p.psn = static_cast<uint8_t>(i);
      p.tidNew = tidNew;
      p.userAck = true;
      p.tcl = 2;
      p.ttr = i + 1 == count;
      p.gtr = !p.ttr && (i + 1) % group_ == 0;
      size_t from = std::min(data.size(), i * segment);
      p.data.assign(data.begin() + static_cast<std::ptrdiff_t>(from),
                    data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), from + segment)));
      packets_.push_back(std::move(p));
    }
  }

  size_t Count() const { return packets_.size(); }
  bool Done() const { return done_; }
  void SetDone() { done_ = true; }

  void Start() { SendGroup(false); }

  // Retransmission: the group in flight again.
  void Resend() { SendGroup(true); }

  // An Ack from the responder (with the PSN it names, if any); true when
  // it acknowledged the group in flight.
  bool OnAck(std::optional<uint8_t> psn) {
    if (done_) return false;
    size_t last = packets_.size() - 1;
    if (packets_.size() == 1 || (!psn && end_ == last)) {
      done_ = true;  // the responder holds the whole Invoke
      return true;
    }
    if (!psn || *psn != end_) return false;
    if (end_ == last) {
      done_ = true;
      return true;
    }
    start_ = end_ + 1;
    SendGroup(false);
    return true;
  }

  // A Nack: the packets of the group in flight that it names go again
  // (all of them when it names none).
  void OnNack(const std::vector<uint8_t>& missing) {
    if (done_) return;
    if (missing.empty()) return Resend();
    for (uint8_t psn : missing)
      if (psn >= start_ && psn <= end_) SendPacket(psn, true);
  }

 private:
  void SendGroup(bool again) {
    end_ = std::min(packets_.size() - 1, start_ + group_ - 1);
    for (size_t i = start_; i <= end_; ++i) SendPacket(i, again);
  }
  void SendPacket(size_t i, bool again) {
    packets_[i].rid = again;
    Send(sock_, packets_[i]);
  }

  int sock_;
  size_t group_;
  std::vector<WTPPdu> packets_;
  size_t start_ = 0, end_ = 0;  // the group in flight
  bool done_ = false;
};

}  // namespace

WTPResult RunWTPTransaction(int sock, uint16_t tid, bool tidNew, const std::vector<uint8_t>& invokeData,
                            const WTPLimits& limits) {
  WTPResult result;
  InvokeSender invoke(sock, tid, tidNew, invokeData, limits);
  if (invoke.Count() > std::min<size_t>(limits.maxSegments, 256)) {
    result.outcome = WTPOutcome::Refused;  // more than the limit, or than one-octet PSNs can number
    return result;
  }
  invoke.Start();
  Transaction t(sock, tid & 0x7FFF, limits);
  const uint16_t answerTid = (tid & 0x7FFF) | kWTPResponderTidBit;
  uint64_t start = MonotonicMs(), deadline = start + static_cast<uint64_t>(limits.totalMs);
  uint64_t nextRetry = start + static_cast<uint64_t>(limits.retryMs);
  int quietRounds = 0;
  bool heard = false;  // the responder has answered this transaction
  std::vector<uint8_t> buffer(kDatagramMax);
  for (;;) {
    uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    if (now >= nextRetry) {
      // Once the responder has acknowledged the whole Invoke (holding on
      // while it fetches), only the total time limit counts until the
      // result starts.
      bool holding = invoke.Done() && !t.Started();
      if (!holding && quietRounds++ >= limits.maxRetransmits) break;
      if (!invoke.Done()) invoke.Resend();
      t.Prod();
      nextRetry = now + static_cast<uint64_t>(limits.retryMs);
      continue;
    }
    pollfd pfd{sock, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min(nextRetry, deadline) - now));
    if (ready <= 0) continue;
    if (pfd.revents & (POLLHUP | POLLNVAL)) break;  // the caller shut the socket down: it gives up
    ssize_t n = ::recv(sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) continue;  // a refused datagram (no gateway listening) waits for the timer
    std::optional<WTPPdu> pdu = ReadWTPPdu(buffer.data(), static_cast<size_t>(n));
    if (!pdu || pdu->tid != answerTid) continue;
    if (pdu->type == WTPType::Abort) {
      result.outcome = WTPOutcome::Aborted;
      return result;
    }
    if (pdu->type == WTPType::Ack) {
      heard = true;
      if (pdu->tidVerify) {
        t.Ack(std::nullopt, true);
      } else if (!invoke.OnAck(pdu->hasPsn ? std::optional<uint8_t>(pdu->psn) : std::nullopt)) {
        continue;  // not news: the retransmission timer keeps running
      }
      quietRounds = 0;
      nextRetry = MonotonicMs() + static_cast<uint64_t>(limits.retryMs);
      continue;
    }
    if (pdu->type == WTPType::Nack) {
      heard = true;
      invoke.OnNack(pdu->missing);
      continue;
    }
    if (pdu->type != WTPType::Result && pdu->type != WTPType::SegmentedResult) continue;
    heard = true;
    invoke.SetDone();  // a result answers the whole Invoke
    quietRounds = 0;
    nextRetry = MonotonicMs() + static_cast<uint64_t>(limits.retryMs);
    std::optional<WTPOutcome> outcome = t.Take(*pdu);
    if (!outcome) continue;
    result.outcome = *outcome;
    if (*outcome == WTPOutcome::Done) result.data = t.Data();
    return result;
  }
  // A responder that knows the transaction is told that we have given up.
  if (heard) t.Abort(kAbortNoResponse);
  return result;
}

bool SendWTPClass0(int sock, uint16_t tid, const std::vector<uint8_t>& invokeData) {
  WTPPdu invoke;
  invoke.type = WTPType::Invoke;
  invoke.tid = tid & 0x7FFF;
  invoke.tcl = 0;
  invoke.ttr = true;
  invoke.data = invokeData;
  std::vector<uint8_t> octets = WriteWTPPdu(invoke);
  return ::send(sock, octets.data(), octets.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(octets.size());
}

}  // namespace core
