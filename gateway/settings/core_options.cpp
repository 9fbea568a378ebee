// core_options: see core_options.h.
#include "gateway/settings/core_options.h"

#include <cstring>
#include <string>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/fetch_policy.h"
#include "core/message_logs.h"
#include "core/queue_paths.h"
#include "core/quota.h"

namespace gw {

using namespace core;

namespace {
// A text field as far as its NUL, never past the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte gives N characters, and one starting
  // with NUL gives an empty string.
  return std::string(field, strnlen(field, N));
}
}  // namespace

SegmentRules SegmentRulesOf(const GatewaySettings& s) {
  SegmentRules rules;
  rules.maxSeptets = s.MaxSMSSegmentLengthText;
  rules.maxOctets = s.MaxSMSSegmentLengthBinary;
  rules.ref16 = s.ConcatRef16Bit != 0;
  rules.sendAsIs = s.SendLongMessagesAsIs != 0;
  rules.altLongText = s.AltLongText != 0;
  rules.repeatElements = s.RepeatUDHAllSegments != 0;
  return rules;
}

// PublishSettings calls this while holding PublishLock and before the generation moves on. Nothing
// reached from here may call CurrentSettings or PublishSettings, since either can lock that same
// non-recursive mutex; read the new values from s.
void ApplyCoreOptions(const GatewaySettings& s) {
  QueueNamingOptions naming;
  naming.messageIdPrefix = FieldText(s.MessageIDPrefix);
  // The cast alone would turn -1 into 4294967295, so a negative setting is passed as 0.
  naming.maxQDirEntries = s.MaxQDirEntries > 0 ? static_cast<uint32_t>(s.MaxQDirEntries) : 0;
  naming.useRouteQueues = s.UseRouteQueues != 0;
  SetQueueNamingOptions(naming);

  MessageLogOptions logs;
  logs.excludeSmsDetails = s.ExcludeSmsDetailsFromLog != 0;
  logs.flushOutLog = s.FlushOutLog != 0;
  logs.disableOutLog = s.DisableOutLog != 0;
  logs.disableInLog = s.DisableInLog != 0;
  logs.disableWebLog = s.DisableWebLog != 0;
  logs.disableUserLog = s.DisableUserLog != 0;
  SetMessageLogOptions(logs);

  AccountingOptions accounting;
  accounting.url = FieldText(s.SMSAccountingURL);
  accounting.keepAlive = s.AccountingKeepAlive != 0;
  SetAccountingOptions(accounting);

  QuotaOptions quota;
  // Negative values pass through unchanged here: the key table's ZeroBecomes rule loads a limit of
  // 0 as -1.
  quota.defaultPerDay = s.DefaultMsgLimitPerDay;
  quota.defaultPerMonth = s.DefaultMsgLimitPerMonth;
  quota.disabled = s.DisableUserQuota != 0;
  SetQuotaOptions(quota);

  AddressRangeList allowed = ParseAddressRanges(FieldText(s.FetchAllowedAddresses));
  for (const std::string& entry : allowed.rejected)
    WriteDebugLogF("Settings", "FetchAllowedAddresses: %s is no address or range; left out", entry.c_str());
  // Rejected entries are only logged, and the ranges that did parse still take effect. The call is
  // made even when none parsed, so an emptied setting replaces the earlier ranges.
  SetFetchAllowedRanges(allowed.ranges);
}

}  // namespace gw
