// received_message: what every SMSC kind does with a message or receipt
// its protocol library hands over (the receive callbacks of SMPP, UCP and
// CIMD share it).
//
// Contract:
//  - HandReceivedMessage (any thread, keeps no state): with Debug the line
//    "inbound message:  sender=..., recip=..., pid=%X, dcs=%X, msgFlags=%X,
//    udh=..., msg=..." (+ ", extraParms=..." when there are extras) under
//    the callback's tag, or in the plain form "inbound message:
//    sender=..., pid=%X, dcs=%X, udh=..., msg=..." when plainLine is set.
//    The message goes to the inbound side (ProcessInboundSMSHook). When it
//    could not be stored nothing is logged and 0 is returned: the library
//    refuses it, so that the SMSC sends it again. Otherwise 1, after the
//    SMSIN line (with receiptMsgIdOrig) and the "SMSIN" accounting call
//    when AccountingExtended is set, except for extras holding
//    "ResolveReceiptID=Yes" (exact case): those are logged once resolved.
//  - The inbound side may rewrite addresses and extras; the log line and
//    the accounting call keep what the SMSC sent.
#pragma once
#include <string>

namespace gw {

struct ReceivedMessage {
  const char* connection = "";
  const char* sender = "";
  const char* recipient = "";
  int pid = 0;
  int dcs = 0;
  const char* udh = "";
  const char* text = "";
  int flags = 0;
  int binary = 0;
  const char* messageId = "";
  const char* extras = "";
  std::string options;
  std::string serviceType;
  std::string receiptMsgIdOrig;
};

// The arguments of a library's receive callback (null texts are empty).
ReceivedMessage MakeReceivedMessage(const char* connection, const char* sender, const char* recipient, int pid,
                                    int dcs, const char* udh, const char* text, int flags, int binary,
                                    const char* messageId, const char* extras);

int HandReceivedMessage(const char* tag, const ReceivedMessage& m, bool plainLine = false);

}  // namespace gw
