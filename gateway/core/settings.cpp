// settings: the settings block and its loader, driven by one key table.
#include "gateway/core/settings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/values.h"
#include "gateway/core/version.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace gw {

// Fills a GatewaySettings record from the INI files and shares it between threads as a read-only
// snapshot. ReadGatewaySettings makes a private record and runs LoadKey over the key table in
// order, writing each value through the field's offset. PublishGatewaySettings then logs the
// marked keys and has PublishSettings swap the shared pointer and raise the generation.
// CurrentSettings compares that generation with its thread's own and fetches the pointer again
// only when they differ. A published record is not changed; new values arrive as a whole new
// record.
GatewayRunState RunState;
std::atomic<int> RoutingDbResetFlag{0};

namespace {

// The published record. Readers keep a per-thread copy of the pointer and
// take the lock only when the generation moved on, so a pass that reads
// many fields costs one atomic load per read, not a lock.
std::mutex gPublishLock;
// A default record stands here from the start, and PublishSettings refuses null, so
// CurrentSettings has a record to return even before the first load.
std::shared_ptr<const GatewaySettings> gPublished = std::make_shared<const GatewaySettings>();
// Starts at 1 while each thread's copy starts at 0, so a thread's first call to CurrentSettings
// always fetches the pointer.
std::atomic<uint64_t> gGeneration{1};

enum class From : uint8_t {
  Korvel,             // [KORVEL] of KORVEL.INI
  Mmsc,               // [MMSC] of MMSC.INI
  SharedVolumeFirst,  // [SharedVolume], and [KORVEL] when that is empty
};

enum class Kind : uint8_t {
  Bool,     // int32_t truth value
  Num,      // int32_t number
  Num16,    // uint16_t number
  Hex16,    // uint16_t from two hexadecimal digits; `repl` when the first is not one
  Text,     // char[size]
  SmilTag,  // char[100]: <par dur="value">; value falls back to EMailAutoSmilParDur, then def
};

// ApplyRule handles the first three changes, and only for Num and Num16 keys. LoadKey handles
// OnSubmitDefault and the two text rules, and LogYesNo takes effect in PublishGatewaySettings. A
// rule set on a kind that does not look at it is silently ignored.
enum class Rule : uint8_t {
  None,
  ZeroBecomes,        // 0 -> repl
  BelowBecomes,       // value < limit -> repl
  MegabytesToBytes,   // x 1,048,576
  OnSubmitDefault,    // default is the UseRouteCache just read
  LogYesNo,           // debug line "Yes"/"No" under the key as tag
  UnescapeCRLF,       // \r and \n escapes -> CR and LF
  FileNamePart,       // a part of file names: no folder part, see below
};

// One row of the table. offset and size locate the field inside GatewaySettings, limit is used by
// BelowBecomes alone, and repl is both the replacement of a rule and the fallback of a Hex16 key.
// def may be null only where LoadKey supplies the default itself.
struct SettingKey {
  const char* key;
  From from;
  Kind kind;
  const char* def;
  size_t offset;
  size_t size;
  Rule rule;
  int32_t limit;
  int32_t repl;
};

// Expands to two initialisers, offset and size, so a row cannot name one field's place with
// another field's width.
#define AT(field) offsetof(GatewaySettings, field), sizeof(GatewaySettings::field)
constexpr From K = From::Korvel;
constexpr From M = From::Mmsc;
constexpr Kind B = Kind::Bool;
constexpr Kind N = Kind::Num;
constexpr Rule NO = Rule::None;

// The loader's keys, in the order they are read.
constexpr SettingKey kSettingKeys[] = {
    {"Debug", K, B, "No", AT(Debug), NO, 0, 0},
    {"Debug2", K, B, "No", AT(Debug2), NO, 0, 0},
    {"NoDebugProtocol", K, B, "No", AT(NoDebugProtocol), NO, 0, 0},
    {"DebugAsyncSMPP", K, B, "No", AT(DebugAsyncSMPP), NO, 0, 0},
    {"DefaultMsgLimitPerDay", K, N, "", AT(DefaultMsgLimitPerDay), Rule::ZeroBecomes, 0, -1},
    {"DefaultMsgLimitPerMonth", K, N, "", AT(DefaultMsgLimitPerMonth), Rule::ZeroBecomes, 0, -1},
    {"SendLongMessagesAsIs", K, B, "No", AT(SendLongMessagesAsIs), NO, 0, 0},
    {"AltLongText", K, B, "No", AT(AltLongText), NO, 0, 0},
    {"DebugXmlSettings", K, B, "No", AT(DebugXmlSettings), NO, 0, 0},
    {"ExcludeSmsDetailsFromLog", K, B, "No", AT(ExcludeSmsDetailsFromLog), NO, 0, 0},
    {"DefaultCodePage", K, N, "", AT(DefaultCodePage), NO, 0, 0},
    {"OldModemHandler", K, B, "No", AT(OldModemHandler), NO, 0, 0},
    {"ModemSendDelay", K, N, "", AT(ModemSendDelay), NO, 0, 0},
    {"SMSAccountingURL", K, Kind::Text, "", AT(SMSAccountingURL), NO, 0, 0},
    {"SeparateUserQueues", K, B, "Yes", AT(SeparateUserQueues), NO, 0, 0},
    {"UserQueueThreshold", K, N, "", AT(UserQueueThreshold), Rule::BelowBecomes, 11, 10},
    {"DisableInvalidStatusReportCheck", K, B, "No", AT(DisableInvalidStatusReportCheck), NO, 0, 0},
    {"DisableUserLog", K, B, "No", AT(DisableUserLog), NO, 0, 0},
    {"DisableUserQuota", K, B, "No", AT(DisableUserQuota), NO, 0, 0},
    {"DisableInLog", K, B, "No", AT(DisableInLog), NO, 0, 0},
    {"DisableWebLog", K, B, "No", AT(DisableWebLog), NO, 0, 0},
    {"DisableOutLog", K, B, "No", AT(DisableOutLog), NO, 0, 0},
    {"OMAProvisioningContentDisableLiterals", K, B, "No", AT(OMAProvisioningContentDisableLiterals), NO, 0, 0},
    {"MaxRingToneFragmentCount", K, N, "6", AT(MaxRingToneFragmentCount), Rule::ZeroBecomes, 0, 6},
    {"OldModemReceiptFormat", K, B, "No", AT(OldModemReceiptFormat), NO, 0, 0},
    {"DebugMaxSize", K, N, "512", AT(DebugMaxSize), Rule::MegabytesToBytes, 0, 0},
    {"FlushOutLog", K, B, "No", AT(FlushOutLog), NO, 0, 0},
    {"MaxQDirEntries", K, N, "10000", AT(MaxQDirEntries), Rule::ZeroBecomes, 0, 10000},
    {"AccountingKeepAlive", K, B, "Yes", AT(AccountingKeepAlive), NO, 0, 0},
    {"2WayKeepAlive", K, B, "Yes", AT(TwoWayKeepAlive), NO, 0, 0},
    {"EnableKeepAlive", K, B, "Yes", AT(EnableKeepAlive), NO, 0, 0},
    {"EnableThreadPool", K, B, "No", AT(EnableThreadPool), NO, 0, 0},
    {"AccountingExtended", K, B, "Yes", AT(AccountingExtended), NO, 0, 0},
    {"SmppSubmitAsyncHelperThread", K, B, "Yes", AT(SmppSubmitAsyncHelperThread), NO, 0, 0},
    {"EnableBulkQ", K, B, "Yes", AT(EnableBulkQ), NO, 0, 0},
    {"OldRoutingLogic", K, B, "No", AT(OldRoutingLogic), NO, 0, 0},
    {"UseRouteQueues", K, B, "Yes", AT(UseRouteQueues), NO, 0, 0},
    {"UseRouteCache", K, B, "Yes", AT(UseRouteCache), Rule::LogYesNo, 0, 0},
    {"UseRouteCacheOnSubmit", K, B, nullptr, AT(UseRouteCacheOnSubmit), Rule::OnSubmitDefault, 0, 0},
    {"UseQCache", K, B, "No", AT(UseQCache), NO, 0, 0},
    {"UseExperimentalLogic", K, B, "No", AT(UseExperimentalLogic), NO, 0, 0},
    {"AllowAlphaRecip", K, B, "No", AT(AllowAlphaRecip), NO, 0, 0},
    {"RepeatUDHAllSegments", K, B, "Yes", AT(RepeatUDHAllSegments), NO, 0, 0},
    {"MessageThrottleDelay", K, N, "", AT(MessageThrottleDelay), NO, 0, 0},
    {"UseGlobalTAPI", K, B, "No", AT(UseGlobalTAPI), NO, 0, 0},
    {"IPModemMaxBytes", K, N, "1", AT(IPModemMaxBytes), Rule::ZeroBecomes, 0, 1},
    {"ModemMaxBytesPerSend", K, N, "16", AT(ModemMaxBytesPerSend), Rule::ZeroBecomes, 0, 16},
    {"UseTempFileAttribute", K, B, "No", AT(UseTempFileAttribute), NO, 0, 0},
    {"ConcatRef16Bit", K, B, "No", AT(ConcatRef16Bit), NO, 0, 0},
    {"UseSleepAPI", K, B, "No", AT(UseSleepAPI), NO, 0, 0},
    {"MaxSMSSegmentLengthText", K, Kind::Num16, "160", AT(MaxSMSSegmentLengthText), Rule::BelowBecomes, 40, 160},
    {"MaxSMSSegmentLengthBinary", K, Kind::Num16, "140", AT(MaxSMSSegmentLengthBinary), Rule::BelowBecomes, 40, 140},
    {"MessageIDPrefix", From::SharedVolumeFirst, Kind::Text, "", AT(MessageIDPrefix), Rule::FileNamePart, 0, 0},
    {"BinaryDCS", K, Kind::Hex16, "", AT(BinaryDCS), NO, 0, 0xF5},
    {"LongTextDCS", K, Kind::Hex16, "", AT(LongTextDCS), NO, 0, 0},
    {"Nokia3510Compatible", M, B, "Yes", AT(Nokia3510Compatible), NO, 0, 0},
    {"ShortMMSNotification", M, B, "No", AT(ShortMMSNotification), NO, 0, 0},
    {"MmsNotificationNoSubject", M, B, "No", AT(MmsNotificationNoSubject), NO, 0, 0},
    {"MmsNotificationNoSender", M, B, "No", AT(MmsNotificationNoSender), NO, 0, 0},
    {"MMSNotificationHeaderMaxSize", M, N, "", AT(MMSNotificationHeaderMaxSize), NO, 0, 0},
    {"EMailAutoSmil", M, B, "Yes", AT(EMailAutoSmil), NO, 0, 0},
    {"EMailAutoSmilOldFormat", M, B, "No", AT(EMailAutoSmilOldFormat), NO, 0, 0},
    {"EMailAutoSmilParDurText", M, Kind::SmilTag, "3s", AT(EMailAutoSmilParDurText), NO, 0, 0},
    {"EMailAutoSmilParDurImage", M, Kind::SmilTag, "5s", AT(EMailAutoSmilParDurImage), NO, 0, 0},
    {"EMailAutoSmilParDurVideo", M, Kind::SmilTag, "11s", AT(EMailAutoSmilParDurVideo), NO, 0, 0},
    {"EMailAutoSmilHeader", M, Kind::Text, "", AT(EMailAutoSmilHeader), Rule::UnescapeCRLF, 0, 0},
    {"SSLRedirect", K, B, "No", AT(SSLRedirect), NO, 0, 0},
};
#undef AT

// Every entry's field must have the width its kind writes.
constexpr bool FieldsMatchKinds() {
  // LoadKey writes through casts that the compiler cannot check, so a field of the wrong width
  // would spill into its neighbour or be half filled. Checking the table at compile time turns
  // that into a build error.
  for (const SettingKey& e : kSettingKeys) {
    switch (e.kind) {
      case Kind::Bool:
      case Kind::Num:
        if (e.size != sizeof(int32_t)) return false;
        break;
      case Kind::Num16:
      case Kind::Hex16:
        if (e.size != sizeof(uint16_t)) return false;
        break;
      case Kind::SmilTag:
        // The tag buffer in LoadKey is fixed at 100 bytes, and its room for the value is worked
        // out from that number.
        if (e.size != 100) return false;
        break;
      case Kind::Text:
        if (e.size < 2) return false;
        break;
    }
  }
  return true;
}
static_assert(FieldsMatchKinds(), "a settings field does not fit its key's kind");

// Counts the terminating NUL, so a value read through this buffer holds at most 511 characters.
constexpr int kValueBufferSize = 512;

void ReadValue(From from, const char* key, const char* def, char* buf, int size) {
  switch (from) {
    case From::Korvel:
      SMSIniGetProfileString("KORVEL", key, def, buf, size);
      return;
    case From::Mmsc:
      MMSCIniGetProfileString("MMSC", key, def, buf, size);
      return;
    case From::SharedVolumeFirst:
      // The default is withheld here so that an empty result shows the key is missing or blank in
      // the shared section. The real default is then applied by the second read.
      SharedVolumeIniGetProfileString("SharedVolume", key, "", buf, size);
      if (buf[0] == '\0') SMSIniGetProfileString("KORVEL", key, def, buf, size);
      return;
  }
}

int32_t ApplyRule(const SettingKey& e, int32_t v) {
  switch (e.rule) {
    case Rule::ZeroBecomes:
      // Only 0 is replaced; a negative number passes. MaxQDirEntries=0 becomes 10000, but -5 stays
      // -5.
      return v == 0 ? e.repl : v;
    case Rule::BelowBecomes:
      // The replacement need not equal the limit: UserQueueThreshold has limit 11 and replacement
      // 10, so 10 and everything below give 10, and 11 is kept.
      return v < e.limit ? e.repl : v;
    case Rule::MegabytesToBytes: {
      // A negative size would rotate the log on every line; it is taken as
      // "no limit". Sizes past the 32-bit range are held at its end.
      if (v <= 0) return 0;
      // Multiplied in 64 bits so that the test below sees the true product. 512 gives 536,870,912;
      // 2048 gives 2,147,483,648, one past the 32-bit range, and is held at 2,147,483,647.
      int64_t bytes = int64_t{v} * 1048576;
      return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    }
    default:
      return v;
  }
}

// A value that becomes part of file names in the data folder may not name
// another folder: path separators, dots (".." and the hidden-file mark) and
// control characters are removed, and the change is logged.
void KeepToFileName(const char* key, char* text) {
  std::string given(text), kept;
  for (char c : given)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '/' && c != '\\' && c != '.') kept += c;
  // An acceptable value is left as it is and nothing is logged. "../A1" would become "A1" with a
  // warning.
  if (kept == given) return;
  std::strcpy(text, kept.c_str());  // only shorter
  char line[600];
  // The rejected value is shown without its control characters, which could otherwise break up the
  // log line.
  snprintf(line, sizeof line, "%s \"%s\" may not hold a folder part or \"..\": using \"%s\"", key,
           WithoutControlChars(given).c_str(), text);
  WriteDebugLog("LoadGatewaySettings", line);
  ReportEvent(kEventWarning, kEventSource, line);
}

// Cuts to size - 1 characters and always terminates.
void StoreText(char* field, size_t size, const char* value) { snprintf(field, size, "%s", value); }

// Reads one key and writes its field according to the kind. into must be the record being filled,
// since one key's default depends on a field loaded earlier.
void LoadKey(const SettingKey& e, GatewaySettings& into) {
  char* field = reinterpret_cast<char*>(&into) + e.offset;
  char value[kValueBufferSize];
  const char* def = e.def;
  // Works only because UseRouteCache stands before this key in the table. If the rows were
  // swapped, the default would come from the field's initial value and not from the file.
  if (e.rule == Rule::OnSubmitDefault) def = into.UseRouteCache ? "Yes" : "No";

  switch (e.kind) {
    case Kind::Bool: {
      ReadValue(e.from, e.key, def, value, sizeof value);
      *reinterpret_cast<int32_t*>(field) = IsTrueValue(value);
      return;
    }
    case Kind::Num:
      ReadValue(e.from, e.key, def, value, sizeof value);
      *reinterpret_cast<int32_t*>(field) = ApplyRule(e, ParseIniNumber(value));
      return;
    case Kind::Num16: {
      ReadValue(e.from, e.key, def, value, sizeof value);
      int32_t v = ApplyRule(e, ParseIniNumber(value));
      // Held at the ends of the 16-bit range, because a plain cast would wrap: 70000 would turn
      // into 4464 where it now gives 65535. The rule has run first, so a segment length below 40
      // is already replaced by its default.
      if (v < 0) v = 0;
      if (v > UINT16_MAX) v = UINT16_MAX;
      *reinterpret_cast<uint16_t*>(field) = static_cast<uint16_t>(v);
      return;
    }
    case Kind::Hex16: {
      ReadValue(e.from, e.key, def, value, sizeof value);
      // Looks at the first two characters only: "F5" gives 15 * 16 + 5 = 245, and "8" gives 8.
      // "0xF5" gives 0, since the "x" ends the number after one digit. When the first character is
      // no hexadecimal digit, repl stands.
      int v = e.repl;
      if (IsHexDigit(value[0])) {
        int hi = HexDigitValue(value[0]);
        v = IsHexDigit(value[1]) ? hi * 16 + HexDigitValue(value[1]) : hi;
      }
      *reinterpret_cast<uint16_t*>(field) = static_cast<uint16_t>(v);
      return;
    }
    case Kind::Text: {
      char text[kValueBufferSize + 1];
      // The read is limited to the smaller of the field and the buffer, so a long value is cut
      // while it is read, before the rules below work on it.
      int size = static_cast<int>(e.size < sizeof text ? e.size : sizeof text);
      ReadValue(e.from, e.key, def, text, size);
      // Both rules edit the text in place, so they must run before it is stored in the record.
      if (e.rule == Rule::UnescapeCRLF) UnescapeCRLF(text);
      if (e.rule == Rule::FileNamePart) KeepToFileName(e.key, text);
      StoreText(field, e.size, text);
      return;
    }
    case Kind::SmilTag: {
      // Three sources in turn: the key itself, the common EMailAutoSmilParDur, then the built-in
      // default. The first two reads pass an empty default so that a missing key can be told from
      // a set one.
      ReadValue(e.from, e.key, "", value, sizeof value);
      if (value[0] == '\0') ReadValue(e.from, "EMailAutoSmilParDur", "", value, sizeof value);
      if (value[0] == '\0') snprintf(value, sizeof value, "%s", def);
      // Cut an overlong value, not the tag's end, so the tag always closes.
      constexpr int kRoom = 100 - 1 - static_cast<int>(sizeof("<par dur=\"\">") - 1);
      char tag[100];
      // The fixed part of the tag is 12 characters, which leaves 100 - 1 - 12 = 87 for the value.
      // Even a value of 511 characters yields a tag of 99 characters plus the NUL.
      snprintf(tag, sizeof tag, "<par dur=\"%.*s\">", kRoom, value);
      StoreText(field, e.size, tag);
      return;
    }
  }
}

}  // namespace

std::string ReadSMSIniText(const char* section, const char* key, const char* def, size_t size) {
  // One byte more than the reader is told about, so strlen below finds a NUL even if the reader
  // fills all size bytes.
  std::string value(size + 1, '\0');
  SMSIniGetProfileString(section, key, def, value.data(), static_cast<int>(size));
  // Drops the NUL padding, so that the string's length is the text's length.
  value.resize(std::strlen(value.c_str()));
  return value;
}

// The returned pointer keeps its record alive, even when a newer one is published meanwhile. Code
// that needs fields to agree with each other should hold one result and not call again for each
// field, as two calls may return different records.
std::shared_ptr<const GatewaySettings> CurrentSettings() {
  thread_local std::shared_ptr<const GatewaySettings> mine;
  thread_local uint64_t myGeneration = 0;
  // The acquire load pairs with the release in PublishSettings. A thread that sees no change
  // returns its own copy without touching the lock.
  if (gGeneration.load(std::memory_order_acquire) != myGeneration) {
    std::lock_guard<std::mutex> lock(gPublishLock);
    mine = gPublished;
    // Relaxed order is enough here: the generation changes only under gPublishLock, which is held,
    // so pointer and number belong together.
    myGeneration = gGeneration.load(std::memory_order_relaxed);
  }
  return mine;
}

// The caller must not change the record through another pointer afterwards, since threads read its
// fields without a lock. The previous record is freed when the last thread or caller lets go of
// it.
void PublishSettings(std::shared_ptr<const GatewaySettings> settings) {
  if (!settings) return;
  std::lock_guard<std::mutex> lock(gPublishLock);
  gPublished = std::move(settings);
  // Raised while the lock is still held, so a reader that notices the new number waits for the
  // lock and then finds the new pointer.
  gGeneration.fetch_add(1, std::memory_order_release);
}

// Nothing is visible to other threads yet: the record belongs to the caller, who may still inspect
// or change it before publishing.
std::shared_ptr<GatewaySettings> ReadGatewaySettings() {
  auto fresh = std::make_shared<GatewaySettings>();
  // Table order matters, because the default of UseRouteCacheOnSubmit comes from a field filled
  // one row earlier.
  for (const SettingKey& e : kSettingKeys) LoadKey(e, *fresh);
  return fresh;
}

// Returns the SSLRedirect value of the published record. A null argument publishes nothing and
// returns 0, the same as when the setting is off.
int PublishGatewaySettings(std::shared_ptr<const GatewaySettings> settings) {
  if (!settings) return 0;
  for (const SettingKey& e : kSettingKeys) {
    if (e.rule != Rule::LogYesNo) continue;
    const char* field = reinterpret_cast<const char*>(settings.get()) + e.offset;
    WriteDebugLog(e.key, *reinterpret_cast<const int32_t*>(field) ? "Yes" : "No");
  }
  // Copied out before the move below, which leaves settings empty.
  int sslRedirect = settings->SSLRedirect;
  PublishSettings(std::move(settings));
  return sslRedirect;
}

// Threads keep the old record during the whole read and switch only when the finished one is
// published.
int LoadGatewaySettings() { return PublishGatewaySettings(ReadGatewaySettings()); }

uint64_t GatewayIniGeneration() { return ini::Generation(SMSIniGetFilename()); }

DebugLogOptions DebugLogOptionsOf(const GatewaySettings& settings) {
  DebugLogOptions options;
  options.debug = settings.Debug != 0;
  options.debug2 = settings.Debug2 != 0;
  // Already in bytes, as the MegabytesToBytes rule converted it on loading; 0 means no limit.
  options.maxSize = settings.DebugMaxSize;
  return options;
}

// Turns a list separated by commas or semicolons into NUL-separated strings: "a=1,b=2;c" becomes
// "a=1", "b=2" and "c", each followed by a NUL, with one more NUL at the end. Text that does not
// fit is cut.
void BuildExtraHttpArgList(const char* text, char* out, size_t outSize) {
  // There is no room for the double NUL, so out is left untouched and the caller cannot rely on
  // its contents.
  if (outSize < 2) return;
  // Clearing the whole buffer supplies the closing NULs, so the loop only has to stop in time:
  // with outSize 8 it writes at most 6 characters.
  memset(out, 0, outSize);
  size_t n = 0;
  // The last two bytes stay NUL: the list always ends in a double NUL.
  for (const char* p = text; *p && n + 2 < outSize; ++p) out[n++] = (*p == ',' || *p == ';') ? '\0' : *p;
}

}  // namespace gw
