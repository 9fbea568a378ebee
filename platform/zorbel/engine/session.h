// session: one CIMD2 link (our connection to an SMSC, or the SMSC's to our
// receive port): the registry by socket, our one outstanding operation
// (odd packet numbers 001-255) and its response, and the answers to the
// SMSC's own operations.
//
// Contract:
//  - Every operation on a link runs under its mutex; nothing blocks longer
//    than the wait given or the response time-out.
//  - Transact sends one operation and serves the link until the response
//    with its number arrives (operation + 50, or a general error response
//    or nack with that number): 0, the response's error code (900), or
//    ZORBEL_ERR_NO_ANSWER / ZORBEL_ERR_LINK.
//  - The SMSC's deliver message (20) and status report (23) go to the
//    extended callback (else the plain one) and are answered; with no
//    callback registered, or when the callback could not store them (it
//    returned 0), they are answered with error 9 (never acknowledged and
//    lost). Alive is answered; logout is answered and
//    ends the link; a login is taken only on the SMSC's own connection
//    and must match the user and password the link was opened with (else
//    error 100 and the link ends).
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "platform/smsclink/stx_link.h"
#include "platform/zorbel/engine/cimd_codec.h"
#include "platform/zorbel/zorbel.h"

namespace zorbel {

struct EngineConfig {
  std::atomic<bool> debug{false};
  std::atomic<int> responseTimeoutMs{30000};
  std::atomic<CIMDReceiveMessageProc> receive{nullptr};
  std::atomic<CIMDReceiveMessageExProc> receiveEx{nullptr};
  std::atomic<CIMDMessageIdStoreProc> store{nullptr};
  std::atomic<CIMDMessageIdLookupProc> lookup{nullptr};
  std::atomic<CIMDLogProc> log{nullptr};
};
EngineConfig& Config();
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct Link : smsclink::StxLink {
  Link(int socket, const std::string& linkName, bool serverSide);
  void Dispatch(const std::string& frame) override;
  int lastNumber = -1;
  int waitNumber = 0;
  int waitOp = 0;
  Packet answer;
  std::string user, password;
};
using LinkPtr = std::shared_ptr<Link>;

LinkPtr OpenLink(int fd, const char* name, bool server);
// The link of a socket; a connection name given names it from now on.
LinkPtr FindLink(int fd, const char* connectionName);

int Transact(Link& link, Packet& request, Packet* response);

}  // namespace zorbel
