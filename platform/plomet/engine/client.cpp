// client: the ESME side of the engine (connect, bind, submit synchronously
// or asynchronously, yield, enquire link, unbind) and the queue of received
// messages for asynchronous delivery to the gateway.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unordered_set>

#include "platform/plomet/engine/api.h"
#include "platform/plomet/engine/link.h"
#include "platform/plomet/engine/message_map.h"

namespace plomet {
namespace {

// Guards gReceived and gAsyncNames. It is released before any gateway callback runs, so a callback
// may itself drain a queue or switch asynchronous delivery without deadlock.
std::mutex gQueueMu;
// Keyed by connection name, not socket, so messages outlive the link that received them and can
// still be drained after a reconnect under the same name.
std::unordered_map<std::string, std::deque<InMessage>> gReceived;
std::unordered_set<std::string> gAsyncNames;
// Messages held for one connection before the SMSC is told the queue is
// full (it retries them later).
constexpr size_t kMaxQueued = 10000;


// A receipt names the SMSC's message id; the gateway wants its own.
void CorrelateReceipt(const Link& link, InMessage& m) {
  if (!(m.flags & FLAG_RECEIPT) || m.messageId.empty()) return;
  char local[PLOMET_MESSAGE_ID_SIZE] = "";
  SMPPMessageIdLookupProc lookup = Config().messageIdLookup.load();
  // A lookup that reports success but leaves the buffer empty counts as no match.
  if (lookup && lookup(link.name.c_str(), m.messageId.c_str(), local) && local[0]) {
    local[PLOMET_MESSAGE_ID_SIZE - 1] = '\0';
    m.messageId = local;
    return;
  }
  // With no match the receipt keeps the SMSC's id and carries a marker in its extras: "A=1"
  // becomes "A=1;ResolveReceiptID=Yes", and empty extras become the marker alone.
  if (!m.extras.empty()) m.extras += ";";
  m.extras += "ResolveReceiptID=Yes";
}

// Hands a received message to the gateway: queued for the drain threads
// when the connection asked for that, else through the callback now.
uint32_t DeliverToGateway(Link& link, InMessage& m) {
  // Done before queueing and outside gQueueMu, so a queued message already carries its final id
  // and the lookup does not hold up other connections' queues.
  CorrelateReceipt(link, m);
  bool queued = false;
  {
    std::lock_guard<std::mutex> g(gQueueMu);
    if (gAsyncNames.count(link.name)) {
      auto& q = gReceived[link.name];
      if (q.size() >= kMaxQueued) return ESME_RMSGQFUL;
      q.push_back(std::move(m));
      queued = true;
    }
  }
  if (queued) {
    // Raised after the push and after the lock is released, so a handler that drains at once finds
    // the message. The answer is ESME_ROK even when no handler is set, because the queue now owns
    // the message.
    if (auto ev = Config().interfaceEvent.load()) ev("SmppReceiveAsync", link.name.c_str());
    return ESME_ROK;
  }
  SMPPReceiveMessageProc cb = Config().clientReceive.load();
  // Without a receiver the SMSC is asked to try again later.
  if (!cb) return ESME_RX_T_APPN;
  // A gateway that could not store the message returns 0: the SMSC is
  // asked to send it again.
  if (cb(link.name.c_str(), m.sender.c_str(), m.recipient.c_str(), m.pid, m.dcs, m.udhHex.c_str(),
         m.text.c_str(), m.flags, m.binary, m.messageId.c_str(), m.extras.c_str()) == 0)
    return ESME_RX_T_APPN;
  return ESME_ROK;
}

// Shared path of both submit entry points. A null entry sends and waits for the answer; otherwise
// the request is sent and the entry is left to be completed later. Returns 0, an SMPP status or a
// PLOMET_ERR_ code.
unsigned Submit(int sock, void* tls, const char* connectionName, const char* sender,
                const char* recipient, int pid, int dcs, const char* udhHex, const char* data,
                int flags, int binary, char* messageIdOut, const char* ownMessageId,
                const char* options, void* entry) {
  // Cleared before the first check so that a failed synchronous submit leaves an empty id. With an
  // entry the buffer is left untouched.
  if (messageIdOut && !entry) messageIdOut[0] = '\0';
  LinkPtr link = FindLink(sock);
  if (!link) return PLOMET_ERR_LINK;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  // A null tls keeps the session the link already has; SMPPBind, by contrast, overwrites it even
  // with null.
  if (tls) link->tls = tls;
  if (link->down) return PLOMET_ERR_LINK;
  if (!link->bound || link->bindType == PLOMET_BIND_RECEIVER) return PLOMET_ERR_NOT_BOUND;
  OutMessage m = MakeOutMessage(sender, recipient, pid, dcs, udhHex, data, flags, binary, options);
  Pdu req;
  std::string localUser;
  uint32_t st = BuildMessagePdu(m, CMD_SUBMIT_SM, link->version, req, &localUser);
  // A message that cannot be built is refused here, before anything is sent.
  if (st) return st;
  std::string conn = TextOf(connectionName);
  if (entry) {
    uint32_t timeoutS;
    // The entry is an untyped block, so the field is copied out by byte offset, which needs no
    // alignment.
    memcpy(&timeoutS, static_cast<char*>(entry) + PLOMET_CENTRY_TIMEOUT, 4);
    // Seconds become milliseconds: 30 gives 30000. Zero and values from 86400 up give 0; the
    // largest accepted value, 86399, gives 86399000, which still fits an int.
    int timeoutMs = timeoutS > 0 && timeoutS < 86400 ? int(timeoutS * 1000) : 0;
    // Success here means only that the request was sent, not that the SMSC accepted it. No message
    // id is returned or stored on this path.
    return SendRequest(*link, req, EntryKind::Client, entry, conn, timeoutMs) ? 0u : PLOMET_ERR_LINK;
  }
  Pdu answer;
  st = Transact(*link, req, 0, &answer);
  if (st == 0) {
    const std::string& id = answer.str[F_MESSAGE_ID];
    CopyText(messageIdOut, PLOMET_MESSAGE_ID_SIZE, id);
    SMPPMessageIdStoreProc store = Config().messageIdStore.load();
    // Records the pair of ids that CorrelateReceipt later asks for, so both must be present. The
    // store gets the caller's connectionName while the lookup gets link.name, so submit under the
    // name given to SMPPBind.
    if (store && !id.empty() && ownMessageId && *ownMessageId)
      store(conn.c_str(), id.c_str(), ownMessageId, localUser.c_str(), m.sender.c_str(),
            m.recipient.c_str());
  }
  return st;
}

}  // namespace

void ClientHandleRequest(Link& link, const Pdu& pdu, uint32_t decodeStatus) {
  switch (pdu.commandId) {
    case CMD_ENQUIRE_LINK:
      SendAnswer(link, pdu, ESME_ROK);
      return;
    case CMD_UNBIND:
      // Answered before the link is marked down, while it can still carry the answer.
      SendAnswer(link, pdu, ESME_ROK);
      MarkDown(link, PLOMET_ERR_LINK);
      return;
    case CMD_DELIVER_SM:
    case CMD_DATA_SM: {
      // An undecodable message is answered with its decode error and does not reach the gateway.
      if (decodeStatus) {
        SendAnswer(link, pdu, decodeStatus);
        return;
      }
      InMessage m;
      uint32_t st = ReadMessagePdu(pdu, m);
      // The delivery result becomes the answer, so the SMSC sees ESME_ROK only once the message is
      // queued or the callback has accepted it.
      if (st == ESME_ROK) st = DeliverToGateway(link, m);
      SendAnswer(link, pdu, st);
      return;
    }
    case CMD_ALERT_NOTIFICATION:
    case CMD_OUTBIND:
      return;  // no answer is defined for these
    default:
      SendAnswer(link, pdu, ESME_RINVBNDSTS);
      return;
  }
}

void SMPPSetDebugMode(int on) {
  Config().debug = on != 0;
}

void SMPPSetReceiveMessageCallback(SMPPReceiveMessageProc proc) {
  // While this is null, messages that are not queued are answered with ESME_RX_T_APPN, and
  // SMPPReceiveFromAsyncQ leaves its queues as they are.
  Config().clientReceive = proc;
}

// Connects a socket the caller has created and registers a link for it. Returns 0 on success and 1
// on failure; a failed connect registers no link.
int SMPPConnect(int sock, const char* connectionName, const char* host, unsigned port) {
  if (!host || !*host || port == 0 || port > 65535) return 1;
  // "host#2" names a second connection to the same host.
  std::string name = host;
  // Only a suffix of digits is removed: "host#2" resolves as "host", while "host#" and "host#a"
  // are resolved unchanged.
  size_t hash = name.rfind('#');
  if (hash != std::string::npos && hash + 1 < name.size() &&
      name.find_first_not_of("0123456789", hash + 1) == std::string::npos)
    name.erase(hash);
  addrinfo hints{};
  // Restricting the results to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return 1;
  bool ok = false;
  sockaddr_in peer{};
  for (addrinfo* ai = res; ai && !ok; ai = ai->ai_next) {
    peer = *reinterpret_cast<sockaddr_in*>(ai->ai_addr);
    peer.sin_port = htons(uint16_t(port));
    // Each address gets the full timeout, so three unresponsive addresses at 30000 ms take about
    // 90 seconds. The loop stops at the first success, which leaves peer holding the connected
    // address.
    ok = ConnectWithTimeout(sock, peer, Config().responseTimeoutMs.load());
  }
  freeaddrinfo(res);
  if (!ok) {
    Trace("connect to %s:%u failed", host, port);
    return 1;
  }
  LinkPtr link = OpenLink(sock, nullptr, false);
  std::lock_guard<std::recursive_mutex> g(link->mu);
  link->name = TextOf(connectionName);
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  link->peerIp = ip;
  return 0;
}

unsigned SMPPBind(int sock, void* tls, const char* connectionName, int version, int bindType,
                  const char* systemId, const char* password, const char* systemType) {
  LinkPtr link = FindLink(sock);
  // Covers a socket that was connected without SMPPConnect.
  if (!link) link = OpenLink(sock, tls, false);
  std::lock_guard<std::recursive_mutex> g(link->mu);
  link->tls = tls;
  link->name = TextOf(connectionName);
  // Any version other than 0x33 is treated as 0x34.
  link->version = version == 0x33 ? 0x33 : 0x34;
  if (link->down) return PLOMET_ERR_LINK;
  if (link->bound) return ESME_RALYBND;
  Pdu req;
  req.commandId = bindType == PLOMET_BIND_RECEIVER      ? CMD_BIND_RECEIVER
                  : bindType == PLOMET_BIND_TRANSMITTER ? CMD_BIND_TRANSMITTER
                                                        : CMD_BIND_TRANSCEIVER;
  req.str[F_SYSTEM_ID] = TextOf(systemId);
  req.str[F_PASSWORD] = TextOf(password);
  req.str[F_SYSTEM_TYPE] = TextOf(systemType);
  req.num[F_INTERFACE_VERSION] = link->version;
  Pdu answer;
  uint32_t st = Transact(*link, req, 0, &answer);
  if (st == ESME_ROK) {
    link->bound = true;
    // Unknown bind types were requested as transceiver above, so the same is recorded here; Submit
    // relies on this value to refuse receiver links.
    link->bindType = bindType == PLOMET_BIND_RECEIVER || bindType == PLOMET_BIND_TRANSMITTER
                         ? bindType
                         : PLOMET_BIND_TRANSCEIVER;
    // An SMSC that states an older interface gets no optional parameters.
    if (answer.FindTlv(TLV_SC_INTERFACE_VERSION) &&
        answer.TlvInt(TLV_SC_INTERFACE_VERSION, 0x34) < 0x34)
      link->version = 0x33;
  }
  return st;
}

unsigned SMPPSubmitMessage(int sock, void* tls, const char* connectionName, int /*version*/,
                           const char* sender, const char* recipient, int pid, int dcs,
                           const char* udhHex, const char* data, int flags, int binary,
                           char* messageIdOut, const char* ownMessageId, const char* options) {
  return Submit(sock, tls, connectionName, sender, recipient, pid, dcs, udhHex, data, flags, binary,
                messageIdOut, ownMessageId, options, nullptr);
}

unsigned SMPPSubmitMessageAsync(int sock, void* tls, const char* connectionName, int /*version*/,
                                const char* sender, const char* recipient, int pid, int dcs,
                                const char* udhHex, const char* data, int flags, int binary,
                                char* messageIdOut, const char* ownMessageId,
                                const char* options, void* entry) {
  // Submit takes a null entry as a request to wait, so it must be refused here.
  if (!entry) return PLOMET_ERR_BAD_MESSAGE;
  return Submit(sock, tls, connectionName, sender, recipient, pid, dcs, udhHex, data, flags, binary,
                messageIdOut, ownMessageId, options, entry);
}

// Services the link for up to waitMs. linkFailure is only ever set to 1, not cleared, so the
// caller must zero it first.
void SMPPYield(int sock, void* tls, const char* /*connectionName*/, int /*version*/, int waitMs,
               int* linkFailure) {
  LinkPtr link = FindLink(sock);
  if (!link) {
    if (linkFailure) *linkFailure = 1;
    return;
  }
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (tls) link->tls = tls;
  Pump(*link, waitMs);
  if (link->down && linkFailure) *linkFailure = 1;
}

int SMPPCheckLinkStatus(int sock, void* /*tls*/, const char* /*name*/) {
  LinkPtr link = FindLink(sock);
  if (!link) return 0;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (!link->down && !SocketOpen(*link)) {
    // Answers already buffered are still taken before the link is closed.
    Pump(*link, 0);
    MarkDown(*link, PLOMET_ERR_LINK);
  }
  CheckTimers(*link, false);
  // Read after the timer check, so a link that check takes down is reported at once. A connected
  // link that is not bound also gives 0.
  return !link->down && link->bound ? 1 : 0;
}

// Returns 0 when the peer answered ESME_ROK, the reverse of SMPPCheckLinkStatus, where 1 is the
// good result.
int SMPPEnquireLink(int sock, void* tls, const char* /*connectionName*/, int /*version*/) {
  LinkPtr link = FindLink(sock);
  if (!link) return 1;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  if (tls) link->tls = tls;
  Pdu req;
  req.commandId = CMD_ENQUIRE_LINK;
  return Transact(*link, req, 0, nullptr) == ESME_ROK ? 0 : 1;
}

unsigned SMPPUnbind(int sock, void* tls, const char* /*connectionName*/, int /*version*/) {
  LinkPtr link = FindLink(sock);
  if (!link) return PLOMET_ERR_LINK;
  uint32_t st = PLOMET_ERR_LINK;
  {
    std::lock_guard<std::recursive_mutex> g(link->mu);
    if (tls) link->tls = tls;
    if (!link->down) {
      Pdu req;
      req.commandId = CMD_UNBIND;
      // Waits at most 5 seconds: a 30000 ms response timeout is cut to 5000, one of 2000 stays.
      // The link is marked down afterwards whatever the answer.
      st = Transact(*link, req, std::min(ResponseTimeoutMs(*link), 5000), nullptr);
    }
    MarkDown(*link, PLOMET_ERR_LINK);
  }
  // Outside the block above, so link->mu is no longer held by this function when the link is
  // forgotten.
  ForgetLink(link);
  return st;
}

const char* SMPPErrorText(unsigned code) {
  if (const char* t = StatusText(code)) return t;
  // One buffer per thread: the text of an unknown code is overwritten by the next unknown code on
  // that thread, so copy it to keep it.
  thread_local char buf[64];
  snprintf(buf, sizeof buf, "SMPP error 0x%08X", code);
  return buf;
}

// Drains one connection's queue through the receive callback until it is empty or a message is
// refused. Returns how many were accepted; a refused one is not counted.
int SMPPReceiveFromAsyncQ(const char* connectionName) {
  SMPPReceiveMessageProc cb = Config().clientReceive.load();
  if (!cb || !connectionName) return 0;
  std::string name = connectionName;
  int count = 0;
  for (;;) {
    InMessage m;
    {
      std::lock_guard<std::mutex> g(gQueueMu);
      auto it = gReceived.find(name);
      if (it == gReceived.end() || it->second.empty()) break;
      // Taken out of the queue before the callback, which runs unlocked so that new messages can
      // arrive meanwhile. Order is kept only with one drain thread per connection, since two could
      // deliver neighbouring messages at the same time.
      m = std::move(it->second.front());
      it->second.pop_front();
    }
    // Already acknowledged: a message the gateway could not store goes
    // back to the front of the queue for the next drain.
    if (cb(name.c_str(), m.sender.c_str(), m.recipient.c_str(), m.pid, m.dcs, m.udhHex.c_str(),
           m.text.c_str(), m.flags, m.binary, m.messageId.c_str(), m.extras.c_str()) == 0) {
      std::lock_guard<std::mutex> g(gQueueMu);
      gReceived[name].push_front(std::move(m));
      break;
    }
    ++count;
  }
  return count;
}

// The three are stored one after another, so set them before any TLS link is in use.
void SMPPSetTLSFunctions(SMPPTlsSendProc send, SMPPTlsRecvProc recv, SMPPTlsPendingProc pending) {
  Config().tlsSend = send;
  Config().tlsRecv = recv;
  Config().tlsPending = pending;
}

void SMPPSetInterfaceEventFunction(SMPPInterfaceEventProc proc) {
  Config().interfaceEvent = proc;
}

void SMPPSetMessageIdStore(SMPPMessageIdStoreProc proc) {
  Config().messageIdStore = proc;
}

void SMPPSetMessageIdLookup(SMPPMessageIdLookupProc proc) {
  Config().messageIdLookup = proc;
}

void SMPPSetLogFunction(SMPPLogProc proc) {
  Config().log = proc;
}

void SMPPSetAsyncReceive(const char* connectionName, int enable) {
  if (!connectionName) return;
  // Switching off affects new messages only; those already queued stay until SMPPReceiveFromAsyncQ
  // takes them.
  std::lock_guard<std::mutex> g(gQueueMu);
  if (enable)
    gAsyncNames.insert(connectionName);
  else
    gAsyncNames.erase(connectionName);
}

void SMPPSetResponseTimeout(int ms) {
  // Zero or a negative value restores the default of 30 seconds.
  Config().responseTimeoutMs = ms > 0 ? ms : 30000;
}

void SMPPSetSubmitCompleteFunction(SMPPSubmitCompleteProc proc) {
  Config().clientComplete = proc;
}

void SMPPSetLinkTimeout(int sock, int ms) {
  LinkPtr link = FindLink(sock);
  if (!link) return;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  link->responseTimeoutMs = ms > 0 ? ms : 0;
}

// Connects in non-blocking mode so that poll can bound the wait, which a blocking connect would
// leave to the system.
bool ConnectWithTimeout(int sock, const sockaddr_in& addr, int timeoutMs) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool ok = false;
  int rc = connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd pfd{sock, POLLOUT, 0};
    // Zero (timeout) and -1 (error) both count as failure.
    if (poll(&pfd, 1, timeoutMs) == 1) {
      // A refused connection also wakes poll, so writability alone proves nothing; SO_ERROR holds
      // the actual outcome.
      int err = 0;
      socklen_t len = sizeof err;
      ok = getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  // Restores the caller's blocking mode on success and failure alike.
  fcntl(sock, F_SETFL, flags);
  return ok;
}

}  // namespace plomet
