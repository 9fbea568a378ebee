// cimd_kind: the CIMD2 kind of the sender thread ("CIMD - host:port"): the
// Zorbel library behind the cycle UCP and CIMD share (ucp_cimd_kind.h),
// and the receive callbacks the kind registers with Zorbel.
//
// Contract:
//  - CIMDReceiveMessageCallbackEx (registered when Zorbel has
//    CIMDSetReceiveMessageCallbackEx) hands messages and receipts to the
//    inbound side as UCP's callback does; CIMDReceiveMessageCallback (always
//    registered) takes the plain form: its own debug line, no flags, id or
//    extras. Both return 0 when the message could not be stored.
#pragma once
#include "gateway/delivery/ucp/ucp_cimd_kind.h"

namespace gw {

using namespace core;

extern const TextLinkProtocol kCimdProtocol;

bool CimdSetUp(SenderState& state);
int CIMDReceiveMessageCallbackEx(const char* connection, const char* sender, const char* recipient, int pid,
                                 int dcs, const char* udh, const char* text, int flags, int binary,
                                 const char* messageId, const char* extras);
int CIMDReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* text, int binary);

}  // namespace gw
