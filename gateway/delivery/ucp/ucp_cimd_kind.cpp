// ucp_cimd_kind: the UCP and CIMD kinds of the sender thread (see
// ucp_cimd_kind.h).
#include "gateway/delivery/ucp/ucp_cimd_kind.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/process_frame.h"
#include "core/stat_counters.h"
#include "core/util/strutil.h"
#include "gateway/delivery/extra_params.h"
#include "gateway/delivery/send_gate.h"
#include "gateway/delivery/ucp/ucp_cimd_receive.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr size_t kMaxOptionsChars = 750;
constexpr int kIdleYieldMs = 50;
constexpr int kBigQueueIdleYieldMs = 250;
constexpr uint32_t kBigQueue = 20000;
constexpr uint64_t kReceiverStopWaitMs = 15000;
// These two submit results get special handling: kNoAnswer makes TextLinkCheckLink probe the link
// with an enquire, while kLinkLost makes TextLinkSend mark the link failed at once.
constexpr int kNoAnswer = -1;
constexpr int kLinkLost = -2;

// The kind's own state of one sender thread (state.link).
struct TextLinkConnection : SenderLink {
  // Held as a bare pointer and also used by the receive threads, so the protocol table must
  // outlive both the sender and those threads.
  const TextLinkProtocol* protocol = nullptr;
  // -1 means that no socket is owned; TextLinkConnect stores a socket here only after a successful
  // login.
  int sock = -1;
  // In MonotonicMs time; moved forward by a login, an accepted submit and an answered enquire, and
  // it is the start of the keep-alive period.
  uint64_t lastActivityMs = 0;
  bool failed = false;        // the link failed
  int lastResult = 0;         // of the last submit
  uint64_t pacingStamp = 0;   // WaitThrottleInterval's stamp
  std::shared_ptr<ReceiveThreadContext> receiver;
};

TextLinkConnection& Conn(SenderState& state) { return static_cast<TextLinkConnection&>(*state.link); }

// The two flags must change together: failed steers the functions here, linkFailed tells the code
// that holds the shared sender state. Enquire clears both again.
void MarkFailed(SenderState& state) {
  Conn(state).failed = true;
  state.linkFailed = true;
}

uint64_t KeepAliveMs(const SenderState& state) { return uint64_t{state.ucp.KeepAlive} * 1000; }

bool KeepAliveDue(SenderState& state) {
  return state.ucp.KeepAlive != 0 && MonotonicMs() - Conn(state).lastActivityMs > KeepAliveMs(state);
}

// An enquire link; true when the SMSC answered (the link is sound again).
bool Enquire(SenderState& state) {
  TextLinkConnection& c = Conn(state);
  // The protocol calls differ in their result: enquire gives 0 for success, linkSound gives
  // nonzero for a sound link. A failed enquire changes no flag here; the callers mark the failure.
  if (c.protocol->enquire(c.sock, state.connectionName, state.ucp) != 0) return false;
  c.lastActivityMs = MonotonicMs();
  c.failed = false;
  state.linkFailed = false;
  return true;
}

bool LinkSound(SenderState& state) {
  TextLinkConnection& c = Conn(state);
  // A known failure is final here without asking the library; only an answered enquire or a new
  // connect clears it.
  if (c.failed) return false;
  if (!c.protocol->linkSound(c.sock, state.connectionName)) {
    MarkFailed(state);
    return false;
  }
  return true;
}

// Pacing: the connection's send interval, then the process-wide gate.
void Pace(SenderState& state) {
  TextLinkConnection& c = Conn(state);
  c.pacingStamp = WaitThrottleInterval(state.sendIntervalMs, c.pacingStamp);
  ApplyMessageThrottle(true);
}

void StopReceiver(SenderState& state) {
  TextLinkConnection& c = Conn(state);
  if (!c.receiver) return;
  // The request goes out first, then the wait polls every 50 ms until the receive thread reports
  // its end or 15 s have passed. Dropping the reference after a timeout is allowed because the
  // thread holds its own share of the context.
  c.receiver->stopRequest = 1;
  for (uint64_t end = MonotonicMs() + kReceiverStopWaitMs; !c.receiver->ended && MonotonicMs() < end;)
    SleepMs(50);
  c.receiver.reset();
}

}  // namespace

// OurMsgId is the one item that is always added; the others appear only when their field is
// filled. With SubmitUser "ann", own id "ab12" and nothing else set, the text is "LocalUser=ann;
// OurMsgId=ab12".
std::string BuildTextLinkOptions(const SMSMessageRecord& r, const std::string& ownId) {
  std::string options;
  auto add = [&options](const char* key, const char* value) {
    AppendExtraParam(options, key + ExtraParamValue(value), kMaxOptionsChars);
  };
  if (r.BillingInfo[0]) add("BillingInfo=", r.BillingInfo);
  if (r.SubmitUser[0]) add("LocalUser=", r.SubmitUser);
  add("OurMsgId=", ownId.c_str());
  if (r.Validity[0]) add("Validity=", r.Validity);
  return options;
}

std::string ChooseTextLinkSender(const UcpSet& set, const SMSMessageRecord& r) {
  // With SenderAddress "100,200", first address "100" and no override, a message from "200" keeps
  // its sender and one from "300" goes out as "100". An empty sender falls back to the first
  // address even with the override on.
  if (r.Sender[0] && (set.SenderAddressOverride || IsInCommaList(r.Sender, set.SenderAddress))) return r.Sender;
  return set.SenderAddressFirst;
}

bool TextLinkSetUp(SenderState& state, const TextLinkProtocol& protocol) {
  auto owned = std::make_unique<TextLinkConnection>();
  TextLinkConnection* c = owned.get();
  c->protocol = &protocol;
  // Moving the owner does not move the object, so the raw pointer c stays usable below.
  state.link = std::move(owned);
  auto ctx = std::make_shared<ReceiveThreadContext>();
  size_t n = strnlen(state.connectionName, sizeof ctx->connectionName - 1);
  memcpy(ctx->connectionName, state.connectionName, n);
  ctx->connectionName[n] = '\0';
  ctx->slotNumber = state.slotIndex;
  // One listener per connection: a second slot could only fail to bind.
  if (protocol.loaded() && state.ucp.Receive && state.slotIndex <= 1) {
    protocol.registerCallbacks();
    // The context is kept only when the thread really started; otherwise StopReceiver would wait
    // its full 15 s for an end that no thread reports.
    if (StartTextLinkReceiver(protocol, ctx)) c->receiver = ctx;
  } else {
    if (protocol.loaded()) protocol.registerCallbacks();
    ctx->ended = 1;
  }
  return true;
}

bool TextLinkConnect(SenderState& state, std::string& errorText) {
  TextLinkConnection& c = Conn(state);
  const TextLinkProtocol& p = *c.protocol;
  const UcpSet& set = state.ucp;
  char text[700];
  if (!p.loaded()) {
    errorText = p.dllMissing;
    return false;
  }
  std::string host;
  unsigned port = 0;
  // Skips the kind and the three characters " - ": for "UCP - host:port" the offset is 3 + 3 = 6,
  // which is where the host begins.
  ParseHostAndPort(state.connectionName + strlen(p.kind) + 3, host, port, false);
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    snprintf(text, sizeof text, "%s Failure -- General Socket Error", p.kind);
    errorText = text;
    return false;
  }
  // BindIP takes effect only together with a LocalPort; with port 0 the system picks the local
  // address and port at connect.
  if (set.LocalPort != 0) {
    if (!BindLocalAddress(sock, set.BindIP, set.LocalPort)) {
      close(sock);
      snprintf(text, sizeof text, "%s Failure -- Unable to bind to local %s port %u", p.kind, p.kind,
               set.LocalPort);
      errorText = text;
      return false;
    }
    WriteDebugLogF(kTag, "Debug:  %s local port bound to %u", p.kind, set.LocalPort);
  }
  if (p.connect(sock, state.connectionName, host.c_str(), port) != 0) {
    close(sock);
    snprintf(text, sizeof text, "%s Failure -- Unable to connect to %s server at %s:%u", p.kind, p.kind,
             host.c_str(), port);
    errorText = text;
    return false;
  }
  int rc = p.login(sock, state.connectionName, set);
  if (rc != 0) {
    close(sock);
    snprintf(text, sizeof text, "%s Failure -- Unable to login to %s server with specified parameters:  %s", p.kind,
             p.kind, p.errorText(rc));
    errorText = text;
    return false;
  }
  // Stored only now because the failure paths above close the local socket themselves; storing it
  // earlier would let TextLinkDisconnect close the same descriptor a second time.
  c.sock = sock;
  c.failed = false;
  c.lastResult = 0;
  c.lastActivityMs = MonotonicMs();
  WriteDebugLogF(kTag, "%s connection OK", p.kind);
  return true;
}

void TextLinkDisconnect(SenderState& state) {
  TextLinkConnection& c = Conn(state);
  if (c.sock >= 0) CloseSocketGracefully(c.sock);
  // Resetting to -1 makes a repeated disconnect do nothing, instead of closing a descriptor number
  // that may since belong to something else.
  c.sock = -1;
}

void TextLinkTearDown(SenderState& state) {
  if (!state.link) return;
  // Must come before the reset, since StopReceiver reaches the receiver through state.link.
  StopReceiver(state);
  state.link.reset();
}

void TextLinkApplyDefaults(SenderState& state, SMSMessageRecord& record) {
  // Must run before TextLinkSend copies Flags into the submission, or the receipt would still be
  // requested.
  if (state.ucp.DisableDeliveryReceipt) record.Flags &= ~(kFlagReceiptRequested | kFlagNonDelReceiptRequested);
}

void TextLinkSend(SenderState& state, QueuedMessage& message, SendResult& result) {
  TextLinkConnection& c = Conn(state);
  // After a link failure the remaining messages of the pass are not tried: NotRecorded is returned
  // before the record is touched or anything is submitted.
  if (c.failed) {
    result.status = SendStatus::NotRecorded;
    return;
  }
  SMSMessageRecord& r = message.record;
  WriteDebugLogF(kTag, "Processing %s...", message.fileName.c_str());
  // Drops the last extension: "ab12.req" gives "ab12". Without a dot, rfind returns npos and the
  // whole name is used.
  std::string ownId = message.fileName.substr(0, message.fileName.rfind('.'));
  TextLinkSubmission s;
  s.recipient = r.PhoneNumber;
  CleanPhoneNumber(s.recipient, nullptr, CurrentSettings()->AllowAlphaRecip != 0);
  ApplyPrefixConversion(s.recipient, state.ucp.OutRecipPrefixConvert);
  // The converted number is written back so that the record shows what was submitted. The copy is
  // cut to the field size, while the submission keeps the full text.
  snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "%s", s.recipient.c_str());
  s.sender = ChooseTextLinkSender(state.ucp, r);
  ApplyPrefixConversion(s.sender, state.ucp.OutSenderPrefixConvert);
  s.options = BuildTextLinkOptions(r, ownId);
  s.udh = r.UDH;
  s.data = r.Data;
  s.pid = r.pid;
  s.dcs = r.dcs;
  s.flags = static_cast<int>(r.Flags);
  // The condition groups as (Binary or UDH) ? 1 : 0, so a message with a user data header is
  // submitted as binary even when Binary is not set.
  s.binary = r.Binary || r.UDH[0] ? 1 : 0;
  result.sender = s.sender;
  Pace(state);
  int rc = c.protocol->submit(c.sock, state.connectionName, s);
  c.lastResult = rc;
  if (rc == 0) {
    result.status = SendStatus::Sent;
    c.lastActivityMs = MonotonicMs();
    return;
  }
  result.status = SendStatus::Failed;
  result.statusCode = rc;
  result.errorText = c.protocol->errorText(rc);
  // The message itself still counts as a failed attempt; the mark only stops the following ones
  // and makes the next link check fail.
  if (rc == kLinkLost) MarkFailed(state);
}

bool TextLinkCheckLink(SenderState& state) {
  TextLinkConnection& c = Conn(state);
  // Runs once per failed submit, as lastResult is cleared afterwards. Any other error code means
  // that the SMSC answered, so no enquire is sent and only the library's own link check decides.
  if (c.lastResult != 0 && !c.failed) {
    // A submit nobody answered may be an SMSC that stopped answering.
    if (c.lastResult == kNoAnswer && !Enquire(state)) MarkFailed(state);
    c.lastResult = 0;
  }
  return LinkSound(state);
}

void TextLinkEndOfPass(SenderState& state, uint32_t sent) {
  TextLinkConnection& c = Conn(state);
  // A failed link is probed too, not just an idle one: an answer clears the failure, and LinkSound
  // below can then succeed.
  if (state.ucp.KeepAlive != 0 && (c.failed || KeepAliveDue(state))) {
    if (!Enquire(state)) MarkFailed(state);
  }
  if (LinkSound(state)) {
    int wait = sent > 0 ? 0 : GetStatCounter(STAT_SMSQSIZE) > kBigQueue ? kBigQueueIdleYieldMs : kIdleYieldMs;
    if (state.ucp.KeepAlive != 0) {
      uint64_t idle = MonotonicMs() - c.lastActivityMs;
      // Caps the wait at the time left before the keep-alive. With KeepAlive 30 and 29980 ms idle,
      // 20 ms are left, so an idle pass waits 20 ms instead of 50. The first test keeps the
      // unsigned subtraction from wrapping once the period is over.
      uint64_t left = idle >= KeepAliveMs(state) ? 0 : KeepAliveMs(state) - idle;
      wait = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(wait), left));
    }
    c.protocol->yield(c.sock, state.connectionName, wait);
  }
  RunSenderReloadChecks(state);
}

}  // namespace gw
