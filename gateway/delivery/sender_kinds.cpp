// sender_kinds: the table of connection kinds (see sender_kinds.h).
#include "gateway/delivery/sender_kinds.h"

#include <atomic>
#include <iterator>

#include "core/util/strutil.h"
#include "gateway/delivery/cimd/cimd_kind.h"
#include "gateway/delivery/http/http_smsc.h"
#include "gateway/delivery/modem/modem_kind.h"
#include "gateway/delivery/queue_scan.h"
#include "gateway/delivery/smpp/smpp_sender.h"
#include "gateway/delivery/ucp/ucp_kind.h"

namespace gw {

using namespace core;

namespace {

// Each kind: prefix, kind, lost link waits, back-off cap, set-up, connect,
// run connected, disconnect, tear-down; then the scan's steps: send,
// defaults, link check, end of pass.
const SenderKindOps kSenderKinds[] = {
    {"SMPP - ", ConnectionKind::Smpp, true, 0, SmppSetUp, SmppConnect, RunScanPasses, SmppDisconnect, SmppTearDown,
     SmppSend, SmppApplyDefaults, SmppCheckLink, SmppEndOfPass},
    {"UCP - ", ConnectionKind::Ucp, true, 0, UcpSetUp, TextLinkConnect, RunScanPasses, TextLinkDisconnect,
     TextLinkTearDown, TextLinkSend, TextLinkApplyDefaults, TextLinkCheckLink, TextLinkEndOfPass},
    {"CIMD - ", ConnectionKind::Cimd, true, 0, CimdSetUp, TextLinkConnect, RunScanPasses, TextLinkDisconnect,
     TextLinkTearDown, TextLinkSend, TextLinkApplyDefaults, TextLinkCheckLink, TextLinkEndOfPass},
    {"HTTP - ", ConnectionKind::Http, false, 0, HttpSetUp, HttpConnect, RunScanPasses, HttpDisconnect, HttpTearDown,
     HttpSend, HttpApplyDefaults, HttpLinkSound, HttpEndOfPass},
    // Also the local-routing thread "SDKLINK - VirtualSMSC".
    {"SDKLink - ", ConnectionKind::SDKLink, false, 0, HttpSetUp, HttpConnect, RunScanPasses, HttpDisconnect,
     HttpTearDown, HttpSend, HttpApplyDefaults, HttpLinkSound, HttpEndOfPass},
    // COM ports, modem names and "IPModem - " host:port.
    {nullptr, ConnectionKind::Modem, false, 6000, ModemSetUp, ModemConnect, RunScanPasses, ModemDisconnect,
     ModemTearDown, ModemSend, ModemApplyDefaults, ModemCheckLink, ModemEndOfPass},
};

std::atomic<const SenderKindOps*> g_kindOverride{nullptr};

bool KindTakes(const SenderKindOps& kind, const char* connectionName) {
  return !kind.prefix || StartsWithNoCase(connectionName ? connectionName : "", kind.prefix);
}

}  // namespace

const SenderKindOps& ChooseSenderKind(const char* connectionName) {
  const SenderKindOps* scoped = g_kindOverride.load();
  if (scoped && KindTakes(*scoped, connectionName)) return *scoped;
  for (const SenderKindOps& kind : kSenderKinds)
    if (KindTakes(kind, connectionName)) return kind;
  return kSenderKinds[std::size(kSenderKinds) - 1];
}

ScopedSenderKind::ScopedSenderKind(const SenderKindOps& ops) : previous_(g_kindOverride.exchange(&ops)) {}

ScopedSenderKind::~ScopedSenderKind() { g_kindOverride.store(previous_); }

}  // namespace gw
