// core_options: the gateway's settings handed to the shared core.
//
// Contract:
//  - SegmentRulesOf gives the segmenting rules of a settings record, for the
//    SMS splitters of core/sms_segments.
//  - ApplyCoreOptions hands the queue naming, message log switches,
//    accounting target and quota defaults of a record to the core modules
//    that read them. PublishSettings calls it for every record it publishes
//    (at start, at every reload, and for every test edit), so the core never
//    sees other values than the published settings.
#pragma once
#include "core/sms_segments.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

SegmentRules SegmentRulesOf(const GatewaySettings& settings);
void ApplyCoreOptions(const GatewaySettings& settings);

}  // namespace gw
