// inbound_hooks: how delivery hands work to the inbound side, which sits
// above it. main points the hooks at the inbound operations at start-up;
// a hook left null means there is no inbound side (tests of delivery
// alone).
//
// Contract:
//  - ProcessInboundSMSHook: every message and receipt that a connection
//    receives (the SMPP receive callback, later UCP, CIMD and the modems).
//    The receiving thread calls it; it may run on many threads at once.
//    kNotWritten means the message was not stored: the connection must not
//    acknowledge it (the SMSC then sends it again). A null hook counts as
//    kNotWritten.
//  - WriteRejectedReceiptHook: a sender thread's message that asked for a
//    receipt failed for good; the open queue file is the failed message's
//    (its creation time is read), account may be emptied.
//  - See gateway/inbound/ for the operations behind them.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/osfile.h"

namespace gw {

enum class InboundStatus {
  kStored,      // written (queue, local account or re-route)
  kRefused,     // dropped on purpose (accounting pre-authorisation)
  kNotWritten,  // could not be stored: answer the SMSC with a temporary error
};

// The arguments of ProcessInboundSMS. sender and recipient are rewritten in
// place (prefix conversion); extras, when its data is non-null, is a
// NUL-terminated text that a re-route overwrites with "SMSCMsgId=<id>".
using ProcessInboundSMSProc = InboundStatus (*)(const char* connection, std::string& sender, std::string& recipient,
                                                const char* udh, const char* text, int pid, int dcs, uint32_t flags,
                                                int binary, const char* receiptMessageId, std::span<char> extras,
                                                const char* smppOptions, const char* serviceType);
extern ProcessInboundSMSProc ProcessInboundSMSHook;

using WriteRejectedReceiptProc = void (*)(osf::File& queueFile, const char* path, const char* connection,
                                          std::string& account, const char* recipient, const char* sender,
                                          int32_t errorCode, const char* text);
extern WriteRejectedReceiptProc WriteRejectedReceiptHook;

}  // namespace gw
