// inbound_hooks: see inbound_hooks.h.
#include "gateway/delivery/inbound_hooks.h"

namespace gw {

ProcessInboundSMSProc ProcessInboundSMSHook = nullptr;
WriteRejectedReceiptProc WriteRejectedReceiptHook = nullptr;

}  // namespace gw
