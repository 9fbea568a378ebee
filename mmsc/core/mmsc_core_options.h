// mmsc_core_options: the MMS service centre's settings handed to the shared
// core, which reads no program's settings block of its own.
//
// Contract:
//  - ApplyMMSCCoreOptions hands the core the values mmsc loads (from
//    MMSC.INI and its [KORVEL] reads): queue naming (no message-id prefix,
//    mmsc names its files without one; [KORVEL] MaxQDirEntries; no route
//    folders), the SMS accounting target ([KORVEL] SMSAccountingURL and
//    AccountingKeepAlive) and the gateway users' quota defaults ([KORVEL]
//    DefaultMsgLimitPerDay, DefaultMsgLimitPerMonth, DisableUserQuota). PublishMMSCSettings calls it for every record it
//    publishes, so the core follows each reload.
//  - SegmentRulesOf gives mmsc's segmenting rules for the SMS splitters.
#pragma once
#include "core/sms_segments.h"
#include "mmsc/core/mmsc_settings.h"

namespace mmsc {

void ApplyMMSCCoreOptions(const MMSCSettings& settings);
core::SegmentRules SegmentRulesOf(const MMSCSettings& settings);

}  // namespace mmsc
