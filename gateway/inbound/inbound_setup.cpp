// inbound_setup: see inbound_setup.h.
#include "gateway/inbound/inbound_setup.h"

#include "gateway/delivery/inbound_hooks.h"
#include "gateway/delivery/modem/modem_kind.h"
#include "gateway/delivery/queue_scan.h"
#include "gateway/inbound/inbound_entry.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/inbound/mms_retrieve.h"
#include "gateway/inbound/rejected_receipt.h"

namespace gw {

using namespace core;

// Repeating the call stores the same four targets again, so tests may call it more than once.
void InstallInboundHooks() {
  ProcessInboundSMSHook = ProcessInboundSMS;
  WriteRejectedReceiptHook = WriteRejectedReceipt;
  DeliverToLocalUserHook = DeliverQueuedMessageToLocalUser;
  // The hook may be called with a null connection, which is passed on as an empty string instead
  // of as null.
  StartInboundMMSThreadHook = [](const char* connection) { StartInboundMMSThread(connection ? connection : ""); };
}

}  // namespace gw
