// mmsc_settings: the settings block and the preferred-sender list (see
// mmsc_settings.h).
#include "mmsc/core/mmsc_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "core/debug_log.h"
#include "core/shared_keys.h"
#include "core/util/fileutil.h"
#include "core/util/values.h"
#include "core/version.h"
#include "mmsc/core/mmsc_core_options.h"
#include "mmsc/core/mmsc_paths.h"
#include "platform/base/eventlog.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

using core::KeyRule;
using core::KeySpec;
using core::KeyType;
using core::OnChange;

namespace {

// Loads the service centre's settings from two INI files into one MMSCSettings block and builds
// the preferred-sender list from the route folders. The table kKeys drives core::LoadKeys, with
// ReadSetting supplying the text for each row; ReadMMSCSettings then applies the rules that span
// several fields, and LoadMMSCSettings publishes the result. Readers get shared pointers to const
// objects, so a reload swaps the pointer while earlier holders keep the block they have. One mutex
// guards both published pointers. The enumerators index kSources, so both must keep the same
// order.
enum From : uint8_t { M, K };  // [MMSC] of MMSC.INI, [KORVEL] of KORVEL.INI

// Ties a table row to its field in the block. Key and field names may differ, as with
// MMSMessageSizeLimit, which fills MMSMessageSizeLimitKB.
#define AT(field) GW_KEY_FIELD(MMSCSettings, field)
constexpr KeyRule NO = KeyRule::None;
// Rows with this rule hold lists. ReadMMSCSettings fills their fields in a second pass, in the
// packed form that ParseSettingsList writes.
constexpr KeyRule OWN = KeyRule::Own;
constexpr OnChange U = OnChange::Update;
constexpr KeyType B = KeyType::Bool;
constexpr KeyType N = KeyType::Num;
constexpr KeyType T = KeyType::Text;

// The loader's keys, in the order they are read. A null default is the
// reader's: MSISDNHeaderAutoProvision follows MSISDNHeader.
constexpr KeySpec kOwnKeys[] = {
    {"Debug", AT(Debug), B, "No", NO, 0, 0, U, M},
    {"ConvertImages", AT(ConvertImages), B, "Yes", NO, 0, 0, U, M},
    {"ConvertEMailWAVAMR", AT(ConvertEMailWAVAMR), B, "Yes", NO, 0, 0, U, M},
    {"ConvertEMailBMPJPG", AT(ConvertEMailBMPJPG), B, "Yes", NO, 0, 0, U, M},
    {"ConvertScaleToScreen", AT(ConvertScaleToScreen), B, "Yes", NO, 0, 0, U, M},
    {"MMSNotificationNoSubject", AT(MMSNotificationNoSubject), B, "No", NO, 0, 0, U, M},
    {"MMSNotificationNoSender", AT(MMSNotificationNoSender), B, "No", NO, 0, 0, U, M},
    {"CompactMMSURL", AT(CompactMMSURL), B, "No", NO, 0, 0, U, M},
    {"WAPPushToExternalUsers", AT(WAPPushToExternalUsers), B, "No", NO, 0, 0, U, M},
    {"SMSPushToExternalUsers", AT(SMSPushToExternalUsers), B, "No", NO, 0, 0, U, M},
    {"EnableDeliveryNotification", AT(EnableDeliveryNotification), B, "Yes", NO, 0, 0, U, M},
    {"EnableReadReceipt", AT(EnableReadReceipt), B, "Yes", NO, 0, 0, U, M},
    {"SMTPRequireAuth", AT(SMTPRequireAuth), B, "No", NO, 0, 0, U, M},
    {"MMSMessageSizeLimit", AT(MMSMessageSizeLimitKB), N, "0", NO, 0, 0, U, M},
    {"NoChargeMMSToEMail", AT(NoChargeMMSToEMail), B, "No", NO, 0, 0, U, M},
    {"MM4AckToSourceIP", AT(MM4AckToSourceIP), B, "No", NO, 0, 0, U, M},
    {"ReplaceCIDinSMIL", AT(ReplaceCIDinSMIL), B, "No", NO, 0, 0, U, M},
    {"RemovePlusFromEMail", AT(RemovePlusFromEMail), B, "No", NO, 0, 0, U, M},
    {"EnableKeepAlive", AT(EnableKeepAlive), B, "Yes", NO, 0, 0, U, M},
    {"MaxWebThreads", AT(MaxWebThreads), N, "500", NO, 0, 0, U, M},
    {"EMailKeepSmil", AT(EMailKeepSmil), B, "No", NO, 0, 0, U, M},
    {"EMailSMSTextOnly", AT(EMailSMSTextOnly), B, "No", NO, 0, 0, U, M},
    {"DisableMMSDirectDelivery", AT(DisableMMSDirectDelivery), B, "No", NO, 0, 0, U, M},
    {"ForceRoutingCallback", AT(ForceRoutingCallback), B, "No", NO, 0, 0, U, M},
    {"ForceRoutingCallbackShortCodes", AT(ForceRoutingCallbackShortCodes), B, "Yes", NO, 0, 0, U, M},
    {"DisableTransactionID", AT(DisableTransactionID), B, "No", NO, 0, 0, U, M},
    {"MaxRecipsPerMMS", AT(MaxRecipsPerMMS), N, "1000", NO, 0, 0, U, M},
    {"MSISDNHeader", AT(MSISDNHeader), T, "", NO, 0, 0, U, M},
    {"MSISDNHeaderPrefixConvert", AT(MSISDNHeaderPrefixConvert), T, "", NO, 0, 0, U, M},
    {"MSISDNRecipientPrefixConvert", AT(MSISDNRecipientPrefixConvert), T, "", NO, 0, 0, U, M},
    {"MSISDNHeaderDefaultCountryCode", AT(MSISDNHeaderDefaultCountryCode), T, "", NO, 0, 0, U, M},
    {"MSISDNHeaderLocalPrefix", AT(MSISDNHeaderLocalPrefix), T, "0", NO, 0, 0, U, M},
    {"MSISDNHeaderAutoProvision", AT(MSISDNHeaderAutoProvision), B, nullptr, NO, 0, 0, U, M},
    {"MSISDNHeaderEricssonFormat", AT(MSISDNHeaderEricssonFormat), B, "No", NO, 0, 0, U, M},
    {"MSISDNHeaderNokiaFormat", AT(MSISDNHeaderNokiaFormat), B, "No", NO, 0, 0, U, M},
    {"MSISDNHeaderConvertToLocalNumber", AT(MSISDNHeaderConvertToLocalNumber), B, "No", NO, 0, 0, U, M},
    {"MSISDNHeaderRequiredForReceive", AT(MSISDNHeaderRequiredForReceive), B, "No", NO, 0, 0, U, M},
    {"MSISDNMatchRequiredForReceive", AT(MSISDNMatchRequiredForReceive), B, "Yes", NO, 0, 0, U, M},
    {"MSISDNHeaderDNCode", AT(MSISDNHeaderDNCode), T, "", NO, 0, 0, U, M},
    {"MSISDNHeaderDNOffsetMin", AT(MSISDNHeaderDNOffsetMin), N, "", NO, 0, 0, U, M},
    {"MSISDNHeaderDNOffsetMax", AT(MSISDNHeaderDNOffsetMax), N, "", NO, 0, 0, U, M},
    {"MSISDNHeaderGateways", AT(MSISDNHeaderGateways), T, "", OWN, 0, 0, U, M},
    {"AdminIPAddressList", AT(AdminIPAddressList), T, "", OWN, 0, 0, U, M},
    {"SMTPIPAddressList", AT(SMTPIPAddressList), T, "", OWN, 0, 0, U, M},
    {"MMSCIPRestrict", AT(MMSCIPRestrict), T, "", OWN, 0, 0, U, M},
    {"LocalNumberMaxLength", AT(LocalNumberMaxLength), N, "", NO, 0, 0, U, M},
    {"LocalNumberPrefix", AT(LocalNumberPrefix), T, "", NO, 0, 0, U, M},
    {"CityCodeLength", AT(CityCodeLength), N, "", NO, 0, 0, U, M},
    {"ShortCodeMaxLength", AT(ShortCodeMaxLength), N, "6", NO, 0, 0, U, M},
    {"PhoneNumberMaxLength", AT(PhoneNumberMaxLength), N, "20", NO, 0, 0, U, M},
    {"MMSAccountingURL", AT(MMSAccountingURL), T, "", NO, 0, 0, U, M},
    {"MMSAccountingEnableMMSOut", AT(MMSAccountingEnableMMSOut), B, "Yes", NO, 0, 0, U, M},
    {"AccountingKeepAlive", AT(AccountingKeepAliveSMS), B, "Yes", NO, 0, 0, U, K},
    {"AccountingKeepAlive", AT(AccountingKeepAlive), B, "Yes", NO, 0, 0, U, M},
    {"RoutingKeepAlive", AT(RoutingKeepAlive), B, "Yes", NO, 0, 0, U, M},
    {"AccountingExtraHeaders", AT(AccountingExtraHeaders), T, "", NO, 0, 0, U, M},
    {"MMSRoutingURL", AT(MMSRoutingURL), T, "", NO, 0, 0, U, M},
    {"SeparateUserQueues", AT(SeparateUserQueues), B, "No", NO, 0, 0, U, K},
    {"DisableMMSUserStats", AT(DisableMMSUserStats), B, "No", NO, 0, 0, U, M},
    {"DefaultMsgLimitPerDay", AT(GatewayMsgLimitPerDay), N, "", KeyRule::ZeroBecomes, 0, -1, U, K},
    {"DefaultMsgLimitPerMonth", AT(GatewayMsgLimitPerMonth), N, "", KeyRule::ZeroBecomes, 0, -1, U, K},
    {"DisableUserQuota", AT(DisableUserQuota), B, "No", NO, 0, 0, U, K},
    {"DisableEmailFullNameLookup", AT(DisableEmailFullNameLookup), B, "No", NO, 0, 0, U, M},
    {"MM7QuotedPrintableOK", AT(MM7QuotedPrintableOK), B, "No", NO, 0, 0, U, M},
    {"MM4QuotedPrintableOK", AT(MM4QuotedPrintableOK), B, "No", NO, 0, 0, U, M},
    {"RouteEAIFDeliveryReport", AT(RouteEAIFDeliveryReport), B, "No", NO, 0, 0, U, M},
    {"SuppressMMSInDeliveryReport", AT(SuppressMMSInDeliveryReport), B, "No", NO, 0, 0, U, M},
    {"ForceMM4QuotedMessageID", AT(ForceMM4QuotedMessageID), B, "No", NO, 0, 0, U, M},
    {"DebugMaxSize", AT(DebugMaxSize), N, "512", KeyRule::MegabytesToBytes, 0, 0, U, M},
    {"EnableBulkVASPQ", AT(EnableBulkVASPQ), B, "Yes", NO, 0, 0, U, M},
    {"BinaryDCS", AT(BinaryDCS), KeyType::Hex16, "", KeyRule::ZeroBecomes, 0, 0xF5, U, K},
    {"DefaultMMSVersion", AT(DefaultMMSVersionText), T, "1.0", NO, 0, 0, U, M},
};
#undef AT
// The program's own keys first, then the ones both programs read alike.
constexpr auto kKeys = core::JoinKeys(core::JoinKeys(std::to_array(kOwnKeys), core::SharedKorvelKeys<MMSCSettings>(K)),
                                      core::SharedMMSCKeys<MMSCSettings>(M));
// Checked when compiling, so a row whose type does not suit its field stops the build instead of
// overwriting a neighbouring field at run time.
static_assert(core::KeyTableFits(kKeys.data(), kKeys.size()), "an MMSC settings field does not fit its key's type");

constexpr const char* kSources[] = {"`[MMSC]` of MMSC.INI", "`[KORVEL]`"};

// The text describes rules that are coded in ReadSetting and ReadMMSCSettings, so a change to
// either needs a matching change here.
constexpr core::KeyTable kTable = {
    "MMSC settings",
    "The `[MMSC]` section of MMSC.INI (and a few keys of `[KORVEL]`) as the MMS service centre, `mmsc`, reads "
    "them: at start and again 6 seconds after MMSC.INI changed. A value that is no number where a number is "
    "wanted, or a text longer than its field, gives the default and a line in `LOGS/MMSCDEBUG.LOG`. The four "
    "conversion switches are No unless `convert`, `identify` (ImageMagick) and `ffmpeg` are found, in "
    "`ImageBin/` and `AudioBin/` of the program folder or on the PATH. `MSISDNHeaderAutoProvision` defaults to "
    "Yes when `MSISDNHeader` is set. `LocalNumberPrefix` counts only with `LocalNumberMaxLength`; "
    "`ForceRoutingCallbackShortCodes` only with `ForceRoutingCallback`. Lists take `,` or `;` between entries.",
    kKeys.data(), kKeys.size(), kSources};

constexpr size_t kReadSize = 4096;

std::string ReadRaw(From from, const char* key, const char* def) {
  // One byte more than kReadSize leaves room for the closing NUL.
  char value[kReadSize + 1];
  if (from == K)
    SMSIniGetProfileString("KORVEL", key, def, value, sizeof value);
  else
    MMSCIniGetProfileString("MMSC", key, def, value, sizeof value);
  return value;
}

// The reader of the block: sources, fallbacks, and the default for a text
// too long for its field (the loader gives numbers that are not numbers
// their default).
std::string ReadSetting(const MMSCSettings& into, const KeySpec& e, const char* def) {
  From from = static_cast<From>(e.source);
  // This relies on the order of the table: MSISDNHeader must have been loaded before the row with
  // the null default. With a header name set the default is "Yes", with an empty one "No".
  if (!def) def = into.MSISDNHeader[0] ? "Yes" : "No";
  // The row's own key wins and EMailAutoSmilParDur is asked only when it is empty. The row's
  // default is not used here, so with neither key set the result is empty.
  if (e.type == KeyType::SmilTag) {
    std::string value = ReadRaw(from, e.key, "");
    if (value.empty()) value = ReadRaw(from, "EMailAutoSmilParDur", "");
    return value;
  }
  std::string value = ReadRaw(from, e.key, def);
  // The field must also hold the NUL: one of 32 bytes takes 31 characters, and a text of 32 gives
  // the default. Using the default avoids running on half a URL or prefix.
  if (e.type == KeyType::Text && value.size() >= e.size) {
    core::WriteDebugLogF("LoadMMSCSettings", "%s is longer than %u characters; the default is used", e.key,
                         static_cast<unsigned>(e.size - 1));
    return def;
  }
  return value;
}

int32_t MMSVersionCode(const char* text) {
  static const char* const kVersions[] = {"1.0", "1.1", "1.2", "1.3"};
  // The position in the list is added to the code of "1.0": "1.2" is at index 2 and gives 0x92. A
  // text not in the list gives 0x90, the same as "1.0".
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(text, kVersions[i]) == 0) return 0x90 + i;
  return 0x90;
}

// The mutex is allocated once and never freed, so a thread still running while the process exits
// can lock it after static objects are destroyed.
std::mutex& PublishLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Starts with a default-built block, so a reader that comes before the first load gets a valid
// pointer and not null. The reference may be used only while PublishLock is held.
std::shared_ptr<const MMSCSettings>& Published() {
  static auto* published = new std::shared_ptr<const MMSCSettings>(std::make_shared<const MMSCSettings>());
  return *published;
}
// Follows the same rules as Published, under the same lock, and starts with an empty list.
std::shared_ptr<const PreferredSenderList>& PublishedSenders() {
  static auto* published =
      new std::shared_ptr<const PreferredSenderList>(std::make_shared<const PreferredSenderList>());
  return *published;
}

// access also succeeds for a folder that may be searched, hence the second test.
bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0 && !osf::IsDirectory(path); }

// The copy in the program folder is looked for first; the PATH is searched only when that one is
// missing or not executable.
bool FindTool(const std::string& programFolder, const char* sub, const char* name) {
  return IsExecutable(programFolder + sub + name) || !core::FindProgramOnPath(name).empty();
}

}  // namespace

// Packs the entries one after another, each ended by a NUL, with one more NUL to close the list.
// "a, b;;c" becomes a, NUL, b, NUL, c, NUL, NUL and returns 3. Text that does not fit is left out.
// With no buffer, or one under two bytes, nothing is written and 0 is returned.
size_t ParseSettingsList(const char* text, char* out, size_t outSize) {
  if (!out || outSize < 2) return 0;
  size_t pos = 0, count = 0, entryStart = 0;
  auto endEntry = [&] {
    if (pos > entryStart) {  // an empty entry would end the list early
      out[pos++] = '\0';
      ++count;
    }
    entryStart = pos;
  };
  // Room for the entry's NUL and the list's closing one.
  for (const char* p = text ? text : ""; *p && pos + 2 < outSize; ++p) {
    char c = *p;
    if (c == ',' || c == ';') {
      endEntry();
      continue;
    }
    if ((c == ' ' || c == '\t') && p != text) continue;  // blanks after any character go
    out[pos++] = c;
  }
  // Ends the last entry, which has no separator after it. With outSize 8 the loop stops at pos 6
  // at the latest, so this NUL goes to out[6] and the closing one to out[7].
  endEntry();
  out[pos] = '\0';
  return count;
}

std::vector<std::string> SettingsListEntries(const char* list) {
  std::vector<std::string> entries;
  // Each step passes one entry and its NUL; the empty string at the end stops the walk. The list
  // must therefore carry its closing NUL, and a null list gives no entries.
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  return entries;
}

// All three tools must be found, since ReadMMSCSettings switches the four conversions off
// together.
bool ConverterToolsPresent() {
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  std::string program = osf::WithSlash(dir);
  return FindTool(program, "ImageBin/", "convert") && FindTool(program, "ImageBin/", "identify") &&
         FindTool(program, "AudioBin/", "ffmpeg");
}

// The pointer is copied under the lock; afterwards the caller may read the block without locking,
// and should keep one copy for values that must agree with each other.
std::shared_ptr<const MMSCSettings> CurrentMMSCSettings() {
  std::lock_guard<std::mutex> lock(PublishLock());
  return Published();
}

void PublishMMSCSettings(std::shared_ptr<const MMSCSettings> settings) {
  // A null block is ignored and the current one stays, so readers can rely on a non-null pointer.
  if (!settings) return;
  std::lock_guard<std::mutex> lock(PublishLock());
  // Applied under the same lock as the swap, so two publishers cannot leave the options of one
  // beside the block of the other. The mutex is not recursive: nothing called from here may ask
  // for CurrentMMSCSettings.
  ApplyMMSCCoreOptions(*settings);
  Published() = std::move(settings);
}

// Builds a new block without publishing it, so the settings in use are not touched while the files
// are read. The steps after LoadKeys correct fields that depend on others, and so must come after
// it.
std::shared_ptr<MMSCSettings> ReadMMSCSettings() {
  auto fresh = std::make_shared<MMSCSettings>();
  // A read-only view of the block being filled, through which ReadSetting sees the fields loaded
  // so far.
  const MMSCSettings& filling = *fresh;
  core::LoadKeys(kTable, fresh.get(),
                 [&filling](const KeySpec& e, const char* def) { return ReadSetting(filling, e, def); });
  MMSCSettings& s = *fresh;
  for (const KeySpec& e : kKeys) {
    if (e.rule != KeyRule::Own) continue;
    // The raw text is read again because the length test in ReadSetting does not suit a list:
    // blanks and empty entries fall away in packing, so a text longer than the field may still
    // fit.
    std::string text = ReadRaw(static_cast<From>(e.source), e.key, "");
    ParseSettingsList(text.c_str(), reinterpret_cast<char*>(fresh.get()) + e.offset, e.size);
  }
  if (!ConverterToolsPresent()) {
    // Overrides a Yes in the file, so no conversion is tried without its programs.
    s.ConvertImages = s.ConvertEMailWAVAMR = s.ConvertEMailBMPJPG = s.ConvertScaleToScreen = 0;
  }
  if (!s.ForceRoutingCallback) s.ForceRoutingCallbackShortCodes = 0;
  {
    const char* code = s.MSISDNHeaderDefaultCountryCode;
    while (*code == '+') ++code;
    // Source and target overlap, which memmove allows and strcpy does not. The added 1 carries the
    // NUL along: "+47" becomes "47", and a value of only '+' becomes empty.
    std::memmove(s.MSISDNHeaderDefaultCountryCode, code, std::strlen(code) + 1);
  }
  if (s.LocalNumberMaxLength == 0) s.LocalNumberPrefix[0] = '\0';
  // Widened before the multiplication: 3000000 KB are 3072000000 bytes, more than 32 signed bits
  // hold. Zero and negative values both give 0.
  s.MMSMessageSizeLimit = s.MMSMessageSizeLimitKB > 0 ? int64_t{s.MMSMessageSizeLimitKB} * 1024 : 0;
  s.DefaultMMSVersion = MMSVersionCode(s.DefaultMMSVersionText);
  return fresh;
}

void LoadMMSCSettings() {
  auto fresh = ReadMMSCSettings();
  // No peer is trusted to name the subscriber until the operator lists them.
  if (fresh->MSISDNHeader[0] && !fresh->MSISDNHeaderGateways[0]) {
    // Only a warning: the settings are published all the same.
    ReportEvent(kEventWarning, core::kEventSource,
                "MSISDNHeader is set but MSISDNHeaderGateways is empty: no request is identified by its MSISDN "
                "header until MSISDNHeaderGateways lists the WAP gateways (*.*.*.* for every peer)");
  }
  PublishMMSCSettings(std::move(fresh));
}

const core::KeyTable& MMSCSettingsKeys() { return kTable; }

std::shared_ptr<const PreferredSenderList> CurrentPreferredSenderList() {
  std::lock_guard<std::mutex> lock(PublishLock());
  return PublishedSenders();
}

// Builds the complete list first and swaps it in only when it differs from the published one; the
// result tells the caller whether it changed.
bool LoadPreferredSenderList() {
  // Dravon lists the route folders (those holding a VASP.INI) in name
  // order, finding VASPOUT without regard to case as done here.
  std::string root = osf::FindFileNoCase(GetVASPConfigDirectory(), "VASPOUT") + "/";
  auto fresh = std::make_shared<PreferredSenderList>();
  VASPUserFile routes;
  VASPOutOpenUserFile(routes, kDravonGenericRead);
  VASPUserRecord record;
  for (unsigned index = 0; VASPOutGetUserRecord(routes, index, record); ++index) {
    // Copied because the next call fills the same record again.
    const std::string route = record.name;
    std::string ini = osf::FindFileNoCase(root + route + "/", "VASP.INI");
    // A route without a VASP.INI has no sender to offer and is passed over.
    if (ini.empty()) continue;
    std::string sender = ini::GetStringDefault(ini, "VASP", "SenderAddress", "");
    if (sender.size() > 16383) sender.resize(16383);
    size_t suffix = sender.find("/TYPE=");
    // "+4712/TYPE=PLMN" is cut to "+4712". A value that begins with the suffix becomes empty and
    // is dropped by the next test.
    if (suffix != std::string::npos) sender.resize(suffix);
    if (sender.empty()) continue;
    // Entries have the form sender,route, so "+4712" on route north gives "+4712,north".
    fresh->push_back(sender + "," + route);
  }
  VASPOutCloseUserFile(routes);
  {
    std::lock_guard<std::mutex> lock(PublishLock());
    // Compares entries and their order. The lock is released before the debug lines below, so
    // readers do not wait while they are written.
    if (*PublishedSenders() == *fresh) return false;
  }
  core::WriteDebugLog("LoadPreferredSenderList", "Reload");
  for (const std::string& entry : *fresh)
    core::WriteDebugLogF("LoadPreferredSenderList", "preferred sender = %s", entry.c_str());
  std::lock_guard<std::mutex> lock(PublishLock());
  // The former list lives on until its last holder lets go of it.
  PublishedSenders() = std::move(fresh);
  return true;
}

}  // namespace mmsc
