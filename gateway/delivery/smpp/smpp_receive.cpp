// smpp_receive: the SMPP receive callback and receive threads (see
// smpp_receive.h).
#include "gateway/delivery/smpp/smpp_receive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gateway/core/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/retry.h"
#include "gateway/core/settings.h"
#include "gateway/core/util/extra_params.h"
#include "gateway/core/util/strutil.h"
#include "gateway/delivery/connection_notices.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/inbound_hooks.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/delivery/smpp/smpp_async_queue.h"
#include "gateway/delivery/smpp/smpp_connect.h"
#include "platform/base/sysclock.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/interface_events.h"

namespace gw {

namespace {

constexpr const char* kCallbackTag = "SMPPReceiveMessageCallback";
constexpr const char* kReceiveTag = "ThreadProcessSMPPReceive";
constexpr const char* kModemTag = "ThreadProcessModem";
constexpr size_t kOptionItemChars = 99;
constexpr size_t kOptionsChars = 499;
constexpr size_t kServiceTypeChars = 99;
constexpr size_t kReceiptMsgIdOrigChars = 149;
// Room behind the extras for the "SMSCMsgId=<id>" a re-route writes.
constexpr size_t kExtrasRoom = 64;
constexpr int kReceiveYieldMs = 1;
constexpr int kAsyncQueueWaitMs = 5000;

const char* Text(const char* s) { return s ? s : ""; }

bool StopAsked(const ReceiveThreadContext& context) { return ShutdownFlag || context.stopRequest; }

// The next SMPP link attempt after failures in a row, waited in steps.
void WaitForRetry(const ReceiveThreadContext& context, uint32_t failures) {
  time_t until = GetInitRetryTime(failures, context.connectionName);
  do {
    SleepMs(SenderStepMs);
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
  bool stop = false;
  bool endThread = false;
  uint64_t lastEnquire = MonotonicMs();
  int linkFailure = 0;
  while (!stop && !StopAsked(context) && Plomet.SMPPCheckLinkStatus(link.sock, link.tls, nullptr)) {
    if (set.KeepAlive != 0 && MonotonicMs() - lastEnquire >= set.KeepAliveMs) {
      if (Plomet.SMPPEnquireLink(link.sock, link.tls, name, static_cast<int>(set.InterfaceVersion)) != 0)
        stop = true;
      else
        lastEnquire = MonotonicMs();
      if (CheckReloadSmppSet(-1, name, set)) {
        SmppSet fresh;
        LoadSmppSet(-1, name, fresh);
        if (context.slotNumber > fresh.ReceiverCount) {
          WriteDebugLog(kModemTag, "Stopping receiver");
          stop = true;
          endThread = true;
        }
      }
    }
    Plomet.SMPPReceiveFromAsyncQ(name);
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
  for (const char* at = FindStringNoCase(text, "SMPPOption_"); at; at = FindStringNoCase(at, "SMPPOption_")) {
    const char* eq = strchr(at, '=');
    const char* end = at + strcspn(at, ";");
    if (!eq || eq > end) {
      at = end;
      continue;
    }
    std::string name(at, std::min<size_t>(static_cast<size_t>(eq - at), kOptionItemChars));
    const char* value = SkipBlanks(eq + 1);
    std::string item = name + "=" + std::string(value, std::min<size_t>(strcspn(value, ";"), kOptionItemChars));
    std::string joined = options.empty() ? item : options + "; " + item;
    if (!name.empty() && joined.size() <= kOptionsChars) options = joined;
    at = end;
  }
  return options;
}

int SMPPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* text, int flags, int binary, const char* messageId,
                               const char* extras) {
  if (DebugLogOn()) {
    std::string line = "inbound message:  sender=" + std::string(Text(sender)) + ", recip=" + Text(recipient);
    char numbers[80];
    snprintf(numbers, sizeof numbers, ", pid=%X, dcs=%X, msgFlags=%X", static_cast<unsigned>(pid),
             static_cast<unsigned>(dcs), static_cast<unsigned>(flags));
    line += numbers;
    line += std::string(", udh=") + Text(udh) + ", msg=" + Text(text);
    if (extras && *extras) line += std::string(", extraParms=") + extras;
    WriteDebugLog(kCallbackTag, line.c_str());
  }
  std::string options = SmppOptionsFromExtras(extras);
  std::string serviceType = GetExtraParameter(extras, "ServiceType=", kServiceTypeChars);
  bool resolveLater = extras && strstr(extras, "ResolveReceiptID=Yes");
  // The inbound side may rewrite the addresses and the extras; the log
  // line and the accounting call keep what the SMSC sent.
  std::string from = Text(sender), to = Text(recipient);
  std::string extrasBuffer = Text(extras);
  extrasBuffer.resize(extrasBuffer.size() + kExtrasRoom, '\0');
  InboundStatus status = InboundStatus::kNotWritten;
  if (ProcessInboundSMSHook)
    status = ProcessInboundSMSHook(connection, from, to, udh, text, pid, dcs, static_cast<uint32_t>(flags), binary,
                                   messageId, std::span<char>(extrasBuffer.data(), extrasBuffer.size()),
                                   options.c_str(), serviceType.c_str());
  if (status == InboundStatus::kNotWritten) {
    // Not acknowledged: the SMSC sends it again, and it is logged then.
    WriteDebugLogF(kCallbackTag, "Message from %s not stored; the SMSC is asked to send it again", Text(sender));
    return 0;
  }
  if (resolveLater) return 1;  // logged once the receipt is resolved
  std::string original = GetExtraParameter(extras, "ReceiptMsgIdOrig=", kReceiptMsgIdOrigChars);
  WriteSMSInLog(Text(sender), Text(connection), Text(recipient), binary, pid, dcs, Text(udh), Text(text),
                Text(messageId), original.c_str());
  if (CurrentSettings()->AccountingExtended) {
    AccountingMessage msg;
    msg.recipient = Text(recipient);
    msg.sender = Text(sender);
    msg.binary = binary != 0;
    msg.pid = pid;
    msg.dcs = dcs;
    msg.udh = Text(udh);
    msg.data = Text(text);
    msg.smppOptions = options;
    msg.serviceType = serviceType;
    AccountingNotice notice;
    notice.smscReceiptMsgId = Text(messageId);
    notice.smscReceiptMsgIdOrig = original;
    notice.smscName = Text(connection);
    SMSAccountingCallbackIn(msg, notice, nullptr);
  }
  return 1;
}

void ThreadProcessSMPPReceive(std::shared_ptr<ReceiveThreadContext> context) {
  ReceiveThreadContext& ctx = *context;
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
    params.bindIP = set.BindIP;
    params.localPort = set.ReceiverPortLocal;
    params.useSSL = set.UseSSL != 0;
    params.version = static_cast<int>(set.InterfaceVersion);
    params.userName = set.UserName;
    params.password = set.Password;
    params.systemType = set.SystemType;
    SmppLinkHandle link;
    std::string errorText, tlsInfo;
    bool endThread = false;
    if (!OpenSmppLink(params, link, errorText, tlsInfo)) {
      ++failures;
      RecordFailure(set, name, errorText, tlsInfo);
    } else {
      if (!tlsInfo.empty()) WriteDebugLog(kReceiveTag, tlsInfo.c_str());
      failures = 0;
      endThread = ServeReceiverLink(ctx, set, link);
      CloseSmppLink(link, name, static_cast<int>(set.InterfaceVersion));
    }
    if (endThread) break;
    WaitForRetry(ctx, failures == 0 ? 1 : failures);
    CheckReloadSmppSet(-1, name, set);
  }
  ctx.ended = 1;
}

void ThreadProcessSMPPReceiveAsyncQ(std::shared_ptr<ReceiveThreadContext> context) {
  ReceiveThreadContext& ctx = *context;
  InterfaceEventHandle event = nullptr;
  {
    CSLock hold(SmppSubmitQueueLock());
    event = CreateEventForInterface("SmppReceiveAsync", ctx.connectionName);
    if (!event) event = OpenEventForInterface("SmppReceiveAsync", ctx.connectionName);
    ++ctx.activeCount;
  }
  while (!StopAsked(ctx)) {
    if (Plomet.SMPPReceiveFromAsyncQ) Plomet.SMPPReceiveFromAsyncQ(ctx.connectionName);
    if (event)
      WaitForInterfaceEvent(event, kAsyncQueueWaitMs);
    else
      SleepMs(100);
  }
  CloseEventForInterface(event);
  {
    CSLock hold(SmppSubmitQueueLock());
    --ctx.activeCount;
  }
  ctx.ended = 1;
}

bool StartSMPPReceiveThread(const std::shared_ptr<ReceiveThreadContext>& context) {
  return StartWorkerThread(kReceiveTag, [context]() { ThreadProcessSMPPReceive(context); });
}

bool StartSMPPReceiveAsyncQThread(const std::shared_ptr<ReceiveThreadContext>& context) {
  return StartWorkerThread("ThreadProcessSMPPReceiveAsyncQ",
                           [context]() { ThreadProcessSMPPReceiveAsyncQ(context); });
}

}  // namespace gw
