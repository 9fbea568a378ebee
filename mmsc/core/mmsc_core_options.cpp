// mmsc_core_options: see mmsc_core_options.h.
#include "mmsc/core/mmsc_core_options.h"

#include <cstring>
#include <string>

#include "core/accounting.h"
#include "core/queue_paths.h"
#include "core/quota.h"

namespace mmsc {

// Translates one settings record into the shared core's option records. ApplyMMSCCoreOptions hands
// over naming, accounting and quota through setters, while SegmentRulesOf only returns its rules.
void ApplyMMSCCoreOptions(const MMSCSettings& s) {
  core::QueueNamingOptions naming;
  // A negative count would turn huge when unsigned (-1 gives 4294967295), so it becomes 0.
  naming.maxQDirEntries = s.MaxQDirEntries > 0 ? static_cast<uint32_t>(s.MaxQDirEntries) : 0;
  core::SetQueueNamingOptions(naming);

  core::AccountingOptions accounting;
  // The length stops at the array's end, so a URL that fills it without a NUL is not overrun.
  accounting.url = std::string(s.SMSAccountingURL, strnlen(s.SMSAccountingURL, sizeof s.SMSAccountingURL));
  accounting.keepAlive = s.AccountingKeepAliveSMS != 0;
  core::SetAccountingOptions(accounting);

  // The gateway users' quotas, for the messages mmsc charges to them.
  core::QuotaOptions quota;
  quota.defaultPerDay = s.GatewayMsgLimitPerDay;
  quota.defaultPerMonth = s.GatewayMsgLimitPerMonth;
  quota.disabled = s.DisableUserQuota != 0;
  core::SetQuotaOptions(quota);
}

core::SegmentRules SegmentRulesOf(const MMSCSettings& s) {
  core::SegmentRules rules;
  rules.maxSeptets = s.MaxSMSSegmentLengthText;
  rules.maxOctets = s.MaxSMSSegmentLengthBinary;
  rules.ref16 = s.ConcatRef16Bit != 0;
  rules.sendAsIs = s.SendLongMessagesAsIs != 0;
  return rules;
}

}  // namespace mmsc
