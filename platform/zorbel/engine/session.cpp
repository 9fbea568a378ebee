// session: CIMD2 links (see session.h).
#include "platform/zorbel/engine/session.h"

#include <cstdarg>
#include <cstdlib>

#include "platform/smsclink/link_io.h"
#include "platform/zorbel/engine/cimd_defs.h"
#include "platform/zorbel/engine/message_map.h"

namespace zorbel {
namespace {

// Answers the packets that arrive on a link and pairs responses with the request being waited for.
// Dispatch takes the content of one packet and either completes the wait that Transact set up or
// hands the SMSC's operation to HandleOperation, whose replies leave through Send. Transact and
// Dispatch share the wait fields of the Link: the first sets and clears them, the second fills in
// the answer. Settings and callbacks sit in one Config object of atomics used by all links.
smsclink::Registry<Link>& Links() {
  static smsclink::Registry<Link> links;
  return links;
}

// The packet as traced: a login's password never appears.
std::string Printable(const std::string& content) {
  // Tabs become spaces, so a login of the items 01:001, 010:joe and 011:pw is traced as 01:001
  // 010:joe 011:****. Parameter 011 of other operations is left as it is.
  std::string out;
  bool login = content.compare(0, 3, "01:") == 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t tab = content.find('\t', pos);
    std::string item = content.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos);
    if (login && item.compare(0, 4, "011:") == 0) item = "011:****";
    // Without the cast, bytes from 0x80 up are negative where char is signed and would turn into
    // dots too.
    for (char& c : item)
      if (static_cast<unsigned char>(c) < 0x20) c = '.';
    out += item;
    if (tab == std::string::npos) break;
    out += ' ';
    pos = tab + 1;
  }
  return out;
}

void Send(Link& link, const Packet& p) {
  std::string bytes = EncodePacket(p);
  // The first and last byte are cut off so that the text starts with the operation code. Printable
  // looks for "01:" at offset 0 and would not mask the password behind a framing byte.
  Trace("%s OUT %s", link.name.c_str(), Printable(bytes.substr(1, bytes.size() - 2)).c_str());
  smsclink::Send(link, bytes, Config().responseTimeoutMs.load());
}

void Respond(Link& link, const Packet& request, int ec) {
  Packet r;
  // A deliver message 20 is thus answered with 70, under the SMSC's own packet number. Success is
  // shown by the absence of an error code parameter.
  r.op = request.op + OP_RESPONSE_OFFSET;
  r.number = request.number;
  if (ec != 0) r.Add(P_ERROR_CODE, std::to_string(ec));
  Send(link, r);
}

// The error code travels only in a general error response; for a nack, ec is ignored.
void GeneralError(Link& link, int number, int op, int ec) {
  Packet r;
  r.op = op;
  r.number = number;
  if (op == OP_GENERAL_ERROR) r.Add(P_ERROR_CODE, std::to_string(ec));
  Send(link, r);
}

bool HaveReceiver() { return Config().receiveEx.load() || Config().receive.load(); }

// 1 when the gateway took the message.
int Hand(Link& link, const std::string& sender, const std::string& recipient, int pid, int dcs,
          const std::string& udh, const std::string& text, int flags, int binary, const std::string& id,
          const std::string& extras) {
  // Each pointer is loaded once and called through the local copy, so a callback cleared by
  // another thread cannot become null between test and call.
  if (CIMDReceiveMessageExProc ex = Config().receiveEx.load()) {
    return ex(link.name.c_str(), sender.c_str(), recipient.c_str(), pid, dcs, udh.c_str(), text.c_str(), flags,
              binary, id.c_str(), extras.c_str());
  }
  if (CIMDReceiveMessageProc plain = Config().receive.load())
    return plain(link.name.c_str(), sender.c_str(), recipient.c_str(), pid, dcs, udh.c_str(), text.c_str(), binary);
  return 0;
}

void HandleDeliver(Link& link, const Packet& p) {
  InMessage m;
  int ec = 0;
  if (!ReadDeliver(p, m, ec)) {
    Trace("%s deliver message refused: %s", link.name.c_str(),
          ec == EC_PARAMETER_FORMAT ? "parameters cannot be read" : ErrorText(ec));
    Respond(link, p, ec);
    return;
  }
  int taken = Hand(link, m.sender, m.recipient, m.pid, m.dcs, m.udhHex, m.text, 0, m.binary, "", "");
  Respond(link, p, taken ? 0 : EC_OPERATION_FAILED);
}

void HandleStatusReport(Link& link, const Packet& p) {
  StatusReport sr;
  int ec = 0;
  if (!ReadStatusReport(p, sr, ec)) {
    Trace("%s status report refused: parameters cannot be read", link.name.c_str());
    Respond(link, p, ec);
    return;
  }
  // The cast only changes the pointer's type, so CIMDMessageIdLookupProc and
  // smsclink::MessageIdLookup must keep the same signature.
  auto lookup = reinterpret_cast<smsclink::MessageIdLookup>(Config().lookup.load());
  smsclink::Receipt r = smsclink::ResolveReceipt(lookup, link.name, sr.reference, sr.stateFlags);
  std::string text = smsclink::ReceiptText(r.messageId, r.flags, sr.submitted, sr.done, sr.error);
  // Sender and recipient are swapped on purpose: a receipt comes from the phone the message went
  // to and goes back to its originator.
  int taken = Hand(link, sr.recipient, sr.originator, 0, 0, "", text, r.flags, 0, r.messageId, r.extras);
  Respond(link, p, taken ? 0 : EC_OPERATION_FAILED);
}

void HandleLogin(Link& link, const Packet& p) {
  bool ok = link.server && (link.user.empty() || (smsclink::SameSecret(p.Value(P_USER_IDENTITY), link.user) &&
                                                  smsclink::SameSecret(p.Value(P_PASSWORD), link.password)));
  if (!ok) {
    Trace("%s login of the SMSC refused", link.name.c_str());
    // On our own connection a login is merely refused and the link stays up; on the SMSC's
    // connection the refusal is sent first and then the link ends.
    Respond(link, p, link.server ? EC_INVALID_LOGIN : EC_UNEXPECTED_OPERATION);
    if (link.server) smsclink::MarkDown(link);
    return;
  }
  Respond(link, p, 0);
}

void HandleOperation(Link& link, const Packet& p) {
  switch (p.op) {
    case OP_DELIVER_MESSAGE:
    case OP_DELIVER_STATUS_REPORT:
      if (!HaveReceiver()) {
        Trace("%s operation %02d refused: no receiver registered", link.name.c_str(), p.op);
        Respond(link, p, EC_OPERATION_FAILED);
      } else if (p.op == OP_DELIVER_MESSAGE) {
        HandleDeliver(link, p);
      } else {
        HandleStatusReport(link, p);
      }
      break;
    case OP_ALIVE:
      Respond(link, p, 0);
      break;
    case OP_LOGOUT:
      Respond(link, p, 0);
      smsclink::MarkDown(link);
      break;
    case OP_LOGIN:
      HandleLogin(link, p);
      break;
    default:
      GeneralError(link, p.number, OP_GENERAL_ERROR, EC_UNEXPECTED_OPERATION);
      break;
  }
}

}  // namespace

Link::Link(int socket, const std::string& linkName, bool serverSide)
    : smsclink::StxLink(socket, linkName, serverSide, kMaxPacket, Trace) {}

void Link::Dispatch(const std::string& content) {
  Link& link = *this;
  Packet p;
  DecodeVerdict v = DecodePacket(content, p);
  Trace("%s IN %s", link.name.c_str(), Printable(content).c_str());
  for (int code : v.unknown) Trace("%s parameter %03d unknown: ignored", link.name.c_str(), code);
  // An operation code not known is answered as an operation.
  bool response = p.op > OP_RESPONSE_OFFSET && FindOperation(p.op);
  // After a submit 03 with number 7, only 53, 98 or 99 with number 7 fits. Once answered is set a
  // repeated response no longer fits, so the first one is kept.
  bool ours = link.waiting && !link.answered && v.headerKnown && p.number == link.waitNumber &&
              (p.op == link.waitOp + OP_RESPONSE_OFFSET || p.op == OP_GENERAL_ERROR || p.op == OP_NACK);
  if (v.checksumWrong || v.ec != 0) {
    // Without a readable header there is no number to reply to, and a running wait simply goes on.
    if (!v.headerKnown) {
      Trace("%s packet dropped: %s", link.name.c_str(), v.why);
      return;
    }
    if (ours) {
      // A broken response still ends the wait of its operation.
      link.answered = true;
      link.answer = Packet();
      link.answer.op = OP_GENERAL_ERROR;
      // Transact sees an ordinary general error: the decoder's code, or EC_SYNTAX when only the
      // checksum was wrong.
      link.answer.Add(P_ERROR_CODE, std::to_string(v.ec ? v.ec : EC_SYNTAX));
      return;
    }
    Trace("%s packet refused: %s", link.name.c_str(), v.why);
    // A broken response gets no reply, which keeps the two sides from answering errors with
    // errors.
    if (!response) GeneralError(link, p.number, v.checksumWrong ? OP_NACK : OP_GENERAL_ERROR, v.ec);
    return;
  }
  if (response) {
    if (ours) {
      link.answered = true;
      link.answer = std::move(p);
    } else {
      // A response that comes after Transact gave up ends here.
      Trace("%s response %02d:%03d dropped: nothing waits for it", link.name.c_str(), p.op, p.number);
    }
    return;
  }
  HandleOperation(link, p);
}

EngineConfig& Config() {
  static EngineConfig config;
  return config;
}

void Trace(const char* fmt, ...) {
  if (!Config().debug.load(std::memory_order_relaxed)) return;
  va_list ap;
  va_start(ap, fmt);
  smsclink::WriteTrace(Config().log.load(), fmt, ap);
  va_end(ap);
}

LinkPtr OpenLink(int fd, const char* name, bool server) {
  // A null name becomes an empty one, since a std::string must not be built from a null pointer.
  return Links().Open(std::make_shared<Link>(fd, name ? name : "", server));
}

LinkPtr FindLink(int fd, const char* connectionName) { return Links().Find(fd, connectionName); }


int Transact(Link& link, Packet& request, Packet* response) {
  if (link.down) return ZORBEL_ERR_LINK;
  // The numbers run 1, 3, 5 up to 255 and then start again at 1; the initial -1 also gives 1.
  link.lastNumber = link.lastNumber < 1 || link.lastNumber >= 255 ? 1 : link.lastNumber + 2;
  request.number = link.lastNumber;
  // The wait is set up before sending, so that Dispatch recognises the answer however soon it is
  // handled.
  link.waiting = true;
  link.answered = false;
  link.waitNumber = request.number;
  link.waitOp = request.op;
  Send(link, request);
  int rc = ZORBEL_ERR_NO_ANSWER;
  if (smsclink::WaitForAnswer(link, Config().responseTimeoutMs.load())) {
    int ec = atoi(link.answer.Value(P_ERROR_CODE).c_str());
    bool failed = link.answer.op == OP_GENERAL_ERROR || link.answer.op == OP_NACK || link.answer.Find(P_ERROR_CODE);
    // A failure never comes out as 0: an error code 900 of 3 returns 3, while one that is not a
    // positive number returns EC_SYNTAX. Negative results stay reserved for ZORBEL_ERR_*.
    rc = !failed ? 0 : ec > 0 ? ec : EC_SYNTAX;
    // Error answers are copied out too; after a time-out or a lost link the caller's packet is
    // untouched.
    if (response) *response = link.answer;
  } else if (link.down) {
    rc = ZORBEL_ERR_LINK;
  }
  link.waiting = false;
  link.answered = false;
  return rc;
}

}  // namespace zorbel
