// entries: the entry points of the UCP engine (see fennic.h).
#include <cstring>
#include <ctime>

#include "platform/fennic/engine/api.h"
#include "platform/fennic/engine/message_map.h"
#include "platform/fennic/engine/session.h"
#include "platform/fennic/engine/ucp_defs.h"
#include "platform/smsclink/link_io.h"
#include "platform/smsclink/sms_fields.h"

namespace fennic {
namespace {

// Turns calls on a socket into UCP operations. UCPConnect or UCPAcceptLink opens a link, and later
// calls find it again by socket and connection name. UCPBind, UCPSubmitMessage and UCPEnquireLink
// fill a field list and pass it to Transact while they hold the link's mutex. The setters write to
// Config(), which is shared by the links.
constexpr int kConnectTimeoutMs = 30000;

}  // namespace

void UCPSetDebugMode(int on) { Config().debug = on != 0; }

// The link is opened only after the socket has connected, so a failed call returns 1 and adds no
// link.
int UCPConnect(int sock, const char* connectionName, const char* host, unsigned port) {
  if (sock < 0 || !host) return 1;
  if (!smsclink::ConnectSocket(sock, host, port, kConnectTimeoutMs)) {
    Trace("%s cannot connect to %s:%u", smsclink::TextOf(connectionName).c_str(), host, port);
    return 1;
  }
  OpenLink(sock, connectionName, false);
  return 0;
}

int UCPBind(int sock, const char* connectionName, const void* settings, const char* password) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return FENNIC_ERR_LINK;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  std::vector<std::string> f(F_60_COUNT);
  f[F60_OADC] = smsclink::CleanItem(smsclink::UserNameOf(settings));
  f[F60_OTON] = "6";
  f[F60_ONPI] = "5";
  f[F60_STYP] = "1";
  f[F60_PWD] = ToIraHex(smsclink::TextOf(password));
  f[F60_VERS] = "0100";
  // A slash separates the fields of a UCP frame, so the name "a/b" goes out as "a?b". The password
  // needs no such step because its hex digits contain no slash.
  for (char& c : f[F60_OADC])
    if (c == '/') c = '?';
  return Transact(*link, OT_SESSION, f, nullptr);
}

int UCPSubmitMessage(int sock, const char* connectionName, const char* sender, const char* /*text*/,
                     const char* recipient, int pid, int dcs, const char* udhHex, const char* data, int flags,
                     int binary, const char* options) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return FENNIC_ERR_LINK;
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
  std::vector<std::string> fields;
  // Encoding comes before the lock and before any traffic, so a message that cannot be encoded
  // costs the link nothing.
  if (!BuildSubmit(m, time(nullptr), fields)) return FENNIC_ERR_ENCODE;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  Frame result;
  int rc = Transact(*link, OT_SUBMIT, fields, &result);
  if (rc != 0) return rc;
  // SM of the ACK: "AdC:SCTS", the reference a notification names.
  const std::string& sm = result.fields[FR_SM];
  // Without a colon there is no reference for a later notification to match, so nothing is
  // recorded. The call still returns 0, because the SMSC has accepted the message.
  if (sm.find(':') != std::string::npos)
    smsclink::RecordReference(Config().store.load(), link->name, sm, m.options, m.sender, m.recipient);
  return 0;
}

// The engine's own codes are answered here; others go to ErrorText, whose null becomes a fixed
// text, so the result is never null.
const char* UCPErrorText(int code) {
  switch (code) {
    case 0: return "OK";
    case FENNIC_ERR_NO_ANSWER: return "No answer from the UCP server";
    case FENNIC_ERR_LINK: return "Connection to the UCP server lost";
    case FENNIC_ERR_ENCODE: return "Message cannot be encoded for UCP";
    default: break;
  }
  const char* text = ErrorText(code);
  return text ? text : "Unknown UCP error";
}

void UCPSetReceiveMessageCallback(UCPReceiveMessageProc proc) { Config().receive = proc; }

void UCPYield(int sock, const char* connectionName, int waitMs) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  // The lock is held for the whole pump, so a submit or status check from another thread on this
  // link waits until it returns.
  smsclink::Pump(*link, waitMs);
}

// An unknown link reads as 0, the same as one that is no longer sound.
int UCPCheckLinkStatus(int sock, const char* connectionName) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return 0;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  return smsclink::LinkSound(*link) ? 1 : 0;
}

int UCPEnquireLink(int sock, const char* connectionName, const void* settings) {
  LinkPtr link = FindLink(sock, connectionName);
  if (!link) return FENNIC_ERR_LINK;
  std::lock_guard<std::recursive_mutex> g(link->mu);
  std::vector<std::string> f(F_31_COUNT);
  f[F31_ADC] = smsclink::CleanItem(smsclink::UserNameOf(settings));
  for (char& c : f[F31_ADC])
    if (c == '/') c = '?';
  // The alert needs an address, so an empty user name is sent as "0".
  if (f[F31_ADC].empty()) f[F31_ADC] = "0";
  f[F31_PID] = kNotificationPid;
  int rc = Transact(*link, OT_ALERT, f, nullptr);
  // A NACK is an answer too: the SMSC is there.
  return rc < 0 ? rc : 0;
}

void UCPSetMessageIdStore(UCPMessageIdStoreProc proc) { Config().store = proc; }

void UCPSetMessageIdLookup(UCPMessageIdLookupProc proc) { Config().lookup = proc; }

void UCPSetLogFunction(UCPLogProc proc) { Config().log = proc; }

// Zero or a negative value selects 30000 ms.
void UCPSetResponseTimeout(int ms) { Config().responseTimeoutMs = ms > 0 ? ms : 30000; }

// Passing true to OpenLink marks the accepting side, where UCPConnect passes false. The
// credentials are stored under the link's lock.
int UCPAcceptLink(int sock, const char* connectionName, const char* user, const char* password) {
  if (sock < 0) return 1;
  LinkPtr link = OpenLink(sock, connectionName, true);
  std::lock_guard<std::recursive_mutex> g(link->mu);
  link->user = smsclink::TextOf(user);
  link->password = smsclink::TextOf(password);
  return 0;
}

}  // namespace fennic
