// entries: the entry points of the CIMD2 engine (see zorbel.h).
#include <cstring>

#include "platform/smsclink/link_io.h"
#include "platform/smsclink/sms_fields.h"
#include "platform/zorbel/engine/api.h"
#include "platform/zorbel/engine/cimd_defs.h"
#include "platform/zorbel/engine/message_map.h"
#include "platform/zorbel/engine/session.h"

namespace zorbel {
namespace {

// Implements the engine's entry points on links that are found by socket and connection name.
// CIMDConnect or CIMDAcceptLink must open a link first; the calls that use it later look it up
// with FindLink and hold its mutex while they work. Login, submit and alive requests are built as
// a Packet and sent through Transact, which also yields the result code. Callbacks, the debug
// switch and the response timeout are kept in Config() and are not tied to one link.
constexpr int kConnectTimeoutMs = 30000;

// A login value: no TAB, control character, STX or ETX may reach the wire.
std::string LoginValue(const std::string& s) {
  std::string out;
  // Compared as unsigned so that bytes above 0x7F are kept where char is signed.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  // Cut after filtering, so dropped characters do not use up the length; 32 is the limit of
  // parameters 10 and 11.
  return out.substr(0, 32);
}

}  // namespace

void CIMDSetDebugMode(int on) { Config().debug = on != 0; }

int CIMDConnect(const char* connectionName, int sock, const char* host, unsigned port) {
  if (sock < 0 || !host) return 1;
  if (!smsclink::ConnectSocket(sock, host, port, kConnectTimeoutMs)) {
    Trace("%s cannot connect to %s:%u", smsclink::TextOf(connectionName).c_str(), host, port);
    return 1;
  }
  // Reached only once the socket is connected, so a failed connect opens no link here.
  OpenLink(sock, connectionName, false);
  return 0;
}

int CIMDBind(const char* connectionName, int sock, const void* settings, const char* password) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return ZORBEL_ERR_LINK;
  // The mutex is recursive, so a thread that already holds it can enter another call on the same
  // link without deadlock.
  std::lock_guard<std::recursive_mutex> g(link->mu);
  Packet p;
  p.op = OP_LOGIN;
  p.Add(P_USER_IDENTITY, LoginValue(smsclink::UserNameOf(settings)));
  p.Add(P_PASSWORD, LoginValue(smsclink::TextOf(password)));
  return Transact(*link, p, nullptr);
}

int CIMDSubmitMessage(const char* connectionName, int sock, const char* sender, const char* options,
                      const char* recipient, int pid, int dcs, const char* udhHex, const char* data, int flags,
                      int binary) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return ZORBEL_ERR_LINK;
  OutMessage m;
  m.sender = smsclink::TextOf(sender);
  m.recipient = smsclink::TextOf(recipient);
  m.pid = pid;
  m.dcs = dcs;
  m.udhHex = smsclink::TextOf(udhHex);
  m.data = smsclink::TextOf(data);
  m.flags = flags;
  m.binary = binary;
  m.options = smsclink::TextOf(options);
  Packet p;
  // The message is encoded before the link is locked, so one that cannot be encoded sends nothing
  // and holds up nobody.
  if (!BuildSubmit(m, p)) return ZORBEL_ERR_ENCODE;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  Packet response;
  int rc = Transact(*link, p, &response);
  if (rc != 0) return rc;
  // 021 and 060 of the response: the reference a status report names.
  std::string scts = response.Value(P_SERVICE_CENTRE_TIME_STAMP);
  // The destination in the response is preferred to the one submitted, because ReadStatusReport
  // builds its reference from the server's own 021 and 060 and the two strings have to be equal.
  std::string dest = response.Find(P_DESTINATION_ADDRESS) ? response.Value(P_DESTINATION_ADDRESS) : m.recipient;
  // Without a time stamp there is no reference to record, yet the message still counts as
  // submitted.
  if (!scts.empty())
    smsclink::RecordReference(Config().store.load(), link->name, dest + ":" + scts, m.options, m.sender,
                              m.recipient);
  return 0;
}

const char* CIMDErrorText(int code) {
  // These results are not in the protocol's error table, so they are named here before ErrorText
  // is asked.
  switch (code) {
    case 0: return "OK";
    case ZORBEL_ERR_NO_ANSWER: return "No answer from the CIMD server";
    case ZORBEL_ERR_LINK: return "Connection to the CIMD server lost";
    case ZORBEL_ERR_ENCODE: return "Message cannot be encoded for CIMD";
    default: break;
  }
  const char* text = ErrorText(code);
  return text ? text : "Unknown CIMD error";
}

void CIMDSetReceiveMessageCallback(CIMDReceiveMessageProc proc) { Config().receive = proc; }

void CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageExProc proc) { Config().receiveEx = proc; }

void CIMDYield(const char* connectionName, int sock, int waitMs) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  // Pump is entered with the link locked, as Transact is, so that pumping and requests from
  // different threads do not mix on one link.
  smsclink::Pump(*link, waitMs);
}

int CIMDCheckLinkStatus(const char* connectionName, int sock) {
  LinkPtr link = FindLink(sock, connectionName);
  // An unknown link gives the same 0 as an unsound one.
  if (!link) return 0;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  return smsclink::LinkSound(*link) ? 1 : 0;
}

int CIMDEnquireLink(const char* connectionName, int sock, const void* /*settings*/) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return ZORBEL_ERR_LINK;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  Packet p;
  p.op = OP_ALIVE;
  int rc = Transact(*link, p, nullptr);
  // The protocol's error codes are positive, and an alive request answered with one still shows a
  // working link, so only negative results are passed on.
  return rc < 0 ? rc : 0;
}

void CIMDSetMessageIdStore(CIMDMessageIdStoreProc proc) { Config().store = proc; }

void CIMDSetMessageIdLookup(CIMDMessageIdLookupProc proc) { Config().lookup = proc; }

void CIMDSetLogFunction(CIMDLogProc proc) { Config().log = proc; }

// Zero or a negative time selects 30000 ms; it does not mean waiting forever.
void CIMDSetResponseTimeout(int ms) { Config().responseTimeoutMs = ms > 0 ? ms : 30000; }

int CIMDAcceptLink(const char* connectionName, int sock, const char* user, const char* password) {
  if (sock < 0) return 1;
  // The socket is taken as already connected, and no login is exchanged here. The user and
  // password are stored on the link under its lock.
  LinkPtr link = OpenLink(sock, connectionName, true);
  std::lock_guard<std::recursive_mutex> g(link->mu);
  link->user = smsclink::TextOf(user);
  link->password = smsclink::TextOf(password);
  return 0;
}

}  // namespace zorbel
