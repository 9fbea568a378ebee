// server: the SMSC side of the engine towards client applications: wait
// for a bind, accept or reject it, serve the client's submissions through
// the server receive callback, deliver messages to the client
// synchronously or asynchronously, report traffic to the activity
// callback.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/plomet/engine/api.h"
#include "platform/plomet/engine/link.h"
#include "platform/plomet/engine/message_map.h"

namespace plomet {
namespace {

// system_id this SMSC gives in its bind answers.
const char kServerSystemId[] = "Vantrel";

bool IsBind(uint32_t id) {
  return id == CMD_BIND_RECEIVER || id == CMD_BIND_TRANSMITTER || id == CMD_BIND_TRANSCEIVER;
}

// Takes submit_sm and data_sm alike, once the link is bound. The checks run in order and the first
// failure is answered at once, so the callback sees only messages that decoded and converted
// cleanly.
void HandleSubmit(Link& link, const Pdu& pdu, uint32_t decodeStatus) {
  // The type compared is the one given to SMPPServerAcceptLogin. A receiver may only be delivered
  // to, so its submissions are refused.
  if (link.bindType == PLOMET_BIND_RECEIVER) {
    SendAnswer(link, pdu, ESME_RINVBNDSTS);
    return;
  }
  if (decodeStatus) {
    SendAnswer(link, pdu, decodeStatus);
    return;
  }
  InMessage m;
  uint32_t st = ReadMessagePdu(pdu, m);
  if (st) {
    SendAnswer(link, pdu, st);
    return;
  }
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread replaces the callback in between.
  SMPPServerReceiveMessageProc cb = Config().serverReceive.load();
  char messageId[PLOMET_MESSAGE_ID_SIZE] = "";
  // The callback's return value becomes the command status of the answer. Without a callback the
  // client gets ESME_RSYSERR, so no submission looks accepted.
  st = cb ? cb(link.peerIp.c_str(), link.name.c_str(), m.sender.c_str(), m.recipient.c_str(), m.pid,
               m.dcs, m.udhHex.c_str(), m.text.c_str(), m.flags, m.binary, m.messageId.c_str(),
               messageId, m.extras.c_str())
          : ESME_RSYSERR;
  // Ends the text even if the callback filled the whole buffer, because the assignment to the
  // answer below reads up to the NUL.
  messageId[sizeof messageId - 1] = '\0';
  Pdu resp;
  // The answer id is the request id with the top bit set: 0x00000004 gives 0x80000004, and
  // 0x00000103 gives 0x80000103.
  resp.commandId = pdu.commandId | kRespBit;
  resp.status = st;
  resp.seq = pdu.seq;
  resp.str[F_MESSAGE_ID] = messageId;
  SendPdu(link, resp);
}

// Common path of both submit functions. A null entry waits in Transact and returns its result;
// otherwise SendRequest takes the entry along, and 0 then says nothing yet about the client's own
// answer.
unsigned Deliver(int sock, void* tls, const char* sender, const char* recipient, int pid, int dcs,
                 const char* udhHex, const char* data, int flags, int binary,
                 const char* receiptMessageId, const char* options, void* entry) {
  LinkPtr link = FindLink(sock);
  if (!link || !link->server) return PLOMET_ERR_LINK;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (tls) link->tls = tls;
  if (link->down) return PLOMET_ERR_LINK;
  // A client bound as transmitter only sends, so a delivery to it is refused here, before any PDU
  // is built.
  if (!link->bound || link->bindType == PLOMET_BIND_TRANSMITTER) return PLOMET_ERR_NOT_BOUND;
  OutMessage m = MakeOutMessage(sender, recipient, pid, dcs, udhHex, data, flags, binary, options);
  m.receiptMessageId = TextOf(receiptMessageId);
  Pdu req;
  uint32_t st = BuildMessagePdu(m, CMD_DELIVER_SM, link->version, req, nullptr);
  if (st) return st;
  if (entry) {
    char instance[16];
    // The socket as eight hex digits, so 26 gives "0000001A"; with the NUL that fits the 16 bytes.
    snprintf(instance, sizeof instance, "%08X", unsigned(sock));
    return SendRequest(*link, req, EntryKind::Server, entry, instance, 0) ? 0u : PLOMET_ERR_LINK;
  }
  return Transact(*link, req, 0, nullptr);
}

}  // namespace

// Sorts a client's request by link state. enquire_link and unbind are answered in any state, a
// bind is only recorded, and the rest needs a bound link.
void ServerHandleRequest(Link& link, const Pdu& pdu, uint32_t decodeStatus) {
  uint32_t id = pdu.commandId;
  if (id == CMD_ENQUIRE_LINK) {
    SendAnswer(link, pdu, ESME_ROK);
    return;
  }
  if (id == CMD_UNBIND) {
    // The answer goes out before the link is marked down, while it still counts as up.
    SendAnswer(link, pdu, ESME_ROK);
    MarkDown(link, PLOMET_ERR_LINK);
    return;
  }
  if (id == CMD_OUTBIND || id == CMD_ALERT_NOTIFICATION) return;  // nothing to answer
  if (IsBind(id)) {
    // loginSeen stays set after acceptance, so a second bind is refused both while the first
    // awaits a decision and after it was accepted.
    if (link.bound || link.loginSeen) {
      SendAnswer(link, pdu, ESME_RALYBND);
    } else if (decodeStatus) {
      SendAnswer(link, pdu, decodeStatus);
    } else {
      // No answer yet: the whole PDU is kept, since SMPPServerWaitForLogin reads the credentials
      // from it and accept or reject needs its id and sequence number.
      link.loginSeen = true;
      link.login = pdu;
    }
    return;
  }
  if (!link.bound) {
    SendAnswer(link, pdu, ESME_RINVBNDSTS);
    return;
  }
  switch (id) {
    case CMD_SUBMIT_SM:
    case CMD_DATA_SM:
      HandleSubmit(link, pdu, decodeStatus);
      return;
    // Query, cancel and replace are refused without looking anything up, each with its own failure
    // status.
    case CMD_QUERY_SM:
      SendAnswer(link, pdu, ESME_RQUERYFAIL);
      return;
    case CMD_CANCEL_SM:
      SendAnswer(link, pdu, ESME_RCANCELFAIL);
      return;
    case CMD_REPLACE_SM:
      SendAnswer(link, pdu, ESME_RREPLACEFAIL);
      return;
    case CMD_SUBMIT_MULTI:
      SendAnswer(link, pdu, ESME_RINVCMDID);  // not offered by this SMSC
      return;
    default:
      SendAnswer(link, pdu, ESME_RINVBNDSTS);
      return;
  }
}

void SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageProc proc) {
  Config().serverReceive = proc;
}

void SMPPServerSetActivityCallback(SMPPServerActivityProc proc) {
  Config().activity = proc;
}

// Comes first for a socket, as it opens the link that the other calls look up. It returns 1 with a
// login to decide on, or 0 on time-out or a lost link, leaving the outputs untouched.
int SMPPServerWaitForLogin(int sock, void* tls, int waitSeconds, char* account, char* password,
                           unsigned* loginValue, unsigned* bindType, unsigned char* byteValue) {
  LinkPtr link = OpenLink(sock, tls, true);
  std::lock_guard<std::recursive_mutex> g(link->mu);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  char ip[INET_ADDRSTRLEN] = "";
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET)
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  link->peerIp = ip;
  // A zero or negative wait puts the deadline at now, so the loop ends before its first Pump.
  auto deadline = Clock::now() + std::chrono::seconds(waitSeconds > 0 ? waitSeconds : 0);
  while (!link->loginSeen && !link->down) {
    auto now = Clock::now();
    if (now >= deadline) break;
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    // The extra millisecond makes up for truncation: 0.4 ms left becomes 1, not 0. With 5 s left
    // the cap gives 200, so the loop conditions are tested again between slices.
    Pump(*link, std::min(ms + 1, 200));
  }
  if (!link->loginSeen || link->down) return 0;
  const Pdu& b = link->login;
  // Account and password must each have room for 500 bytes.
  CopyText(account, 500, b.str[F_SYSTEM_ID]);
  CopyText(password, 500, b.str[F_PASSWORD]);
  // The sequence number identifies this bind; accept and reject return PLOMET_ERR_PROTOCOL for any
  // other value.
  if (loginValue) *loginValue = b.seq;
  if (bindType)
    *bindType = b.commandId == CMD_BIND_RECEIVER      ? PLOMET_BIND_RECEIVER
                : b.commandId == CMD_BIND_TRANSMITTER ? PLOMET_BIND_TRANSMITTER
                                                      : PLOMET_BIND_TRANSCEIVER;
  if (byteValue) *byteValue = uint8_t(b.num[F_INTERFACE_VERSION]);
  return 1;
}

unsigned SMPPServerAcceptLogin(int sock, void* tls, unsigned loginValue, unsigned bindType,
                               unsigned char byteValue) {
  LinkPtr link = FindLink(sock);
  if (!link || !link->server) return PLOMET_ERR_LINK;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (tls) link->tls = tls;
  if (!link->loginSeen || link->login.seq != loginValue) return PLOMET_ERR_PROTOCOL;
  Pdu resp;
  resp.commandId = link->login.commandId | kRespBit;
  resp.seq = loginValue;
  resp.str[F_SYSTEM_ID] = kServerSystemId;
  // Only two versions are kept: 0x34 or above becomes 0x34, and anything lower, such as 0x00,
  // becomes 0x33.
  link->version = byteValue >= 0x34 ? 0x34 : 0x33;
  if (link->version >= 0x34) resp.SetTlvInt(TLV_SC_INTERFACE_VERSION, 0x34, 1);
  if (!SendPdu(*link, resp)) return PLOMET_ERR_LINK;
  // Set only after the answer was sent, so a failed send leaves the link unbound.
  link->bound = true;
  link->bindType = int(bindType);
  link->name = link->login.str[F_SYSTEM_ID];
  return 0;
}

unsigned SMPPServerRejectLogin(int sock, void* tls, unsigned loginValue, unsigned /*bindType*/) {
  LinkPtr link = FindLink(sock);
  if (!link || !link->server) return PLOMET_ERR_LINK;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (tls) link->tls = tls;
  if (!link->loginSeen || link->login.seq != loginValue) return PLOMET_ERR_PROTOCOL;
  SendAnswer(*link, link->login, ESME_RBINDFAIL);
  // Lets the client try another bind on the same connection, which would otherwise get
  // ESME_RALYBND.
  link->loginSeen = false;
  return link->down ? PLOMET_ERR_LINK : 0u;
}

// The flag is only ever set to 1, never cleared, so the caller must start it at 0. An unknown
// socket sets it too, which ends a loop that polls it.
void SMPPServerYield(int sock, void* tls, int waitMs, const char* /*account*/, int* stopFlag) {
  LinkPtr link = FindLink(sock);
  if (!link || !link->server) {
    if (stopFlag) *stopFlag = 1;
    return;
  }
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (tls) link->tls = tls;
  Pump(*link, waitMs);
  if ((link->stop || link->down) && stopFlag) *stopFlag = 1;
}

// Here 0 means the client answered with ESME_ROK, and 1 covers every other outcome, including an
// unknown link.
int SMPPServerEnquireLink(int sock, void* tls, const char* /*account*/) {
  LinkPtr link = FindLink(sock);
  if (!link || !link->server) return 1;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (tls) link->tls = tls;
  Pdu req;
  req.commandId = CMD_ENQUIRE_LINK;
  return Transact(*link, req, 0, nullptr) == ESME_ROK ? 0 : 1;
}

unsigned SMPPServerSubmitMessage(int sock, void* tls, const char* /*account*/, const char* sender,
                                 const char* recipient, int pid, int dcs, const char* udhHex,
                                 const char* data, int flags, int binary,
                                 const char* receiptMessageId, int /*reserved*/,
                                 const char* options) {
  return Deliver(sock, tls, sender, recipient, pid, dcs, udhHex, data, flags, binary,
                 receiptMessageId, options, nullptr);
}

unsigned SMPPServerSubmitMessageNew(int sock, void* tls, const char* /*account*/,
                                    const char* sender, const char* recipient, int pid, int dcs,
                                    const char* udhHex, const char* data, int flags, int binary,
                                    const char* receiptMessageId, int /*reserved*/,
                                    const char* options, void* entry) {
  // A null entry would make Deliver take its waiting path, so it is refused first.
  if (!entry) return PLOMET_ERR_BAD_MESSAGE;
  return Deliver(sock, tls, sender, recipient, pid, dcs, udhHex, data, flags, binary,
                 receiptMessageId, options, entry);
}

}  // namespace plomet
