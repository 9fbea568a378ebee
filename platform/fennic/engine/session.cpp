// session: UCP links (see session.h).
#include "platform/fennic/engine/session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fennic/engine/message_map.h"
#include "platform/fennic/engine/ucp_defs.h"
#include "platform/plomet/engine/sms_text.h"
#include "platform/smsclink/link_io.h"

namespace fennic {
namespace {

// Carries the UCP dialogue of a link in both directions. Content read from the socket reaches
// Dispatch, which decodes it and either hands a result to the operation Transact is waiting on or
// passes the peer's operation to a handler that answers it. Transact serves the link inside its
// own wait, so handlers and the receive callback can run in the middle of it. The wait state is
// held once per Link, so a second operation must not start before the first has ended. Callbacks
// and time-outs come from the shared atomics in Config.
smsclink::Registry<Link>& Links() {
  static smsclink::Registry<Link> links;
  return links;
}

// Masks the operation form of OT 60, whose fields include the password; other frames are traced
// without their first and last byte, the STX and ETX that EncodeFrame puts round the content.
void Send(Link& link, const Frame& f) {
  std::string bytes = EncodeFrame(f);
  if (f.ot == OT_SESSION && !f.result)
    Trace("%s OUT O/60 trn=%02d (session management)", link.name.c_str(), f.trn);
  else
    Trace("%s OUT %s", link.name.c_str(), bytes.substr(1, bytes.size() - 2).c_str());
  smsclink::Send(link, bytes, Config().responseTimeoutMs.load());
}

// Copies TRN and OT from the operation, since the peer finds the operation a result belongs to by
// these two.
void Answer(Link& link, const Frame& op, int ec, const std::string& sm) {
  Frame r;
  r.trn = op.trn;
  r.result = true;
  r.ot = op.ot;
  if (ec == 0) {
    // Only the 50 series has an MVP field in its positive result.
    if (op.ot >= 50 && op.ot <= 59)
      r.fields = {"A", "", sm};
    else
      r.fields = {"A", sm};
  } else {
    char code[8];
    // Error codes take two digits on the wire: 4 with an empty sm goes out as N/04//.
    snprintf(code, sizeof code, "%02d", ec);
    r.fields = {"N", code, sm};
  }
  Send(link, r);
}

// A NACK for a frame that could not be decoded (op is what was read).
void Refuse(Link& link, const Frame& op, int ec) {
  // The TRN read from the broken frame is what makes the NACK matchable. An OT that could not be
  // read stays 0 and is sent as 00.
  Frame r = op;
  if (r.ot <= 0 || r.ot > 99) r.ot = 0;
  Answer(link, r, ec, ErrorText(ec) ? ErrorText(ec) : "");
}

// The SM of the answer to an OT 52: the message's recipient and SCTS.
std::string SmscReference(const std::vector<std::string>& f) { return f[F_ADC] + ":" + f[F_SCTS]; }

void HandleDeliver(Link& link, const Frame& op) {
  // Loaded once into a local, so the pointer tested for null is the one called below, even if
  // another thread changes the registration in between.
  UCPReceiveMessageProc cb = Config().receive.load();
  if (!cb) {
    Trace("%s OT 52 refused: no receiver registered", link.name.c_str());
    Answer(link, op, EC_NOT_ALLOWED, "");
    return;
  }
  InMessage m;
  int ec = 0;
  if (!ReadDeliver(op.fields, m, ec)) {
    Trace("%s OT 52 refused: fields cannot be read (%02d)", link.name.c_str(), ec);
    Answer(link, op, ec, "");
    return;
  }
  int taken = cb(link.name.c_str(), m.sender.c_str(), m.recipient.c_str(), m.pid, m.dcs, m.udhHex.c_str(),
                 m.text.c_str(), 0, m.binary, "", "");
  // The answer waits for the callback's verdict: acknowledging earlier would lose a message that
  // the callback then fails to store.
  Answer(link, op, taken ? 0 : EC_NOT_ALLOWED, taken ? SmscReference(op.fields) : std::string());
}

void HandleNotification(Link& link, const Frame& op) {
  UCPReceiveMessageProc cb = Config().receive.load();
  if (!cb) {
    Trace("%s OT 53 refused: no receiver registered", link.name.c_str());
    Answer(link, op, EC_NOT_ALLOWED, "");
    return;
  }
  Notification n;
  int ec = 0;
  if (!ReadNotification(op.fields, n, ec)) {
    Trace("%s OT 53 refused: fields cannot be read", link.name.c_str());
    Answer(link, op, ec, "");
    return;
  }
  auto lookup = reinterpret_cast<smsclink::MessageIdLookup>(Config().lookup.load());
  smsclink::Receipt r = smsclink::ResolveReceipt(lookup, link.name, n.reference, n.stateFlags);
  std::string text = smsclink::ReceiptText(r.messageId, r.flags, n.submitted, n.done, n.reason);
  // The addresses swap roles here: the notification's recipient goes in the sender position and
  // its originator in the recipient position, so the receipt reads as a reply from the handset
  // side.
  int taken = cb(link.name.c_str(), n.recipient.c_str(), n.originator.c_str(), 0, 0, "", text.c_str(), r.flags, 0,
                 r.messageId.c_str(), r.extras.c_str());
  Answer(link, op, taken ? 0 : EC_NOT_ALLOWED, taken ? n.reference : std::string());
}

// The SMSC logs in on its own connection: the login must be the one the
// link was opened with (no user configured takes any).
void HandleSession(Link& link, const Frame& op) {
  if (!link.server) {
    Answer(link, op, EC_NOT_ALLOWED, "");
    return;
  }
  std::string password;
  bool readable = plomet::HexDecode(op.fields[F60_PWD], password);
  // Both comparisons are skipped when the link has no user. Otherwise a PWD field that does not
  // decode from hex fails the login before anything is compared.
  bool ok = link.user.empty() ||
            (readable && smsclink::SameSecret(op.fields[F60_OADC], link.user) && smsclink::SameSecret(password, link.password));
  if (!ok) {
    Trace("%s login of the SMSC refused", link.name.c_str());
    // The NACK goes out before the link is marked down, while there is still an open link to send
    // it on.
    Answer(link, op, EC_AUTHENTICATION, "");
    smsclink::MarkDown(link);
    return;
  }
  Answer(link, op, 0, "");
}

void HandleOperation(Link& link, const Frame& op) {
  switch (op.ot) {
    case OT_DELIVER:
      HandleDeliver(link, op);
      break;
    case OT_NOTIFY:
      HandleNotification(link, op);
      break;
    case OT_ALERT:
      Answer(link, op, 0, "");
      break;
    case OT_SESSION:
      HandleSession(link, op);
      break;
    default:
      Answer(link, op, EC_NOT_SUPPORTED, "");
      break;
  }
}

}  // namespace

Link::Link(int socket, const std::string& linkName, bool serverSide)
    : smsclink::StxLink(socket, linkName, serverSide, kMaxFrame, Trace) {}

void Link::Dispatch(const std::string& content) {
  Link& link = *this;
  Frame f;
  DecodeVerdict v = DecodeFrame(content, f);
  // A session management operation carries a password: never traced.
  bool login = content.find("/O/60/") != std::string::npos;
  Trace("%s IN %s", link.name.c_str(), login ? "O/60 (session management)" : content.c_str());
  if (v.ec != 0) {
    if (!v.trnKnown) {
      Trace("%s frame dropped: %s", link.name.c_str(), v.why);
      return;
    }
    // A broken result still ends the wait of its operation; a broken
    // operation is refused.
    if (f.result && link.waiting && f.trn == link.waitTrn) {
      // Stands in for the peer's result with a three-field NACK carrying the decode error, so
      // Transact returns that code at once instead of running into its time-out. The OT is not
      // compared, because it may be the part that could not be read.
      link.answered = true;
      link.answer = Frame();
      link.answer.fields = {"N", std::to_string(v.ec), ""};
      link.answer.trn = f.trn;
      return;
    }
    Trace("%s frame refused (%02d): %s", link.name.c_str(), v.ec, v.why);
    if (!f.result) Refuse(link, f, v.ec);
    return;
  }
  if (f.result) {
    // All four conditions matter: with TRN 07 and OT 51 awaited, a result 07 for OT 31 is dropped,
    // and so is a second copy of a result already taken or one arriving after the time-out.
    if (link.waiting && !link.answered && f.trn == link.waitTrn && f.ot == link.waitOt) {
      link.answered = true;
      link.answer = std::move(f);
    } else {
      Trace("%s result trn=%02d ot=%02d dropped: nothing waits for it", link.name.c_str(), f.trn, f.ot);
    }
    return;
  }
  HandleOperation(link, f);
}


EngineConfig& Config() {
  static EngineConfig config;
  return config;
}

void Trace(const char* fmt, ...) {
  // Relaxed order is enough because the flag guards no other data; a switch may merely be noticed
  // a little late.
  if (!Config().debug.load(std::memory_order_relaxed)) return;
  va_list ap;
  va_start(ap, fmt);
  smsclink::WriteTrace(Config().log.load(), fmt, ap);
  va_end(ap);
}

LinkPtr OpenLink(int fd, const char* name, bool server) {
  return Links().Open(std::make_shared<Link>(fd, name ? name : "", server));
}

LinkPtr FindLink(int fd, const char* connectionName) { return Links().Find(fd, connectionName); }


// Preconditions: the caller holds the link's mutex and no other operation is waiting. The result
// frame is filled for ACK and NACK alike, and left untouched when no answer came.
int Transact(Link& link, int ot, const std::vector<std::string>& fields, Frame* result) {
  if (link.down) return FENNIC_ERR_LINK;
  Frame op;
  // lastTrn starts at -1, so the first operation gets TRN 0; after 99 the count returns to 0,
  // keeping to two digits.
  link.lastTrn = (link.lastTrn + 1) % 100;
  op.trn = link.lastTrn;
  op.ot = ot;
  op.fields = fields;
  // The expected TRN and OT are recorded before sending, so that Dispatch can recognise the result
  // whenever it is read.
  link.waiting = true;
  link.answered = false;
  link.waitTrn = op.trn;
  link.waitOt = ot;
  Send(link, op);
  int rc = FENNIC_ERR_NO_ANSWER;
  if (smsclink::WaitForAnswer(link, Config().responseTimeoutMs.load())) {
    const std::vector<std::string>& r = link.answer.fields;
    bool ack = r[FR_ACK] == "A" || r[FR_ACK] == "ACK";
    // Indexing is within bounds because DecodeFrame pads two-field results to three and Dispatch
    // builds its own NACK with three. An empty or non-numeric code gives 0 here and becomes
    // EC_SYNTAX, so a NACK cannot pass for success.
    int ec = atoi(r[FR_MVP_EC].c_str());
    rc = ack ? 0 : ec > 0 ? ec : EC_SYNTAX;
    if (result) *result = link.answer;
  } else if (link.down) {
    rc = FENNIC_ERR_LINK;
  }
  // Closing the wait makes Dispatch drop a late result rather than store it.
  link.waiting = false;
  link.answered = false;
  return rc;
}

}  // namespace fennic
