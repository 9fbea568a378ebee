// inbound_setup: points delivery's hooks at the inbound side (main calls
// it once at start-up, before any sender thread runs; tests call it too).
//  - ProcessInboundSMSHook -> ProcessInboundSMS
//  - WriteRejectedReceiptHook -> WriteRejectedReceipt
//  - DeliverToLocalUserHook -> DeliverQueuedMessageToLocalUser
//  - StartInboundMMSThreadHook (modems with ReceiveMMS) -> StartInboundMMSThread
#pragma once

namespace gw {

void InstallInboundHooks();

}  // namespace gw
