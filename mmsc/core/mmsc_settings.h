// mmsc_settings: the MMS service centre's settings block, its loader, the
// converter-tool check and the preferred-sender list.
//
// Contract:
//  - MMSCSettings holds one field per key that LoadMMSCSettings reads,
//    named as the key ([MMSC] of MMSC.INI, a few from [KORVEL] of
//    KORVEL.INI; the [KORVEL] AccountingKeepAlive is
//    AccountingKeepAliveSMS, its DefaultMsgLimitPerDay and PerMonth are
//    GatewayMsgLimitPerDay and PerMonth). The keys are one table of the key_table
//    scheme (MMSCSettingsKeys), listed in the settings reference.
//  - ReadMMSCSettings fills a fresh record; LoadMMSCSettings reads and
//    publishes it. A published record is never written again:
//    CurrentMMSCSettings() hands out the newest one and a reader keeps it
//    for its pass, so it never sees half of a reload. Before the first
//    load every field is 0. Only main (and tests) publish; any thread reads.
//  - Missing files or keys, values that are no number and overlong values
//    give the defaults or the cut value; a value that is no number gives
//    a debug line naming the key.
//  - MMSMessageSizeLimit (kilobytes) is held in bytes in 64 bits and
//    DebugMaxSize (megabytes) in bytes, held at the 32-bit end: neither
//    wraps to 0 ("no limit").
//  - Lists (AdminIPAddressList, SMTPIPAddressList, MMSCIPRestrict,
//    MSISDNHeaderGateways): ParseSettingsList below.
//  - ConverterToolsPresent: "convert", "identify" and "ffmpeg" are found
//    as executables, first in the program folder's ImageBin/ (convert,
//    identify) and AudioBin/ (ffmpeg), then on PATH. Without them the four
//    conversion switches are 0.
//  - The preferred-sender list ("<SenderAddress>,<route>" per VASPOUT route
//    folder, in name order) is a published snapshot too: a reader keeps
//    the list it took, and a reload never frees a list still in use.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/key_table.h"

namespace mmsc {

inline constexpr size_t kSettingsListSize = 1026;  // 1024 characters, NUL-separated, a second NUL

struct MMSCSettings {
  int32_t Debug;
  int32_t ConvertImages;
  int32_t ConvertEMailWAVAMR;
  int32_t ConvertEMailBMPJPG;
  int32_t ConvertScaleToScreen;
  int32_t Nokia3510Compatible;
  int32_t ShortMMSNotification;
  int32_t MMSNotificationNoSubject;
  int32_t MMSNotificationNoSender;
  int32_t CompactMMSURL;
  int32_t WAPPushToExternalUsers;
  int32_t SMSPushToExternalUsers;
  int32_t EnableDeliveryNotification;
  int32_t EnableReadReceipt;
  int32_t SMTPRequireAuth;
  int32_t MMSMessageSizeLimitKB;  // the key as written, kilobytes
  int32_t NoChargeMMSToEMail;
  int32_t MM4AckToSourceIP;
  int32_t ReplaceCIDinSMIL;
  int32_t RemovePlusFromEMail;
  int32_t EnableKeepAlive;
  int32_t MaxWebThreads;  // web connection threads at once (TLS hand-shakes count)
  int32_t EMailAutoSmil;
  int32_t EMailAutoSmilOldFormat;
  int32_t EMailKeepSmil;
  char EMailAutoSmilParDurText[100];
  char EMailAutoSmilParDurImage[100];
  char EMailAutoSmilParDurVideo[100];
  char EMailAutoSmilHeader[501];
  int32_t EMailSMSTextOnly;
  int32_t DisableMMSDirectDelivery;
  int32_t ForceRoutingCallback;
  int32_t ForceRoutingCallbackShortCodes;
  int32_t DisableTransactionID;
  int32_t MMSNotificationHeaderMaxSize;
  int32_t MaxRecipsPerMMS;
  char MSISDNHeader[501];
  char MSISDNHeaderPrefixConvert[501];
  char MSISDNRecipientPrefixConvert[1001];
  char MSISDNHeaderDefaultCountryCode[51];
  char MSISDNHeaderLocalPrefix[51];
  int32_t MSISDNHeaderAutoProvision;
  int32_t MSISDNHeaderEricssonFormat;
  int32_t MSISDNHeaderNokiaFormat;
  int32_t MSISDNHeaderConvertToLocalNumber;
  int32_t MSISDNHeaderRequiredForReceive;
  int32_t MSISDNMatchRequiredForReceive;
  char MSISDNHeaderDNCode[51];
  int32_t MSISDNHeaderDNOffsetMin;
  int32_t MSISDNHeaderDNOffsetMax;
  char MSISDNHeaderGateways[kSettingsListSize];
  char AdminIPAddressList[kSettingsListSize];
  char SMTPIPAddressList[kSettingsListSize];
  char MMSCIPRestrict[kSettingsListSize];
  int32_t LocalNumberMaxLength;
  char LocalNumberPrefix[51];
  int32_t CityCodeLength;
  int32_t ShortCodeMaxLength;
  int32_t PhoneNumberMaxLength;
  char MMSAccountingURL[501];
  int32_t MMSAccountingEnableMMSOut;
  int32_t AccountingKeepAliveSMS;  // [KORVEL] AccountingKeepAlive
  int32_t AccountingKeepAlive;     // [MMSC] AccountingKeepAlive
  int32_t RoutingKeepAlive;
  char AccountingExtraHeaders[501];
  char MMSRoutingURL[501];
  int32_t SendLongMessagesAsIs;
  char SMSAccountingURL[501];
  int32_t SeparateUserQueues;
  int32_t DisableMMSUserStats;
  int32_t GatewayMsgLimitPerDay;    // [KORVEL] DefaultMsgLimitPerDay; -1 = no limit
  int32_t GatewayMsgLimitPerMonth;  // [KORVEL] DefaultMsgLimitPerMonth
  int32_t DisableUserQuota;         // [KORVEL]
  int32_t DisableEmailFullNameLookup;
  int32_t MM7QuotedPrintableOK;
  int32_t MM4QuotedPrintableOK;
  int32_t RouteEAIFDeliveryReport;
  int32_t SuppressMMSInDeliveryReport;
  int32_t ForceMM4QuotedMessageID;
  int32_t DebugMaxSize;  // bytes; 0 = no limit
  int32_t MaxQDirEntries;
  int32_t EnableBulkVASPQ;
  uint16_t BinaryDCS;
  char DefaultMMSVersionText[16];  // the key as written
  int32_t ConcatRef16Bit;
  int32_t AllowAlphaRecip;
  uint16_t MaxSMSSegmentLengthText;
  uint16_t MaxSMSSegmentLengthBinary;
  // ---- derived from the keys above
  int64_t MMSMessageSizeLimit;  // bytes; 0 = no limit
  int32_t DefaultMMSVersion;    // 0x90-0x93
};

std::shared_ptr<const MMSCSettings> CurrentMMSCSettings();
void PublishMMSCSettings(std::shared_ptr<const MMSCSettings> settings);
std::shared_ptr<MMSCSettings> ReadMMSCSettings();
void LoadMMSCSettings();
const core::KeyTable& MMSCSettingsKeys();

// A settings list: ',' and ';' end an entry, blanks that follow any
// character are dropped, empty entries are skipped; the entries are
// written NUL-separated with a closing empty entry into out (cut to
// outSize, always closed). Returns the number of entries.
size_t ParseSettingsList(const char* text, char* out, size_t outSize);
// The entries of such a list.
std::vector<std::string> SettingsListEntries(const char* list);

bool ConverterToolsPresent();

using PreferredSenderList = std::vector<std::string>;
std::shared_ptr<const PreferredSenderList> CurrentPreferredSenderList();
// Rebuilds the list from the VASPOUT route folders; true when it changed
// ("Reload" in the debug log).
bool LoadPreferredSenderList();

}  // namespace mmsc
