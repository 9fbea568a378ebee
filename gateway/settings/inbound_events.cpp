// inbound_events: see inbound_events.h.
#include "gateway/settings/inbound_events.h"

namespace gw {

AutoResetEvent InboundSMSEvent;
AutoResetEvent InboundReceiptEvent;

}  // namespace gw
