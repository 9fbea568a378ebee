// inbound_events: the wake-up events of the gateway's inbound threads.
//
// Contract: InboundSMSEvent is set after an inbound message file is written
// (by the inbound entry, the send API's local deliveries and the IP
// notification listener), InboundReceiptEvent after a receipt file; main
// sets both at shutdown. The inbound threads wait on them. They live in
// this gateway-only room, below the web and inbound rooms that both set
// them; the shared process frame knows nothing of them.
#pragma once
#include "platform/base/events.h"

namespace gw {

extern AutoResetEvent InboundSMSEvent;
extern AutoResetEvent InboundReceiptEvent;

}  // namespace gw
