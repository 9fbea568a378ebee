// ucp_kind: the UCP/EMI kind of the sender thread ("UCP - host:port"): the
// Fennic library behind the cycle UCP and CIMD share (ucp_cimd_kind.h),
// and UCPReceiveMessageCallback, which the kind registers with Fennic.
//
// Contract:
//  - UCPReceiveMessageCallback: messages and receipts to the inbound side
//    (HandReceivedMessage under its own name, no ReceiptMsgIdOrig, empty
//    options and service type); returns 0 when the message could not be
//    stored, so that the SMSC is refused and sends it again.
#pragma once
#include "gateway/delivery/ucp/ucp_cimd_kind.h"

namespace gw {

using namespace core;

extern const TextLinkProtocol kUcpProtocol;

bool UcpSetUp(SenderState& state);
int UCPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* text, int flags, int binary, const char* messageId,
                              const char* extras);

}  // namespace gw
