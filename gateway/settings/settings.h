// settings: the gateway's settings block, its loader and the run-time
// state main keeps beside it.
//
// Contract:
//  - GatewaySettings holds one field per key that LoadGatewaySettings reads,
//    named as the key in KORVEL.INI (2WayKeepAlive is TwoWayKeepAlive).
//    Truth values and numbers are 32-bit words, the DCS values and segment
//    lengths 16-bit, texts fixed NUL-terminated arrays.
//  - The keys are one table of the key_table scheme (as every INI block's).
//  - LoadGatewaySettings reads every key of its table in order from
//    [KORVEL] (KORVEL.INI), [MMSC] (MMSC.INI) or [SharedVolume] into a fresh
//    record, applies each key's default and replacement rule, publishes the
//    record and returns the truth of SSLRedirect. A missing file or key
//    gives the default.
//  - A published record is never written again: CurrentSettings() hands out
//    the newest one, and a reader keeps what it took for its whole pass or
//    request, so it never sees half of a reload. Any thread may call it;
//    only main (and tests) publish. Before the first load every field is 0.
//    Published records are kept for the life of the process, so what
//    CurrentSettings hands out is never freed; it shares no count with
//    other readers (use_count() is 0).
//  - GatewayRunState is what main finds out at start and the listener
//    threads store; it is not read from the file and a reload leaves it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/key_table.h"

namespace gw {

using namespace core;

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
  char FetchAllowedAddresses[501];  // internal ranges outside parties' URLs may reach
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
};

// The newest published settings (all 0 before the first load).
std::shared_ptr<const GatewaySettings> CurrentSettings();
// Makes settings the record CurrentSettings() hands out from now on.
void PublishSettings(std::shared_ptr<const GatewaySettings> settings);

// State main keeps beside the settings: set at start-up (or by the
// listener threads for their sockets), read by any thread.
struct GatewayRunState {
  std::atomic<int32_t> SSLServerCert{0};   // and a server certificate exists
  std::atomic<int32_t> IPNotifyUsers{0};   // MMSC.INI has a non-empty [IPNotify]
  std::atomic<int32_t> SDKLinkEnabled{0};  // read once at start
  // Listening sockets, -1 while closed; stored by the listener threads.
  std::atomic<int> WebSocket{-1};
  std::atomic<int> SSLWebSocket{-1};
  std::atomic<int> SMPPSocket{-1};
  std::atomic<int> SSLSMPPSocket{-1};
  // Set once by main before the threads that read them start.
  // ExtraHttpArgList names, NUL-separated, ending in a second NUL.
  char ExtraHttpArgList[1026] = {};
  // ConfigurationUpdateTriggerRestart as read at start.
  char RestartTrigger[51] = {};
};
extern GatewayRunState RunState;
// Set when the routing configuration changed; main resets the routing
// database at its next minute tick and clears it.
extern std::atomic<int> RoutingDbResetFlag;

int LoadGatewaySettings();
// The two halves of LoadGatewaySettings, for a caller that must act on the
// new values before they are published (main sets the debug log's options
// first, so the loader's own debug lines follow the new Debug key).
std::shared_ptr<GatewaySettings> ReadGatewaySettings();
int PublishGatewaySettings(std::shared_ptr<const GatewaySettings> settings);

// The block's key table (key_table.h), for the settings reference.
const KeyTable& GatewaySettingsKeys();
// The keys whose values differ between two blocks, in table order (texts
// compared ignoring case).
std::vector<std::string> ChangedSettings(const GatewaySettings& before, const GatewaySettings& after);
// Every key of the table as "Key=Value" lines (CR LF), in table order, the
// user and password of a URL masked.
std::string DumpGatewaySettings(const GatewaySettings& settings);

// A number that changes whenever KORVEL.INI's text changed (looked at
// most once a second): a thread that remembers it re-reads its own keys
// only after a change.
uint64_t GatewayIniGeneration();

// The debug log's options as the settings give them (Debug, Debug2,
// DebugMaxSize); main hands them to SetDebugLogOptions after each load.
DebugLogOptions DebugLogOptionsOf(const GatewaySettings& settings);

// Turns a comma/semicolon separated list into NUL-separated names ending
// in a second NUL, cut to the buffer (ExtraHttpArgList).
void BuildExtraHttpArgList(const char* text, char* out, size_t outSize);

}  // namespace gw
