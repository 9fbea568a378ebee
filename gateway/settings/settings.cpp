// settings: the settings block and its loader, driven by one key table.
#include "gateway/settings/settings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "core/debug_log.h"
#include "core/key_table.h"
#include "core/shared_keys.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/settings/core_options.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

GatewayRunState RunState;
std::atomic<int> RoutingDbResetFlag{0};

namespace {

// The published record. Readers keep a per-thread copy of the pointer and
// take the lock only when the generation moved on, so a pass that reads
// many fields costs one atomic load per read, not a lock.
// Never destroyed: worker threads may still read settings while the
// process exits.
std::mutex& PublishLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Every record ever published (and the all-0 one before), kept for the
// life of the process (a reload is rare and a record small): CurrentSettings
// can then hand out pointers that hold no count, so the many readers per
// request do not all write the one shared count. Guarded by PublishLock.
std::vector<std::shared_ptr<const GatewaySettings>>& Retained() {
  static auto* retained = new std::vector<std::shared_ptr<const GatewaySettings>>;
  return *retained;
}
std::shared_ptr<const GatewaySettings>& Published() {
  static auto* published = [] {
    auto* first = new std::shared_ptr<const GatewaySettings>(std::make_shared<const GatewaySettings>());
    Retained().push_back(*first);
    return first;
  }();
  return *published;
}
std::atomic<uint64_t> gGeneration{1};

// Where a key is read (the table's source column).
enum From : uint8_t {
  K,   // [KORVEL] of KORVEL.INI
  M,   // [MMSC] of MMSC.INI
  SV,  // [SharedVolume], and [KORVEL] when that is empty
};

#define AT(field) GW_KEY_FIELD(GatewaySettings, field)
constexpr KeyRule NO = KeyRule::None;
constexpr OnChange U = OnChange::Update;

// The loader's keys, in the order they are read. UseRouteCacheOnSubmit has
// no default of its own: it takes the UseRouteCache just read.
constexpr KeySpec kOwnKeys[] = {
    {"Debug", AT(Debug), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"Debug2", AT(Debug2), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"NoDebugProtocol", AT(NoDebugProtocol), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DebugAsyncSMPP", AT(DebugAsyncSMPP), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DefaultMsgLimitPerDay", AT(DefaultMsgLimitPerDay), KeyType::Num, "", KeyRule::ZeroBecomes, 0, -1, U, K},
    {"DefaultMsgLimitPerMonth", AT(DefaultMsgLimitPerMonth), KeyType::Num, "", KeyRule::ZeroBecomes, 0, -1, U, K},
    {"AltLongText", AT(AltLongText), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DebugXmlSettings", AT(DebugXmlSettings), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"ExcludeSmsDetailsFromLog", AT(ExcludeSmsDetailsFromLog), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DefaultCodePage", AT(DefaultCodePage), KeyType::Num, "", NO, 0, 0, U, K},
    {"OldModemHandler", AT(OldModemHandler), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"ModemSendDelay", AT(ModemSendDelay), KeyType::Num, "", NO, 0, 0, U, K},
    {"FetchAllowedAddresses", AT(FetchAllowedAddresses), KeyType::Text, "", NO, 0, 0, U, K},
    {"SeparateUserQueues", AT(SeparateUserQueues), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"UserQueueThreshold", AT(UserQueueThreshold), KeyType::Num, "", KeyRule::BelowBecomes, 11, 10, U, K},
    {"DisableInvalidStatusReportCheck", AT(DisableInvalidStatusReportCheck), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DisableUserLog", AT(DisableUserLog), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DisableUserQuota", AT(DisableUserQuota), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DisableInLog", AT(DisableInLog), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DisableWebLog", AT(DisableWebLog), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DisableOutLog", AT(DisableOutLog), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"OMAProvisioningContentDisableLiterals", AT(OMAProvisioningContentDisableLiterals), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"MaxRingToneFragmentCount", AT(MaxRingToneFragmentCount), KeyType::Num, "6", KeyRule::ZeroBecomes, 0, 6, U, K},
    {"OldModemReceiptFormat", AT(OldModemReceiptFormat), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"DebugMaxSize", AT(DebugMaxSize), KeyType::Num, "512", KeyRule::MegabytesToBytes, 0, 0, U, K},
    {"FlushOutLog", AT(FlushOutLog), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"AccountingKeepAlive", AT(AccountingKeepAlive), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"2WayKeepAlive", AT(TwoWayKeepAlive), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"EnableKeepAlive", AT(EnableKeepAlive), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"EnableThreadPool", AT(EnableThreadPool), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"AccountingExtended", AT(AccountingExtended), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"SmppSubmitAsyncHelperThread", AT(SmppSubmitAsyncHelperThread), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"EnableBulkQ", AT(EnableBulkQ), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"OldRoutingLogic", AT(OldRoutingLogic), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"UseRouteQueues", AT(UseRouteQueues), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"UseRouteCache", AT(UseRouteCache), KeyType::Bool, "Yes", KeyRule::LogYesNo, 0, 0, U, K},
    {"UseRouteCacheOnSubmit", AT(UseRouteCacheOnSubmit), KeyType::Bool, nullptr, NO, 0, 0, U, K},
    {"UseQCache", AT(UseQCache), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"UseExperimentalLogic", AT(UseExperimentalLogic), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"RepeatUDHAllSegments", AT(RepeatUDHAllSegments), KeyType::Bool, "Yes", NO, 0, 0, U, K},
    {"MessageThrottleDelay", AT(MessageThrottleDelay), KeyType::Num, "", NO, 0, 0, U, K},
    {"UseGlobalTAPI", AT(UseGlobalTAPI), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"IPModemMaxBytes", AT(IPModemMaxBytes), KeyType::Num, "1", KeyRule::ZeroBecomes, 0, 1, U, K},
    {"ModemMaxBytesPerSend", AT(ModemMaxBytesPerSend), KeyType::Num, "16", KeyRule::ZeroBecomes, 0, 16, U, K},
    {"UseTempFileAttribute", AT(UseTempFileAttribute), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"UseSleepAPI", AT(UseSleepAPI), KeyType::Bool, "No", NO, 0, 0, U, K},
    {"MessageIDPrefix", AT(MessageIDPrefix), KeyType::Text, "", KeyRule::FileNamePart, 0, 0, U, SV},
    {"BinaryDCS", AT(BinaryDCS), KeyType::Hex16, "", NO, 0, 0xF5, U, K},
    {"LongTextDCS", AT(LongTextDCS), KeyType::Hex16, "", NO, 0, 0, U, K},
    {"MmsNotificationNoSubject", AT(MmsNotificationNoSubject), KeyType::Bool, "No", NO, 0, 0, U, M},
    {"MmsNotificationNoSender", AT(MmsNotificationNoSender), KeyType::Bool, "No", NO, 0, 0, U, M},
    {"SSLRedirect", AT(SSLRedirect), KeyType::Bool, "No", NO, 0, 0, U, K},
};
#undef AT
// The program's own keys first, then the ones both programs read alike.
constexpr auto kSettingKeys =
    core::JoinKeys(core::JoinKeys(std::to_array(kOwnKeys), core::SharedKorvelKeys<GatewaySettings>(K)),
                   core::SharedMMSCKeys<GatewaySettings>(M));
static_assert(KeyTableFits(kSettingKeys.data(), kSettingKeys.size()), "a settings field does not fit its key's type");

constexpr const char* kSettingSources[] = {"`[KORVEL]`", "`[MMSC]` of MMSC.INI", "`[SharedVolume]`, else `[KORVEL]`"};

constexpr KeyTable kSettingTable = {
    "Gateway settings",
    "The `[KORVEL]` section of KORVEL.INI, with the MMS keys in `[MMSC]` of MMSC.INI. They are read at start and "
    "again after KORVEL.INI changed; a running thread takes the new values on its next pass. "
    "`UseRouteCacheOnSubmit` defaults to the value of `UseRouteCache`. A missing or empty "
    "`EMailAutoSmilParDurText`, `...Image` or `...Video` takes `EMailAutoSmilParDur`, then its own default.",
    kSettingKeys.data(), kSettingKeys.size(), kSettingSources};

constexpr size_t kValueSize = 512;

std::string ReadFrom(From from, const char* key, const char* def) {
  char value[kValueSize + 1];
  switch (from) {
    case K:
      SMSIniGetProfileString("KORVEL", key, def, value, sizeof value);
      break;
    case M:
      MMSCIniGetProfileString("MMSC", key, def, value, sizeof value);
      break;
    case SV:
      SharedVolumeIniGetProfileString("SharedVolume", key, "", value, sizeof value);
      if (value[0] == '\0') SMSIniGetProfileString("KORVEL", key, def, value, sizeof value);
      break;
  }
  return value;
}

// The reader of the settings block: its sources, the default that follows
// UseRouteCache, and the SMIL durations' shared fallback key.
std::string ReadSetting(const GatewaySettings& into, const KeySpec& e, const char* def) {
  From from = static_cast<From>(e.source);
  if (!def) def = into.UseRouteCache ? "Yes" : "No";
  if (e.type != KeyType::SmilTag) return ReadFrom(from, e.key, def);
  std::string value = ReadFrom(from, e.key, "");
  if (value.empty()) value = ReadFrom(from, "EMailAutoSmilParDur", "");
  return value;
}

}  // namespace

std::shared_ptr<const GatewaySettings> CurrentSettings() {
  thread_local const GatewaySettings* mine = nullptr;
  thread_local uint64_t myGeneration = 0;
  if (gGeneration.load(std::memory_order_acquire) != myGeneration) {
    std::lock_guard<std::mutex> lock(PublishLock());
    mine = Published().get();
    myGeneration = gGeneration.load(std::memory_order_relaxed);
  }
  // Owns nothing: the record is retained for good (see Retained).
  return std::shared_ptr<const GatewaySettings>(std::shared_ptr<const GatewaySettings>(), mine);
}

void PublishSettings(std::shared_ptr<const GatewaySettings> settings) {
  if (!settings) return;
  std::lock_guard<std::mutex> lock(PublishLock());
  ApplyCoreOptions(*settings);
  Retained().push_back(settings);
  Published() = std::move(settings);
  gGeneration.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<GatewaySettings> ReadGatewaySettings() {
  auto fresh = std::make_shared<GatewaySettings>();
  const GatewaySettings& filling = *fresh;
  LoadKeys(kSettingTable, fresh.get(), [&filling](const KeySpec& e, const char* def) {
    return ReadSetting(filling, e, def);
  });
  return fresh;
}

const KeyTable& GatewaySettingsKeys() { return kSettingTable; }

std::string DumpGatewaySettings(const GatewaySettings& settings) { return DumpKeys(kSettingTable, &settings); }

std::vector<std::string> ChangedSettings(const GatewaySettings& before, const GatewaySettings& after) {
  return ChangedKeyNames(kSettingTable, &before, &after);
}

int PublishGatewaySettings(std::shared_ptr<const GatewaySettings> settings) {
  if (!settings) return 0;
  LogKeys(kSettingTable, settings.get());
  int sslRedirect = settings->SSLRedirect;
  PublishSettings(std::move(settings));
  return sslRedirect;
}

int LoadGatewaySettings() { return PublishGatewaySettings(ReadGatewaySettings()); }

uint64_t GatewayIniGeneration() { return ini::Generation(SMSIniGetFilename()); }

DebugLogOptions DebugLogOptionsOf(const GatewaySettings& settings) {
  DebugLogOptions options;
  options.debug = settings.Debug != 0;
  options.debug2 = settings.Debug2 != 0;
  options.maxSize = settings.DebugMaxSize;
  return options;
}

void BuildExtraHttpArgList(const char* text, char* out, size_t outSize) {
  if (outSize < 2) return;
  memset(out, 0, outSize);
  size_t n = 0;
  // The last two bytes stay NUL: the list always ends in a double NUL.
  for (const char* p = text; *p && n + 2 < outSize; ++p) out[n++] = (*p == ',' || *p == ';') ? '\0' : *p;
}

}  // namespace gw
