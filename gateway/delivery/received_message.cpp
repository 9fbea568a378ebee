// received_message: messages and receipts from an SMSC to the inbound side
// (see received_message.h).
#include "gateway/delivery/received_message.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "gateway/delivery/inbound_hooks.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

// Room for what a re-route writes over the extras ("SMSCMsgId=<id>").
constexpr size_t kExtrasRoom = 64;

// A std::string must not be built from a null pointer, so the texts of a message pass through here
// before they are copied or joined to a line.
const char* Text(const char* s) { return s ? s : ""; }

// The texts are joined in a std::string and so may have any length; only the numbers go through
// the fixed buffer. Three values of eight hex digits with their labels take 47 characters of its
// 80.
void WriteInboundLine(const char* tag, const ReceivedMessage& m, bool plainLine) {
  std::string line = "inbound message:  sender=" + std::string(Text(m.sender));
  char numbers[80];
  if (plainLine) {
    snprintf(numbers, sizeof numbers, ", pid=%X, dcs=%X", static_cast<unsigned>(m.pid),
             static_cast<unsigned>(m.dcs));
    line += numbers;
  } else {
    line += std::string(", recip=") + Text(m.recipient);
    snprintf(numbers, sizeof numbers, ", pid=%X, dcs=%X, msgFlags=%X", static_cast<unsigned>(m.pid),
             static_cast<unsigned>(m.dcs), static_cast<unsigned>(m.flags));
    line += numbers;
  }
  line += std::string(", udh=") + Text(m.udh) + ", msg=" + Text(m.text);
  if (!plainLine && m.extras && *m.extras) line += std::string(", extraParms=") + m.extras;
  WriteDebugLog(tag, line.c_str());
}

}  // namespace

// The result borrows the caller's text pointers and copies none, so those buffers must outlive it.
// The three std::string members stay empty here and are the caller's to fill in before the message
// is handed on.
ReceivedMessage MakeReceivedMessage(const char* connection, const char* sender, const char* recipient, int pid,
                                    int dcs, const char* udh, const char* text, int flags, int binary,
                                    const char* messageId, const char* extras) {
  ReceivedMessage m;
  m.connection = Text(connection);
  m.sender = Text(sender);
  m.recipient = Text(recipient);
  m.pid = pid;
  m.dcs = dcs;
  m.udh = Text(udh);
  m.text = Text(text);
  m.flags = flags;
  m.binary = binary;
  m.messageId = Text(messageId);
  m.extras = Text(extras);
  return m;
}

int HandReceivedMessage(const char* tag, const ReceivedMessage& m, bool plainLine) {
  if (DebugLogOn()) WriteInboundLine(tag, m, plainLine);
  // The marker may stand anywhere among the extras. It is looked for in the caller's text, not in
  // the copy that the hook may rewrite.
  bool resolveLater = m.extras && strstr(m.extras, "ResolveReceiptID=Yes");
  std::string from = Text(m.sender), to = Text(m.recipient);
  std::string extrasBuffer = Text(m.extras);
  // The hook gets the text plus 64 zero bytes as one span: extras of 10 characters give a span of
  // 74 bytes, whose first zero byte ends the text.
  extrasBuffer.resize(extrasBuffer.size() + kExtrasRoom, '\0');
  // Starting from "not written" means that without a hook the message is refused, not acknowledged
  // and lost.
  InboundStatus status = InboundStatus::kNotWritten;
  if (ProcessInboundSMSHook)
    status = ProcessInboundSMSHook(m.connection, from, to, Text(m.udh), Text(m.text), m.pid, m.dcs,
                                   static_cast<uint32_t>(m.flags), m.binary, Text(m.messageId),
                                   std::span<char>(extrasBuffer.data(), extrasBuffer.size()), m.options.c_str(),
                                   m.serviceType.c_str());
  if (status == InboundStatus::kNotWritten) {
    // Not acknowledged: the SMSC sends it again, and it is logged then.
    WriteDebugLogF(tag, "Message from %s not stored; the SMSC is asked to send it again", Text(m.sender));
    return 0;
  }
  if (resolveLater) return 1;  // logged once the receipt is resolved
  // Reached only after the inbound side has taken the message, so a message the SMSC repeats is
  // not logged twice for a refused first try.
  WriteSMSInLog(Text(m.sender), Text(m.connection), Text(m.recipient), m.binary, m.pid, m.dcs, Text(m.udh),
                Text(m.text), Text(m.messageId), m.receiptMsgIdOrig.c_str());
  if (CurrentSettings()->AccountingExtended) {
    AccountingMessage msg;
    msg.recipient = Text(m.recipient);
    msg.sender = Text(m.sender);
    msg.binary = m.binary != 0;
    msg.pid = m.pid;
    msg.dcs = m.dcs;
    msg.udh = Text(m.udh);
    msg.data = Text(m.text);
    msg.smppOptions = m.options;
    msg.serviceType = m.serviceType;
    AccountingNotice notice;
    // The SMSC's id goes into the receipt id field for ordinary messages too, since this path does
    // not tell them from receipts.
    notice.smscReceiptMsgId = Text(m.messageId);
    notice.smscReceiptMsgIdOrig = m.receiptMsgIdOrig;
    notice.smscName = Text(m.connection);
    SMSAccountingCallbackIn(msg, notice, nullptr);
  }
  return 1;
}

}  // namespace gw
