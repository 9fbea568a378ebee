// connection_settings: settings records and reload checks (see
// connection_settings.h).
#include "gateway/delivery/connection_settings.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/address_util.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/key_table.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {

using namespace core;

namespace {

// Reads the keys of one section of KORVEL.INI.
class SectionReader {
 public:
  // Holds the section name and no values: each Get goes back to the settings, so a reader made
  // anew for a reload sees the current text.
  explicit SectionReader(std::string section) : section_(std::move(section)) {}

  std::string Get(const char* key, const char* def, size_t size = 1000) const {
    return ReadSMSIniText(section_.c_str(), key, def, size);
  }
  // The default goes through the same conversion as a configured value, which is why it is given
  // as text.
  uint32_t Number(const char* key, const char* def = "") const {
    return static_cast<uint32_t>(ParseIniNumber(Get(key, def, 100).c_str()));
  }
  // Yields exactly 1 or 0, so that switch fields compare equal when their meaning is equal,
  // however the key was written.
  uint32_t Switch(const char* key, const char* def = "") const {
    return IsTrueValue(Get(key, def, 100).c_str()) ? 1u : 0u;
  }

 private:
  std::string section_;
};

// The global section read in the same way; it serves the SK and KV rows and the modem's hard reset
// switch.
std::string KorvelValue(const char* key, const char* def, size_t size = 1000) {
  return SectionReader("KORVEL").Get(key, def, size);
}

// The text goes through "%s", so a percent sign in a setting stays plain text. A value too long
// for the field is cut to width - 1 characters and still terminated.
void CopyCut(char* field, size_t width, const std::string& text) {
  snprintf(field, width, "%s", text.c_str());
}

// Where a connection key is read (the tables' source column).
enum Source : uint8_t {
  // The order of these values is that of the names in kConnectionSources; change both together.
  S,   // the connection's section
  SK,  // the connection's section; [KORVEL] when that has no value
  KV,  // [KORVEL] only
};

// Shorthand for the tables below and undefined after the last one, so that the short name does not
// leak into later code.
#define AT(Record, field) GW_KEY_FIELD(Record, field)
constexpr KeyRule NO = KeyRule::None;
// ApplyReload copies such a field into the live record, without asking for a reconnection.
constexpr OnChange UPD = OnChange::Update;
// A difference in such a field makes ApplyReload return true, and the live record keeps the value
// its link was made with.
constexpr OnChange REC = OnChange::Reconnect;
// ApplyReload neither copies such a field nor lets it force a reconnection; the CheckReload
// function of the record decides, or leaves it alone.
constexpr OnChange OWN = OnChange::Manual;
constexpr KeyType TX = KeyType::Text;
constexpr KeyType SW = KeyType::Bool;
constexpr KeyType NUM = KeyType::Num;

// Reads one key of a connection table from its section.
KeyReader ConnectionReader(const SectionReader& in) {
  // The lambda keeps a reference to the SectionReader, so it must not outlive it. The Load
  // functions pass it straight to LoadKeys while their reader is still in scope.
  return [&in](const KeySpec& e, const char* def) {
    switch (static_cast<Source>(e.source)) {
      case S:
        return in.Get(e.key, def ? def : "");
      case SK: {
        // Read with an empty default, so that a missing value can be told from a set one; the
        // row's default applies only after [KORVEL] was asked too. For SMPPThrottleErrorDelay, an
        // empty section and 10 in [KORVEL] give 10, and both empty give 5.
        std::string value = in.Get(e.key, "");
        return value.empty() ? KorvelValue(e.key, def ? def : "") : value;
      }
      case KV:
        return KorvelValue(e.key, def ? def : "");
    }
    // Reached only by a source value outside the enum; it gives that case a defined, empty result.
    return std::string();
  };
}

// Takes every Update field of fresh into set; true when a Reconnect field
// differs (that one is left as it was). Manual fields are the caller's.
// The changed keys are named in the debug log.
template <class T>
bool ApplyReload(const KeyTable& table, const T& fresh, T& set, const char* connectionName, const char* tag) {
  bool changed = false;
  for (const KeySpec* e : DiffKeys(table, &set, &fresh))
    if (e->change == OnChange::Reconnect) changed = true;
  // The differences are taken before the copy loop below. After it the Update fields would be
  // equal, and their changes would be missing from the log.
  std::vector<std::string> names = ChangedKeyNames(table, &set, &fresh);
  if (!names.empty()) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    WriteDebugLogF(tag, "%s: changed %s", connectionName ? connectionName : "", list.c_str());
  }
  // Update fields are taken even when a Reconnect field differs as well. The walk covers rows
  // without a key too, so derived fields such as KeepAliveMs follow the key they come from.
  for (size_t i = 0; i < table.count; ++i) {
    const KeySpec& e = table.entries[i];
    // Copies raw bytes by offset and size, so the records must stay plain data; a std::string
    // member would be corrupted by this.
    if (e.change == OnChange::Update)
      std::memcpy(reinterpret_cast<char*>(&set) + e.offset, reinterpret_cast<const char*>(&fresh) + e.offset, e.size);
  }
  // Reconnect fields still differ after a true result, so a further check reports them again until
  // the record is loaded afresh.
  return changed;
}

// Step shared by every check: the Modem<index> key must still name this
// connection.
bool ConnectionRenamed(int index, const char* connectionName, const char* tag) {
  // Without a positive index there is no Modem<index> key to compare with, so the name counts as
  // unchanged.
  if (index <= 0) return false;
  std::string now = GetConfiguredConnection(static_cast<unsigned>(index));
  // A change of case alone is no rename. A line that was emptied does count as one, as its name no
  // longer matches.
  if (strcasecmp(now.c_str(), connectionName ? connectionName : "") == 0) return false;
  WriteDebugLogF(tag, "Connection settings have changed for %s, init required for %s.", connectionName, now.c_str());
  // The connection list itself has changed here, not just a setting of one connection, so the flag
  // is raised in addition to the result.
  RoutingDbResetFlag = 1;
  return true;
}

// Turns the outcome into the return value of the checks: 0 means the link can go on with the
// record as updated, 1 means it must be set up again.
int ReloadVerdict(bool changed, const char* tag) {
  if (!changed) return 0;
  WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
  return 1;
}

// Every field of each record, in record order. Entries without a key are
// derived from other keys by the Load function.
constexpr KeySpec kSmppKeys[] = {
    {nullptr, AT(SmppSet, InterfaceVersion), NUM, nullptr, NO, 0, 0, REC, S},  // from SMPPVersion
    {"UserName", AT(SmppSet, UserName), TX, "", NO, 0, 0, REC, S},
    {"Password", AT(SmppSet, Password), KeyType::Secret, "", NO, 0, 0, REC, S},
    {"AddressRange", AT(SmppSet, AddressRange), TX, "", NO, 0, 0, REC, S},
    {"SystemType", AT(SmppSet, SystemType), TX, "", NO, 0, 0, REC, S},
    {nullptr, AT(SmppSet, SenderAddressFirst), TX, nullptr, NO, 0, 0, UPD, S},
    {"SenderAddress", AT(SmppSet, SenderAddress), TX, "", NO, 0, 0, UPD, S},
    {"BindIP", AT(SmppSet, BindIP), TX, "", NO, 0, 0, REC, S},
    {"RouteName", AT(SmppSet, RouteName), TX, "", NO, 0, 0, UPD, S},
    {"Validity", AT(SmppSet, Validity), TX, "", NO, 0, 0, UPD, S},
    {"DisableDeliveryReceipt", AT(SmppSet, DisableDeliveryReceipt), SW, "", NO, 0, 0, UPD, S},
    {"SenderPort", GW_KEY_PAIR(SmppSet, SenderPortLocal), KeyType::PortPair, "", NO, 0, 0, REC, S},
    {"ReceiverPort", GW_KEY_PAIR(SmppSet, ReceiverPortLocal), KeyType::PortPair, "", NO, 0, 0, REC, S},
    {"Receive", AT(SmppSet, Receive), SW, "", NO, 0, 0, REC, S},
    {"SenderAddressOverride", AT(SmppSet, SenderAddressOverride), SW, "Yes", NO, 0, 0, UPD, S},
    {"ReceiveSingleConnection", AT(SmppSet, ReceiveSingleConnection), SW, "", NO, 0, 0, REC, S},
    {"WDPAdaptation", AT(SmppSet, WDPAdaptation), SW, "No", NO, 0, 0, REC, S},
    {"UseTLV", AT(SmppSet, UseTLV), SW, "No", NO, 0, 0, UPD, S},
    {"KeepAlive", AT(SmppSet, KeepAlive), NUM, "58", KeyRule::EmptyIsDefault, 0, 0, UPD, S},
    {nullptr, AT(SmppSet, KeepAliveMs), NUM, nullptr, NO, 0, 0, UPD, S},
    {"UseSSL", AT(SmppSet, UseSSL), SW, "No", NO, 0, 0, REC, S},
    // Only a move between synchronous and windowed submits needs a new link.
    {"WindowSize", AT(SmppSet, WindowSize), NUM, "", NO, 0, 0, OWN, S},
    {"CommandTimeout", AT(SmppSet, CommandTimeout), NUM, "", KeyRule::ZeroBecomes, 0, 120, UPD, S},
    {"SMPPThrottleErrorDelay", AT(SmppSet, SMPPThrottleErrorDelay), NUM, "5", NO, 0, 0, UPD, SK},
    {"ThrottleForQFull", AT(SmppSet, ThrottleForQFull), SW, "No", NO, 0, 0, UPD, S},
    {"RestartQAfterThrottleError", AT(SmppSet, RestartQAfterThrottleError), SW, "No", NO, 0, 0, UPD, S},
    {"TransmitterCount", AT(SmppSet, TransmitterCount), NUM, "", KeyRule::NoDigitsBecomes, 0, 1, REC, S},
    {"ReceiverCount", AT(SmppSet, ReceiverCount), NUM, "", KeyRule::NoDigitsBecomes, 0, 1, REC, S},
    {"OutRecipPrefixConvert", AT(SmppSet, OutRecipPrefixConvert), TX, "", NO, 0, 0, UPD, S},
    {"OutSenderPrefixConvert", AT(SmppSet, OutSenderPrefixConvert), TX, "", NO, 0, 0, UPD, S},
};

// Serves CIMD as well, so a changed row affects both kinds. SenderAddressFirst has no key of its
// own: LoadUcpSet cuts it from SenderAddress, and both are Update fields so that list and default
// move together in a reload.
constexpr KeySpec kUcpKeys[] = {
    {"UserName", AT(UcpSet, UserName), TX, "", NO, 0, 0, REC, S},
    {"Password", AT(UcpSet, Password), KeyType::Secret, "", NO, 0, 0, REC, S},
    {"LocalPort", AT(UcpSet, LocalPort), NUM, "", NO, 0, 0, REC, S},
    {"Receive", AT(UcpSet, Receive), SW, "", NO, 0, 0, REC, S},
    {nullptr, AT(UcpSet, SenderAddressFirst), TX, nullptr, NO, 0, 0, UPD, S},
    {"SenderAddress", AT(UcpSet, SenderAddress), TX, "", NO, 0, 0, UPD, S},
    {"BindIP", AT(UcpSet, BindIP), TX, "", NO, 0, 0, REC, S},
    {"SenderAddressOverride", AT(UcpSet, SenderAddressOverride), SW, "Yes", NO, 0, 0, UPD, S},
    {"KeepAlive", AT(UcpSet, KeepAlive), NUM, "", NO, 0, 0, UPD, S},
    {"RouteName", AT(UcpSet, RouteName), TX, "", NO, 0, 0, UPD, S},
    {"DisableDeliveryReceipt", AT(UcpSet, DisableDeliveryReceipt), SW, "", NO, 0, 0, UPD, S},
    {"ReceivePort", AT(UcpSet, ReceivePort), NUM, "", NO, 0, 0, REC, S},
    {"OutRecipPrefixConvert", AT(UcpSet, OutRecipPrefixConvert), TX, "", NO, 0, 0, UPD, S},
    {"OutSenderPrefixConvert", AT(UcpSet, OutSenderPrefixConvert), TX, "", NO, 0, 0, UPD, S},
    {"ReceiveAllowedIP", AT(UcpSet, ReceiveAllowedIP), TX, "", NO, 0, 0, REC, S},
};

// What shapes the link, such as login, proxy, BindIP and UseKeepAlive, is marked for a
// reconnection; templates, sender rules and receipt switches are used per message and are taken
// while running.
constexpr KeySpec kHttpKeys[] = {
    {"UserName", AT(HttpSet, UserName), TX, "", NO, 0, 0, REC, S},
    {"Password", AT(HttpSet, Password), KeyType::Secret, "", NO, 0, 0, REC, S},
    {"HTTPProxy", AT(HttpSet, HTTPProxy), TX, "", NO, 0, 0, REC, S},
    {"HTTPUseAuth", AT(HttpSet, HTTPUseAuth), SW, "", NO, 0, 0, REC, S},
    {"RemovePlus", AT(HttpSet, RemovePlus), SW, "", NO, 0, 0, UPD, S},
    {"SendLongMessage", AT(HttpSet, SendLongMessage), SW, "", NO, 0, 0, UPD, S},
    {"TemplateText", AT(HttpSet, TemplateText), TX, "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@",
     NO, 0, 0, UPD, S},
    {"TemplateBinary", AT(HttpSet, TemplateBinary), TX,
     "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&dcs=@@dcs@@", NO, 0,
     0, UPD, S},
    {"CDMATemplateWap", AT(HttpSet, CDMATemplateWap), TX, "", NO, 0, 0, UPD, S},
    {"BindIP", AT(HttpSet, BindIP), TX, "", NO, 0, 0, REC, S},
    {nullptr, AT(HttpSet, SenderAddressFirst), TX, nullptr, NO, 0, 0, UPD, S},
    {"SenderAddress", AT(HttpSet, SenderAddress), TX, "", NO, 0, 0, UPD, S},
    {"SenderAddressOverride", AT(HttpSet, SenderAddressOverride), SW, "Yes", NO, 0, 0, UPD, S},
    // Read only while TLS is available; taken by a reload then too.
    {"UseSSL", AT(HttpSet, UseSSL), SW, "", KeyRule::Own, 0, 0, OWN, S},
    {"RouteName", AT(HttpSet, RouteName), TX, "", NO, 0, 0, UPD, S},
    {"CDMASizeLimit", AT(HttpSet, CDMASizeLimit), NUM, "", KeyRule::ZeroBecomes, 0, 112, UPD, S},
    {"MessageIDResponsePrefix", AT(HttpSet, MessageIDResponsePrefix), TX, "MessageID=", NO, 0, 0, UPD, S},
    {"DisableDeliveryReceipt", AT(HttpSet, DisableDeliveryReceipt), SW, "", NO, 0, 0, UPD, S},
    {"TrackHTTPReceipts", AT(HttpSet, TrackHTTPReceipts), SW, "", NO, 0, 0, UPD, S},
    {"UseKeepAlive", AT(HttpSet, UseKeepAlive), SW, "", NO, 0, 0, REC, S},
    {"LongTextAsText", AT(HttpSet, LongTextAsText), SW, "", NO, 0, 0, UPD, S},
    {"UnicodeAsText", AT(HttpSet, UnicodeAsText), SW, "", NO, 0, 0, UPD, S},
    {"OutRecipPrefixConvert", AT(HttpSet, OutRecipPrefixConvert), TX, "", NO, 0, 0, UPD, S},
    {"OutSenderPrefixConvert", AT(HttpSet, OutSenderPrefixConvert), TX, "", NO, 0, 0, UPD, S},
};

// The KeyRule::Own rows are worked out in LoadModemSet after the table has been read. The storage
// flags must stay Manual: as Update fields, a reload would overwrite them with those of a fresh
// record, for which LoadModemSet works out no values.
constexpr KeySpec kModemKeys[] = {
    {"PhoneNumber", AT(ModemSet, PhoneNumber), TX, "", NO, 0, 0, UPD, S},  // first item kept
    {"SMSC", AT(ModemSet, SMSC), TX, "", NO, 0, 0, REC, S},                // cleaned
    {"PIN", AT(ModemSet, PIN), KeyType::Secret, "", NO, 0, 0, UPD, S},
    // ReceiveTo and ReceiveDirect: see CheckReloadModemSet.
    {"ReceiveTo", AT(ModemSet, ReceiveTo), TX, "", NO, 0, 0, OWN, S},
    {"Validity", AT(ModemSet, Validity), TX, "", NO, 0, 0, UPD, S},
    {"DisableDeliveryReceipt", AT(ModemSet, DisableDeliveryReceipt), SW, "", NO, 0, 0, UPD, S},
    {nullptr, AT(ModemSet, ReceiveDirect), SW, nullptr, NO, 0, 0, OWN, S},
    {"ModemTextMode", AT(ModemSet, ModemTextMode), SW, "", NO, 0, 0, REC, S},
    {"AllowPhase2Plus", AT(ModemSet, AllowPhase2Plus), SW, "", NO, 0, 0, REC, S},
    {"ModemSendWorkaround", AT(ModemSet, ModemSendWorkaround), SW, "", KeyRule::Own, 0, 0, UPD, S},
    {"ModemSendResponseSimple", AT(ModemSet, ModemSendResponseSimple), SW, "Yes", NO, 0, 0, UPD, S},
    {"DelayAfterError", AT(ModemSet, DelayAfterError), NUM, "", NO, 0, 0, UPD, S},
    {"ExcludeSMSC", AT(ModemSet, ExcludeSMSC), SW, "", NO, 0, 0, UPD, S},
    {"RouteName", AT(ModemSet, RouteName), TX, "", NO, 0, 0, UPD, S},
    {"MMSModeSwitchTimeout", AT(ModemSet, MMSModeSwitchTimeout), NUM, "15", NO, 0, 0, UPD, KV},
    {"SMSAccess", AT(ModemSet, SMSAccess), TX, "", NO, 0, 0, REC, S},
    {"ReceiveSMS", AT(ModemSet, ReceiveSMS), SW, "", NO, 0, 0, REC, SK},
    {"ReceiveMMS", AT(ModemSet, ReceiveMMS), SW, "", NO, 0, 0, REC, S},
    {"ModemSendExtraCR", AT(ModemSet, ModemSendExtraCR), SW, "", NO, 0, 0, REC, S},
    {"DelayAfterSend", AT(ModemSet, DelayAfterSend), NUM, "", NO, 0, 0, REC, S},
    {"ModemHardResetAfterError", AT(ModemSet, ModemHardResetAfterError), SW, "Yes", KeyRule::Own, 0, 0, UPD, S},
    {nullptr, AT(ModemSet, ReceivePollMs), NUM, nullptr, NO, 0, 0, UPD, S},
    // The storage flags belong to the modem initialisation.
    {nullptr, AT(ModemSet, StorageSM), NUM, nullptr, NO, 0, 0, OWN, S},
    {nullptr, AT(ModemSet, StorageME), NUM, nullptr, NO, 0, 0, OWN, S},
    {nullptr, AT(ModemSet, StorageSR), NUM, nullptr, NO, 0, 0, OWN, S},
    {nullptr, AT(ModemSet, StorageMT), NUM, nullptr, NO, 0, 0, OWN, S},
    {"RebootOnModemError", AT(ModemSet, RebootOnModemError), SW, "No", NO, 0, 0, UPD, S},
    {"ResetUSBDevices", AT(ModemSet, ResetUSBDevices), SW, "", KeyRule::Own, 0, 0, UPD, S},
    {"OutRecipPrefixConvert", AT(ModemSet, OutRecipPrefixConvert), TX, "", NO, 0, 0, UPD, S},
    {"OutSenderPrefixConvert", AT(ModemSet, OutSenderPrefixConvert), TX, "", NO, 0, 0, UPD, S},
};
#undef AT

// Checked at compile time, so a row whose field does not suit its type stops the build.
static_assert(KeyTableFits(kSmppKeys, std::size(kSmppKeys)) && KeyTableFits(kUcpKeys, std::size(kUcpKeys)) &&
                  KeyTableFits(kHttpKeys, std::size(kHttpKeys)) && KeyTableFits(kModemKeys, std::size(kModemKeys)),
              "a connection field does not fit its key's type");
// A PortPair row names only the local field, and the remote one is reached as its neighbour four
// bytes on. Moving or resizing either field in SmppSet would break that.
static_assert(offsetof(SmppSet, SenderPortRemote) == offsetof(SmppSet, SenderPortLocal) + 4 &&
                  offsetof(SmppSet, ReceiverPortRemote) == offsetof(SmppSet, ReceiverPortLocal) + 4,
              "a port pair is two adjacent fields");

// One name for each Source value, in the order S, SK, KV.
constexpr const char* kConnectionSources[] = {"section", "section, else `[KORVEL]`", "`[KORVEL]`"};

// The prose states rules coded elsewhere: the version and the counts in LoadSmppSet, the window
// rule in CheckReloadSmppSet. A change there has to be made here too.
constexpr KeyTable kSmppTable = {
    "SMPP connections",
    "The connection's own section of KORVEL.INI, named as the connection (for example "
    "`[SMPP - smsc.example:2775]`). `SMPPVersion=v3.3` binds as version 3.3, anything else as 3.4 (a change "
    "reconnects). `KeepAlive` is in seconds. When both `TransmitterCount` and `ReceiverCount` are 0, one of each "
    "is used. A change of `WindowSize` reconnects only when it moves between 0 (one submit at a time) and a "
    "window; otherwise the new size is taken. `SenderAddress` may list several senders; the first is the default.",
    kSmppKeys, std::size(kSmppKeys), kConnectionSources};

// The CIMD load, key and reload functions use this table as well; there is no separate one.
constexpr KeyTable kUcpTable = {
    "UCP and CIMD connections",
    "The connection's own section of KORVEL.INI, named as the connection. UCP and CIMD connections read the same "
    "keys. `SenderAddress` may list several senders; the first is the default.",
    kUcpKeys, std::size(kUcpKeys), kConnectionSources};

// The special handling of UseSSL that the text describes lies in LoadHttpSet and
// CheckReloadHttpSet, not in the table's row.
constexpr KeyTable kHttpTable = {
    "HTTP connections",
    "The connection's own section of KORVEL.INI, named as the connection. `UseSSL` (Yes/No) is read only where "
    "TLS is available, and a change of it is taken without a reconnection. `SenderAddress` may list several "
    "senders; the first is the default.",
    kHttpKeys, std::size(kHttpKeys), kConnectionSources};

// The defaults named in this text that depend on other values are computed in LoadModemSet, since
// a fixed default in a row cannot express them.
constexpr KeyTable kModemTable = {
    "GSM modem connections",
    "The modem's section of KORVEL.INI. `PhoneNumber` keeps its first item; `SMSC` is kept as a cleaned phone "
    "number. `ReceiveTo=Direct` receives without a storage; a change of `ReceiveTo` reconnects. "
    "`ModemSendWorkaround` unset is Yes for a connection whose name holds both \"Multitech\" and \"CDMA\". "
    "`ModemHardResetAfterError` is No whenever `[KORVEL]` says No. `ResetUSBDevices` unset follows "
    "`RebootOnModemError`. `ReceivePoll` is in seconds (default 2, or 3 with `ReceiveTo=Direct`; 0 means 1).",
    kModemKeys, std::size(kModemKeys), kConnectionSources};

// SenderAddress's first item, the default sender.
void CutFirstSender(const char* whole, char* first, size_t firstWidth) {
  // Works on a copy, so the full list stays in its own field. "12345,Shop" gives "12345"; without
  // a comma the whole text is the first item. Blanks around the item are kept.
  std::string item = whole;
  size_t comma = item.find(',');
  if (comma != std::string::npos) item.resize(comma);
  CopyCut(first, firstWidth, item);
}

}  // namespace

// Tells an absent count from a written 0: null, empty text, "abc" and "-2" all give 1, while "0"
// gives 0 and " 3" gives 3. The callers rely on that 0 to see that a direction was turned off.
uint32_t ParseConnectionCount(const char* text) {
  const char* p = SkipBlanks(text ? text : "");
  if (*p < '0' || *p > '9') return 1;
  return static_cast<uint32_t>(ParseIniNumber(p));
}

// Transmitters and receivers share the slots, so the larger count decides: 4 and 2 give 4, 0 and 3
// give 3. If both are 0 the result is 1, in line with LoadSmppSet, which then uses one of each.
uint32_t GetConnectionSlotCount(const char* connectionName) {
  SectionReader in(GetSMSCSectionName(connectionName));
  uint32_t transmitters = ParseConnectionCount(in.Get("TransmitterCount", "", 100).c_str());
  uint32_t receivers = ParseConnectionCount(in.Get("ReceiverCount", "", 100).c_str());
  uint32_t slots = transmitters > receivers ? transmitters : receivers;
  return slots == 0 ? 1 : slots;
}

// The order matters: the record is cleared, then filled from the table, and only then are the
// derived fields computed from what was read. The index is not used.
void LoadSmppSet(int /*index*/, const char* connectionName, SmppSet& set) {
  memset(&set, 0, sizeof set);
  SectionReader in(connectionName ? connectionName : "");
  LoadKeys(kSmppTable, &set, ConnectionReader(in));
  // The comparison ignores case but wants the "v": "V3.3" gives 0x33, while "3.3", an empty value
  // or any other text gives 0x34.
  set.InterfaceVersion = strcasecmp(in.Get("SMPPVersion", "", 100).c_str(), "v3.3") == 0 ? 0x33 : 0x34;
  CutFirstSender(set.SenderAddress, set.SenderAddressFirst, sizeof set.SenderAddressFirst);
  // The default of 58 seconds becomes 58000.
  set.KeepAliveMs = set.KeepAlive * 1000;
  // One count of 0 is kept, as it turns that direction off; only when both are 0 would no
  // connection be left, so both become 1.
  if (set.TransmitterCount == 0 && set.ReceiverCount == 0) set.TransmitterCount = set.ReceiverCount = 1;
}

// Fills the record for CIMD too, through LoadCimdSet, so anything added here applies to both
// kinds.
void LoadUcpSet(int /*index*/, const char* connectionName, UcpSet& set) {
  memset(&set, 0, sizeof set);
  SectionReader in(connectionName ? connectionName : "");
  LoadKeys(kUcpTable, &set, ConnectionReader(in));
  CutFirstSender(set.SenderAddress, set.SenderAddressFirst, sizeof set.SenderAddressFirst);
}

void LoadCimdSet(int index, const char* connectionName, CimdSet& set) { LoadUcpSet(index, connectionName, set); }

void LoadHttpSet(int /*index*/, const char* connectionName, HttpSet& set) {
  memset(&set, 0, sizeof set);
  SectionReader in(connectionName ? connectionName : "");
  LoadKeys(kHttpTable, &set, ConnectionReader(in));
  CutFirstSender(set.SenderAddress, set.SenderAddressFirst, sizeof set.SenderAddressFirst);
  // Has to come after LoadKeys, whose row leaves this switch to the code here. Without TLS the key
  // is not read at this point.
  if (SarvekTLSReady()) set.UseSSL = in.Switch("UseSSL");
}

// Later steps build on earlier ones: the poll default needs ReceiveDirect, and the USB switch
// needs RebootOnModemError from the table. Keep them in this order.
void LoadModemSet(int /*index*/, const char* connectionName, ModemSet& set) {
  memset(&set, 0, sizeof set);
  const char* name = connectionName ? connectionName : "";
  SectionReader in(GetSMSCSectionName(name));
  LoadKeys(kModemTable, &set, ConnectionReader(in));
  // Ends the text at the first comma, so "12345,67890" becomes "12345". Without a comma, strcspn
  // gives the length and the terminator is merely written again.
  set.PhoneNumber[strcspn(set.PhoneNumber, ",")] = '\0';
  // The cleaning works on a std::string, so the field is copied out, cleaned and put back, cut to
  // its width.
  std::string smsc = set.SMSC;
  CleanPhoneNumber(smsc, nullptr, CurrentSettings()->AllowAlphaRecip != 0);
  CopyCut(set.SMSC, sizeof set.SMSC, smsc);
  // "Direct" is a mode and not a storage name, so it moves to the flag and ReceiveTo is emptied.
  // From here on ReceiveTo holds nothing but a storage name.
  if (strcasecmp(set.ReceiveTo, "Direct") == 0) {
    set.ReceiveTo[0] = '\0';
    set.ReceiveDirect = 1;
  }
  // Read as text and not through Switch, because an unset key must be told from No: only the unset
  // one falls back to the test on the connection's name.
  std::string workaround = in.Get("ModemSendWorkaround", "", 100);
  if (workaround.empty())
    set.ModemSendWorkaround = FindStringNoCase(name, "Multitech") && FindStringNoCase(name, "CDMA") ? 1 : 0;
  else
    set.ModemSendWorkaround = IsTrueValue(workaround.c_str()) ? 1 : 0;
  // [KORVEL] can only veto: a No there gives 0 whatever the section says. With Yes or nothing
  // there, the section decides, and its own default is Yes.
  bool hardResetGlobal = IsTrueValue(KorvelValue("ModemHardResetAfterError", "Yes", 100).c_str());
  set.ModemHardResetAfterError = hardResetGlobal ? in.Switch("ModemHardResetAfterError", "Yes") : 0;
  // An unset key gives 2000 ms, or 3000 ms with direct receiving; a written 5 gives 5000.
  set.ReceivePollMs = in.Number("ReceivePoll", set.ReceiveDirect ? "3" : "2") * 1000;
  // A written 0 would mean polling without a pause, so it is raised to one second.
  if (set.ReceivePollMs == 0) set.ReceivePollMs = 1000;
  std::string resetUSB = in.Get("ResetUSBDevices", "", 100);
  // An unset key takes over RebootOnModemError as already read, so switching that on also switches
  // on the USB reset unless the section says otherwise.
  set.ResetUSBDevices = resetUSB.empty() ? set.RebootOnModemError : (IsTrueValue(resetUSB.c_str()) ? 1 : 0);
}

const KeyTable& SmppSetKeys() { return kSmppTable; }
const KeyTable& UcpSetKeys() { return kUcpTable; }
// Returns the UCP table, since CIMD records are loaded and compared by it.
const KeyTable& CimdSetKeys() { return kUcpTable; }
const KeyTable& HttpSetKeys() { return kHttpTable; }
const KeyTable& ModemSetKeys() { return kModemTable; }

std::string DumpSmppSet(const SmppSet& set) { return DumpKeys(kSmppTable, &set); }
std::string DumpUcpSet(const UcpSet& set) { return DumpKeys(kUcpTable, &set); }
std::string DumpHttpSet(const HttpSet& set) { return DumpKeys(kHttpTable, &set); }
std::string DumpModemSet(const ModemSet& set) { return DumpKeys(kModemTable, &set); }

// A renamed connection returns 1 before set is touched. Otherwise set takes over what can change
// on a live link, even if the result is 1. WindowSize is settled here: 10 to 20 is taken at once,
// while 0 to 10 or 10 to 0 keeps the old value and asks for a reconnection.
int CheckReloadSmppSet(int index, const char* connectionName, SmppSet& set) {
  static const char* const kTag = "CheckReloadSmppSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  SmppSet fresh;
  LoadSmppSet(index, connectionName, fresh);
  bool changed = ApplyReload(kSmppTable, fresh, set, connectionName, kTag);
  // Only a move between synchronous and windowed submits needs a new link.
  if ((fresh.WindowSize == 0) != (set.WindowSize == 0))
    changed = true;
  else
    set.WindowSize = fresh.WindowSize;
  // The verdict comes last, so that the window's part in changed is counted and logged with the
  // rest.
  return ReloadVerdict(changed, kTag);
}

int CheckReloadUcpSet(int index, const char* connectionName, UcpSet& set) {
  static const char* const kTag = "CheckReloadUcpSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  UcpSet fresh;
  // Loads a complete second record instead of comparing key by key, so derived fields are compared
  // as they would be after a fresh start.
  LoadUcpSet(index, connectionName, fresh);
  return ReloadVerdict(ApplyReload(kUcpTable, fresh, set, connectionName, kTag), kTag);
}

// Differs from the UCP check only in its log tag and loader; the table is the same.
int CheckReloadCimdSet(int index, const char* connectionName, CimdSet& set) {
  static const char* const kTag = "CheckReloadCimdSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  CimdSet fresh;
  LoadCimdSet(index, connectionName, fresh);
  return ReloadVerdict(ApplyReload(kUcpTable, fresh, set, connectionName, kTag), kTag);
}

int CheckReloadHttpSet(int index, const char* connectionName, HttpSet& set) {
  static const char* const kTag = "CheckReloadHttpSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  HttpSet fresh;
  LoadHttpSet(index, connectionName, fresh);
  bool changed = ApplyReload(kHttpTable, fresh, set, connectionName, kTag);
  // Taken outside ApplyReload, and without setting changed, so a switch of UseSSL alone gives 0.
  // When TLS is not available the live value stays as it was.
  if (SarvekTLSReady()) set.UseSSL = fresh.UseSSL;
  return ReloadVerdict(changed, kTag);
}

// ReceiveTo and ReceiveDirect are compared by hand after the table's pass. Going from "Direct" to
// an empty ReceiveTo leaves the text equal, as LoadModemSet empties it for "Direct", and only the
// flag shows the change. Neither field is copied into set.
int CheckReloadModemSet(int index, const char* connectionName, ModemSet& set) {
  static const char* const kTag = "CheckReloadModemSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  ModemSet fresh;
  LoadModemSet(index, connectionName, fresh);
  bool changed = ApplyReload(kModemTable, fresh, set, connectionName, kTag);
  // Leaving "Direct" for a storage is a change too, even for an empty one.
  if (fresh.ReceiveDirect != set.ReceiveDirect ||
      (!fresh.ReceiveDirect && strcasecmp(fresh.ReceiveTo, set.ReceiveTo) != 0))
    changed = true;
  // The storage flags have no part in this result: their rows are Manual and no code here compares
  // them.
  return ReloadVerdict(changed, kTag);
}

// The phone number itself is the key in [SDKLink]. A null or empty number returns early, so no
// lookup is made with an empty key; the caller gets the same empty text as for a number without an
// entry.
std::string GetSDKLinkEntry(const char* phoneNumber) {
  if (!phoneNumber || !*phoneNumber) return "";
  return SectionReader("SDKLink").Get(phoneNumber, "", 500);
}

}  // namespace gw
