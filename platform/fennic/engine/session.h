// session: one UCP link (our connection to an SMSC, or the SMSC's to our
// receive port): the registry by socket, reading and framing, our one
// outstanding operation and its result, and the answers to the SMSC's own
// operations.
//
// Contract:
//  - Every operation on a link runs under its mutex. Nothing blocks longer
//    than the wait given or the response time-out.
//  - Transact sends one operation with the next TRN (00-99) and serves the
//    link until the result with that TRN and OT arrives: 0 for an ACK, the
//    NACK's error code (or EC_SYNTAX when it gives none), FENNIC_ERR_NO_ANSWER
//    or FENNIC_ERR_LINK. Results nobody waits for are dropped.
//  - The SMSC's OT 52 and 53 go to the receive callback and are answered
//    ACK; with no callback registered, or when the callback could not
//    store them (it returned 0), they are refused (NACK 04), never
//    acknowledged and lost. OT 31 is answered ACK. OT 60 is taken only on
//    an SMSC's own connection: its user and password must match the ones
//    the link was opened with (else NACK 07 and the link ends).
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fennic/engine/ucp_codec.h"
#include "platform/fennic/fennic.h"
#include "platform/smsclink/stx_link.h"

namespace fennic {

using Clock = std::chrono::steady_clock;

struct EngineConfig {
  std::atomic<bool> debug{false};
  std::atomic<int> responseTimeoutMs{30000};
  std::atomic<UCPReceiveMessageProc> receive{nullptr};
  std::atomic<UCPMessageIdStoreProc> store{nullptr};
  std::atomic<UCPMessageIdLookupProc> lookup{nullptr};
  std::atomic<UCPLogProc> log{nullptr};
};
EngineConfig& Config();
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct Link : smsclink::StxLink {
  Link(int socket, const std::string& linkName, bool serverSide);
  void Dispatch(const std::string& frame) override;
  int lastTrn = -1;
  // Our outstanding operation (StxLink::waiting / answered).
  int waitTrn = 0;
  int waitOt = 0;
  Frame answer;
  // Receive port: the login the SMSC must give when it sends one.
  std::string user, password;
};
using LinkPtr = std::shared_ptr<Link>;

LinkPtr OpenLink(int fd, const char* name, bool server);
// The link of a socket; a connection name given names it from now on.
LinkPtr FindLink(int fd, const char* connectionName);

int Transact(Link& link, int ot, const std::vector<std::string>& fields, Frame* result);

}  // namespace fennic
