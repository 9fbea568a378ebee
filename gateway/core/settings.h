// settings: the gateway's settings block and its loader.
//
// Contract:
//  - Settings holds one field per key that LoadGatewaySettings reads, named
//    as the key in KORVEL.INI (2WayKeepAlive is TwoWayKeepAlive), plus the
//    state main keeps beside them. Truth values and numbers are 32-bit
//    words, the DCS values and segment lengths 16-bit, texts fixed NUL-
//    terminated arrays.
//  - LoadGatewaySettings reads every key of its table in order from
//    [KORVEL] (KORVEL.INI), [MMSC] (MMSC.INI) or [SharedVolume], applies
//    each key's default and replacement rule, and returns the truth of
//    SSLRedirect. A missing file or key gives the default.
//  - Only main runs the loader; other threads read fields without a lock.
//    A reload stores each field once with its final value (never a raw
//    value that its rule would replace), and a text only when it changed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

struct GatewaySettings {
  // ---- keys read by LoadGatewaySettings, in table order
  int32_t Debug;
  int32_t Debug2;
  int32_t NoDebugProtocol;
  int32_t DebugAsyncSMPP;
  int32_t DefaultMsgLimitPerDay;    // -1 = no limit
  int32_t DefaultMsgLimitPerMonth;  // -1 = no limit
  int32_t SendLongMessagesAsIs;
  int32_t AltLongText;
  int32_t DebugXmlSettings;
  int32_t ExcludeSmsDetailsFromLog;
  int32_t DefaultCodePage;
  int32_t OldModemHandler;
  int32_t ModemSendDelay;  // ms
  char SMSAccountingURL[501];
  int32_t SeparateUserQueues;
  int32_t UserQueueThreshold;
  int32_t DisableInvalidStatusReportCheck;
  int32_t DisableUserLog;
  int32_t DisableUserQuota;
  int32_t DisableInLog;
  int32_t DisableWebLog;
  int32_t DisableOutLog;
  int32_t OMAProvisioningContentDisableLiterals;
  int32_t MaxRingToneFragmentCount;
  int32_t OldModemReceiptFormat;
  int32_t DebugMaxSize;  // bytes; 0 = no limit
  int32_t FlushOutLog;
  int32_t MaxQDirEntries;
  int32_t AccountingKeepAlive;
  int32_t TwoWayKeepAlive;  // key 2WayKeepAlive
  int32_t EnableKeepAlive;
  int32_t EnableThreadPool;
  int32_t AccountingExtended;
  int32_t SmppSubmitAsyncHelperThread;
  int32_t EnableBulkQ;
  int32_t OldRoutingLogic;
  int32_t UseRouteQueues;
  int32_t UseRouteCache;
  int32_t UseRouteCacheOnSubmit;
  int32_t UseQCache;
  int32_t UseExperimentalLogic;
  int32_t AllowAlphaRecip;
  int32_t RepeatUDHAllSegments;
  int32_t MessageThrottleDelay;  // ms between sends; 0 = none
  int32_t UseGlobalTAPI;
  int32_t IPModemMaxBytes;
  int32_t ModemMaxBytesPerSend;
  int32_t UseTempFileAttribute;
  int32_t ConcatRef16Bit;
  int32_t UseSleepAPI;
  uint16_t MaxSMSSegmentLengthText;
  uint16_t MaxSMSSegmentLengthBinary;
  char MessageIDPrefix[101];
  uint16_t BinaryDCS;
  uint16_t LongTextDCS;
  // [MMSC] keys of MMSC.INI
  int32_t Nokia3510Compatible;
  int32_t ShortMMSNotification;
  int32_t MmsNotificationNoSubject;
  int32_t MmsNotificationNoSender;
  int32_t MMSNotificationHeaderMaxSize;
  int32_t EMailAutoSmil;
  int32_t EMailAutoSmilOldFormat;
  // SMIL paragraph start tags, <par dur="...">, ready to write.
  char EMailAutoSmilParDurText[100];
  char EMailAutoSmilParDurImage[100];
  char EMailAutoSmilParDurVideo[100];
  char EMailAutoSmilHeader[501];  // \r and \n already turned into CR and LF
  int32_t SSLRedirect;

  // ---- state main keeps
  int32_t SSLAvailable;    // Sarvek bound and initialised
  int32_t SSLServerCert;   // and a server certificate exists
  int32_t IPNotifyUsers;   // MMSC.INI has a non-empty [IPNotify]
  int32_t SDKLinkEnabled;  // read once at start
  // Listening sockets, -1 while closed; stored by the listener threads.
  int WebSocket = -1;
  int SSLWebSocket = -1;
  int SMPPSocket = -1;
  int SSLSMPPSocket = -1;
  // ExtraHttpArgList names, NUL-separated, ending in a second NUL.
  char ExtraHttpArgList[1026];
  // ConfigurationUpdateTriggerRestart as read at start.
  char RestartTrigger[51];
};

extern GatewaySettings Settings;
// Set when the routing configuration changed; main resets the routing
// database at its next minute tick and clears it.
extern std::atomic<int> RoutingDbResetFlag;

int LoadGatewaySettings();

// A value of KORVEL.INI read now: at most size - 1 characters, def when the
// key is absent.
std::string ReadSMSIniText(const char* section, const char* key, const char* def = "", size_t size = 500);

// Turns a comma/semicolon separated list into NUL-separated names ending
// in a second NUL, cut to the buffer (ExtraHttpArgList).
void BuildExtraHttpArgList(const char* text, char* out, size_t outSize);

}  // namespace gw
