// smpp_receive: the SMPP receive callback and receive threads (see
// smpp_receive.h).
#include "gateway/delivery/smpp/smpp_receive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/queue_file.h"
#include "core/retry.h"
#include "core/util/strutil.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/connection_notices.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/extra_params.h"
#include "gateway/delivery/libbind.h"
#include "gateway/delivery/received_message.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/delivery/smpp/smpp_async_queue.h"
#include "gateway/delivery/smpp/smpp_connect.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/interface_events.h"

namespace gw {

using namespace core;

namespace {

// Takes in what arrives from an SMSC: the engine hands messages to a callback, which turns the
// extras text into a received-message record and passes it to the inbound side. One thread runs a
// separate receiver link in a cycle of open, serve, close and wait, while drainer threads empty
// the engine's queue of one connection. Threads share a context with the sender that started them:
// the sender raises the stop request, and the threads answer through the ended flag or the active
// count. Settings are loaded before the first bind and checked for changes between links and at
// keep-alive time.
constexpr const char* kCallbackTag = "SMPPReceiveMessageCallback";
constexpr const char* kReceiveTag = "ThreadProcessSMPPReceive";
constexpr const char* kModemTag = "ThreadProcessModem";
constexpr size_t kOptionItemChars = 99;
constexpr size_t kOptionsChars = 499;
constexpr size_t kServiceTypeChars = 99;
constexpr size_t kReceiptMsgIdOrigChars = 149;
constexpr int kReceiveYieldMs = 1;
constexpr int kAsyncQueueWaitMs = 5000;

const char* Text(const char* s) { return s ? s : ""; }

// Either the process-wide shutdown or the sender's request for this context is enough, so every
// loop here tests both.
bool StopAsked(const ReceiveThreadContext& context) { return ShutdownFlag || context.stopRequest; }

// The next SMPP link attempt after failures in a row, waited in steps.
void WaitForRetry(const ReceiveThreadContext& context, uint32_t failures) {
  time_t until = GetInitRetryTime(failures, context.connectionName);
  // The wait comes before the test, so at least one step passes even when the retry time is
  // already reached. Stepping also lets a stop cut a long delay short.
  do {
    SleepMs(Waits().senderStepMs);
  } while (!StopAsked(context) && WallClockSeconds() < until);
}

// A failed TLS handshake is logged with the library's text under the
// sender's tag, every other failure under the receiver's.
void RecordFailure(const SmppSet& set, const char* connection, const std::string& text, const std::string& tlsInfo) {
  WriteConnectionSystemLog(connection, text.c_str(), set.RouteName);
  const char* tag = tlsInfo.empty() ? kReceiveTag : kModemTag;
  WriteDebugLog(tag, text.c_str());
  if (!tlsInfo.empty()) WriteDebugLog(tag, tlsInfo.c_str());
}

// The link is kept until it fails or a stop; returns true when the thread
// itself must end (its slot is gone).
bool ServeReceiverLink(ReceiveThreadContext& context, SmppSet& set, SmppLinkHandle& link) {
  const char* name = context.connectionName;
  // stop ends just this link, after which the caller reconnects; endThread also keeps the caller
  // from reconnecting.
  bool stop = false;
  bool endThread = false;
  uint64_t lastEnquire = MonotonicMs();
  int linkFailure = 0;
  while (!stop && !StopAsked(context) && Plomet.SMPPCheckLinkStatus(link.sock, link.tls, nullptr)) {
    // With KeepAlive at 0 this block is never entered, so neither enquire links nor the reload
    // check below happen while the link is up.
    if (set.KeepAlive != 0 && MonotonicMs() - lastEnquire >= set.KeepAliveMs) {
      if (Plomet.SMPPEnquireLink(link.sock, link.tls, name, static_cast<int>(set.InterfaceVersion)) != 0)
        stop = true;
      else
        lastEnquire = MonotonicMs();
      if (CheckReloadSmppSet(-1, name, set)) {
        SmppSet fresh;
        LoadSmppSet(-1, name, fresh);
        // Slots above the configured count give up their link: with ReceiverCount lowered to 2,
        // slot 3 ends and slot 2 stays.
        if (context.slotNumber > fresh.ReceiverCount) {
          WriteDebugLog(kModemTag, "Stopping receiver");
          stop = true;
          endThread = true;
        }
      }
    }
    Plomet.SMPPReceiveFromAsyncQ(name);
    // Skipped once stop is set, so a link whose enquire just failed, or whose slot is gone, is not
    // served again.
    if (!stop) Plomet.SMPPYield(link.sock, link.tls, name, static_cast<int>(set.InterfaceVersion), kReceiveYieldMs,
                                &linkFailure);
    if (linkFailure) stop = true;
  }
  return endThread;
}

}  // namespace

std::string SmppOptionsFromExtras(const char* extras) {
  std::string options;
  const char* text = Text(extras);
  // Each round resumes at the item's closing ';' or the end of the text, so the search moves
  // forward. For example, "SMPPOption_a= 5;X=1;SMPPOption_b=7" gives "SMPPOption_a=5;
  // SMPPOption_b=7".
  for (const char* at = FindStringNoCase(text, "SMPPOption_"); at; at = FindStringNoCase(at, "SMPPOption_")) {
    const char* eq = strchr(at, '=');
    const char* end = at + strcspn(at, ";");
    // The '=' found may belong to a later item: in "SMPPOption_a;B=1" it lies past the ';', so the
    // option has no value and is skipped.
    if (!eq || eq > end) {
      at = end;
      continue;
    }
    std::string name(at, std::min<size_t>(static_cast<size_t>(eq - at), kOptionItemChars));
    const char* value = SkipBlanks(eq + 1);
    std::string item = name + "=" + std::string(value, std::min<size_t>(strcspn(value, ";"), kOptionItemChars));
    std::string joined = options.empty() ? item : options + "; " + item;
    // An item that does not fit is dropped whole, and a later, shorter one may still get in: at
    // 480 characters a 30-character item would make 512 and is left out, while one of 15 makes 497
    // and is added.
    if (!name.empty() && joined.size() <= kOptionsChars) options = joined;
    at = end;
  }
  return options;
}

namespace {

// Adds the sending account to a receipt's extras. They come back unchanged for anything but a
// receipt, for a receipt still to be resolved, when a route is already given, or when the store
// yields no account.
std::string ExtrasWithReceiptAccount(const char* connection, int flags, const char* extras) {
  std::string all = extras ? extras : "";
  if (!(flags & kFlagReceipt) || strstr(all.c_str(), "ResolveReceiptID=Yes") ||
      !GetExtraParameter(all.c_str(), "RouteToLocalUser=", kServiceTypeChars).empty())
    return all;
  std::string smscId = GetExtraParameter(all.c_str(), "ReceiptMsgIdOrig=", kReceiptMsgIdOrigChars);
  if (smscId.empty()) return all;
  char local[150] = "";
  char account[256] = "";
  if (!SMSCMessageIdFindAccount(connection, smscId.c_str(), local, account) || !account[0]) return all;
  // ';' would start another item; the inbound side checks the name itself.
  if (strchr(account, ';')) return all;
  if (!all.empty()) all += ";";
  // "ReceiptMsgIdOrig=77" with the account "bob" becomes
  // "ReceiptMsgIdOrig=77;RouteToLocalUser=bob".
  return all + "RouteToLocalUser=" + account;
}

}  // namespace

int SMPPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* text, int flags, int binary, const char* messageId,
                               const char* extras) {
  // The engine matched this receipt to our own id already; the account the
  // message was sent for is in the same store entry, so the receipt can go
  // to that account's queue as a receipt resolved later would.
  std::string allExtras = ExtrasWithReceiptAccount(connection, flags, extras);
  ReceivedMessage m = MakeReceivedMessage(connection, sender, recipient, pid, dcs, udh, text, flags, binary,
                                          messageId, allExtras.c_str());
  // The fields below are read from the engine's own extras; the added account item goes only into
  // the record built above.
  m.options = SmppOptionsFromExtras(extras);
  m.serviceType = GetExtraParameter(extras, "ServiceType=", kServiceTypeChars);
  m.receiptMsgIdOrig = GetExtraParameter(extras, "ReceiptMsgIdOrig=", kReceiptMsgIdOrigChars);
  return HandReceivedMessage(kCallbackTag, m);
}

void ThreadProcessSMPPReceive(std::shared_ptr<ReceiveThreadContext> context) {
  ReceiveThreadContext& ctx = *context;
  // Points into the context, which the shared_ptr parameter keeps alive until the thread returns.
  const char* name = ctx.connectionName;
  SmppSet set;
  LoadSmppSet(-1, name, set);
  SmppLinkParams params;
  params.connectionName = name;
  SmppHostAndPort(name, params.host, params.port);
  if (set.ReceiverPortRemote != 0) params.port = set.ReceiverPortRemote;
  params.portRole = "receiver";
  params.bindType = 1;
  params.debugTag = kReceiveTag;
  uint32_t failures = 0;
  while (!StopAsked(ctx)) {
    // Filled again each round, because the settings may have been reloaded since the last attempt.
    params.bindIP = set.BindIP;
    params.localPort = set.ReceiverPortLocal;
    params.useSSL = set.UseSSL != 0;
    params.version = static_cast<int>(set.InterfaceVersion);
    params.userName = set.UserName;
    params.password = set.Password;
    params.systemType = set.SystemType;
    params.answerTimeoutMs = SmppAnswerTimeoutMs(set.CommandTimeout);
    SmppLinkHandle link;
    std::string errorText, tlsInfo;
    bool endThread = false;
    if (!OpenSmppLink(params, link, errorText, tlsInfo)) {
      ++failures;
      RecordFailure(set, name, errorText, tlsInfo);
    } else {
      if (!tlsInfo.empty()) WriteDebugLog(kReceiveTag, tlsInfo.c_str());
      // A successful bind ends the run of failures, so the next delay starts from the shortest
      // count again.
      failures = 0;
      endThread = ServeReceiverLink(ctx, set, link);
      CloseSmppLink(link, name, static_cast<int>(set.InterfaceVersion));
    }
    if (endThread) break;
    // A link that opened and later ended leaves failures at 0; it is waited for as one failure, so
    // a link that keeps dropping is not reopened at once.
    WaitForRetry(ctx, failures == 0 ? 1 : failures);
    CheckReloadSmppSet(-1, name, set);
  }
  // Set last, since the sender's StopReceivers waits on it for a limited time before letting go of
  // the context.
  ctx.ended = 1;
}

void ThreadProcessSMPPReceiveAsyncQ(std::shared_ptr<ReceiveThreadContext> context) {
  ReceiveThreadContext& ctx = *context;
  InterfaceEventHandle event = nullptr;
  {
    CSLock hold(SmppSubmitQueueLock());
    event = CreateEventForInterface("SmppReceiveAsync", ctx.connectionName);
    if (!event) event = OpenEventForInterface("SmppReceiveAsync", ctx.connectionName);
    // StartAsyncReceivers waits for this count to leave zero, so it is raised only after the event
    // has been set up.
    ++ctx.activeCount;
  }
  while (!StopAsked(ctx)) {
    if (Plomet.SMPPReceiveFromAsyncQ) Plomet.SMPPReceiveFromAsyncQ(ctx.connectionName);
    // The timeout bounds how long a missed signal or a stop goes unnoticed; without an event the
    // queue is polled every 100 ms instead.
    if (event)
      WaitForInterfaceEvent(event, kAsyncQueueWaitMs);
    else
      SleepMs(100);
  }
  CloseEventForInterface(event);
  {
    CSLock hold(SmppSubmitQueueLock());
    // StopReceivers waits for the count to reach zero before its own last drain, so a drainer
    // leaves it only after its loop is over.
    --ctx.activeCount;
  }
  ctx.ended = 1;
}

bool StartSMPPReceiveThread(const std::shared_ptr<ReceiveThreadContext>& context) {
  // The lambda holds its own shared_ptr copy, so the context survives even if the sender stops
  // waiting and drops its reference.
  return StartWorkerThread(kReceiveTag, [context]() { ThreadProcessSMPPReceive(context); });
}

bool StartSMPPReceiveAsyncQThread(const std::shared_ptr<ReceiveThreadContext>& context) {
  return StartWorkerThread("ThreadProcessSMPPReceiveAsyncQ",
                           [context]() { ThreadProcessSMPPReceiveAsyncQ(context); });
}

}  // namespace gw
