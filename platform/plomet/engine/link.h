// link: one SMPP connection (client or server side) and what both sides
// share: the registry of links by socket, byte transport (plain socket or
// TLS through the Sarvek functions), framing, sequence numbers, requests
// waiting for their answers, and the completion of asynchronous entries.
//
// Contract:
//  - Every operation on a link runs under its mutex (recursive, so a
//    callback may ask for the link's status). Nothing blocks longer than the
//    wait it was given or the response time-out.
//  - A pending asynchronous entry leaves the link exactly once: answered,
//    timed out, given up / cancelled (after a one-second grace), or failed
//    when the link goes down. Completion writes status (and message id)
//    first and the done flag last. The interface event is signalled once
//    for every entry completed by one call (Pump, CheckTimers, MarkDown),
//    before that call returns: one wake of a waiter per batch of answers.
//  - MarkDown fails every pending request of the link at once.
//  - Asynchronous client submits are held (up to kHeldSubmitsMax) and
//    written together by the next serving of the link (Pump), the next
//    other write, or the submit that fills the batch: a caller that submits
//    asynchronously serves the link to get its answers anyway.
//  - The answers to the requests that one Pump handles are held too and
//    leave together in one write at its end, in the order of the requests;
//    any other PDU sent meanwhile (a request, a bind answer) writes them
//    first, and MarkDown writes them before the link closes. While
//    requests take long to handle (over a millisecond), or an answer has
//    waited that long, the held answers leave before the next request is
//    handled: an answer waits for at most one request slow to handle.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/plomet/engine/pdu_codec.h"
#include "platform/plomet/plomet.h"

struct sockaddr_in;

namespace plomet {

// Connects sock to addr within timeoutMs (the socket is made non-blocking
// for the wait and given back its flags); false on refusal or time-out.
// Shared with the UCP and CIMD engines' link layer.
bool ConnectWithTimeout(int sock, const sockaddr_in& addr, int timeoutMs);


using Clock = std::chrono::steady_clock;

// The most one read of a link takes off its socket.
inline constexpr size_t kReadChunk = 65536;
// Asynchronous client submits held before they are written at the latest.
inline constexpr size_t kHeldSubmitsMax = 16;
inline constexpr size_t kHeldBytesMax = 16384;

// Process-wide settings and callbacks given through the entry points.
struct EngineConfig {
  std::atomic<bool> debug{false};
  std::atomic<int> responseTimeoutMs{30000};
  std::atomic<SMPPReceiveMessageProc> clientReceive{nullptr};
  std::atomic<SMPPServerReceiveMessageProc> serverReceive{nullptr};
  std::atomic<SMPPServerActivityProc> activity{nullptr};
  std::atomic<SMPPInterfaceEventProc> interfaceEvent{nullptr};
  std::atomic<SMPPMessageIdStoreProc> messageIdStore{nullptr};
  std::atomic<SMPPMessageIdLookupProc> messageIdLookup{nullptr};
  std::atomic<SMPPLogProc> log{nullptr};
  std::atomic<SMPPSubmitCompleteProc> clientComplete{nullptr};
  std::atomic<SMPPTlsSendProc> tlsSend{nullptr};
  std::atomic<SMPPTlsRecvProc> tlsRecv{nullptr};
  std::atomic<SMPPTlsPendingProc> tlsPending{nullptr};
};
EngineConfig& Config();

// Writes a trace line when debug mode is on and a log function is set.
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

enum class EntryKind : uint8_t { None, Client, Server };

struct Pending {
  uint32_t commandId = 0;
  EntryKind kind = EntryKind::None;  // None: a caller waits for the answer
  void* entry = nullptr;
  std::string eventInstance;
  Clock::time_point deadline;
  Clock::time_point giveUpSeen{};
  // Answer for a waiting caller. Held apart: an entry (one per windowed
  // submit) never has one, and a Pdu is some 1.3 KB of fields to make,
  // move and end.
  bool answered = false;
  std::unique_ptr<Pdu> answer;
};

struct Link {
  int fd = -1;
  void* tls = nullptr;
  bool server = false;
  std::recursive_mutex mu;
  std::string name;    // client: connection name; server: account
  std::string peerIp;  // dotted address of the peer
  uint8_t version = 0x34;
  int bindType = 0;
  bool bound = false;
  bool down = false;
  std::string rx;
  size_t rxPos = 0;
  std::unique_ptr<char[]> chunk;  // what one read takes in (kReadChunk)
  std::string tx;                 // encoded PDUs held for the next write
  size_t txHeld = 0;              // how many
  size_t txAnswers = 0;           // how many of them are answers
  // While Pump handles requests, their answers are held (in tx).
  bool holdAnswers = false;
  Clock::time_point answerHeldSince{};
  bool slowRequests = false;  // the last request took long to handle
  uint32_t lastSeq = 0;
  std::unordered_map<uint32_t, Pending> pending;
  Clock::time_point nextTimerCheck{};
  // When a read last found the socket open (plain sockets): a check of
  // the link right after needs no look of its own.
  Clock::time_point openSeen{};
  int responseTimeoutMs = 0;  // 0: the process-wide time
  // The event instances of entries completed since the interface event was
  // last raised (RaiseSignals).
  std::vector<std::string> signals;
  // Server: a bind that arrived before the login was decided.
  bool loginSeen = false;
  Pdu login;
  bool stop = false;  // server: the session must end
};

using LinkPtr = std::shared_ptr<Link>;

// Opens a fresh link on a socket; an older link on the same socket number
// is closed first (its pending entries fail).
LinkPtr OpenLink(int fd, void* tls, bool server);
LinkPtr FindLink(int fd);
// Forgets the link (when it is still the one registered for its socket).
void ForgetLink(const LinkPtr& link);

uint32_t NextSeq(Link& link);
// The time the link allows for an answer.
int ResponseTimeoutMs(const Link& link);
// Encodes and writes a PDU (after any held submits); false (and the link
// marked down) on failure.
bool SendPdu(Link& link, const Pdu& pdu);
// Writes the held submits and answers; false when the link is (or goes)
// down.
bool FlushHeld(Link& link);
// Answers a request with an empty response of the given status.
void SendAnswer(Link& link, const Pdu& request, uint32_t status);
void MarkDown(Link& link, uint32_t status);

// Sends a request and registers it as pending. For entries, kind and entry
// are given; timeoutMs <= 0 takes the default.
bool SendRequest(Link& link, Pdu& pdu, EntryKind kind, void* entry,
                 const std::string& eventInstance, int timeoutMs);
// Sends a request and serves the link until its answer arrives. Returns
// the answer's status, or PLOMET_ERR_TIMEOUT / PLOMET_ERR_LINK.
uint32_t Transact(Link& link, Pdu& request, int timeoutMs, Pdu* answer);

// Serves the link: handles what is buffered, waits up to waitMs for more
// when nothing was, then checks time-outs and give-ups.
void Pump(Link& link, int waitMs);
// Time-outs and give-up / cancel flags of pending entries; raises the
// signals of what was completed (RaiseSignals).
void CheckTimers(Link& link, bool force);
// Raises the interface event once for each instance whose entries were
// completed since the last raise. Pump (through CheckTimers), CheckTimers
// and MarkDown, the only callers that complete entries, end with it: no
// completion stays untold once the call that made it returns.
void RaiseSignals(Link& link);

// Role handlers for a request from the peer (client.cpp, server.cpp).
// decodeStatus is the codec's verdict on the PDU.
void ClientHandleRequest(Link& link, const Pdu& pdu, uint32_t decodeStatus);
void ServerHandleRequest(Link& link, const Pdu& pdu, uint32_t decodeStatus);

// Non-zero while the peer has not closed the socket.
bool SocketOpen(Link& link);

}  // namespace plomet
