// connection_settings: settings records and reload checks (see
// connection_settings.h).
#include "gateway/delivery/connection_settings.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "gateway/core/address_util.h"
#include "gateway/core/connection_section.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/values.h"
#include "platform/quillet/quillet.h"

namespace gw {

namespace {

// Reads the keys of one section of KORVEL.INI.
class SectionReader {
 public:
  explicit SectionReader(std::string section) : section_(std::move(section)) {}

  std::string Get(const char* key, const char* def, size_t size = 1000) const {
    return ReadSMSIniText(section_.c_str(), key, def, size);
  }
  void Text(char* field, size_t width, const char* key, const char* def = "") const {
    SMSIniGetProfileString(section_.c_str(), key, def, field, static_cast<int>(width));
  }
  uint32_t Number(const char* key, const char* def = "") const {
    return static_cast<uint32_t>(ParseIniNumber(Get(key, def, 100).c_str()));
  }
  uint32_t Switch(const char* key, const char* def = "") const {
    return IsTrueValue(Get(key, def, 100).c_str()) ? 1u : 0u;
  }

 private:
  std::string section_;
};

std::string KorvelValue(const char* key, const char* def, size_t size = 1000) {
  return SectionReader("KORVEL").Get(key, def, size);
}

void CopyCut(char* field, size_t width, const std::string& text) {
  snprintf(field, width, "%s", text.c_str());
}

// SenderAddress whole, and its first item as the default sender.
void ReadSenderAddress(const SectionReader& in, char* first, size_t firstWidth, char* whole, size_t wholeWidth) {
  in.Text(whole, wholeWidth, "SenderAddress");
  std::string item = whole;
  size_t comma = item.find(',');
  if (comma != std::string::npos) item.resize(comma);
  CopyCut(first, firstWidth, item);
}

// "<local>[:<remote>]" port pairs: the remote part is 0 without a colon.
void ReadPortPair(const SectionReader& in, const char* key, uint32_t& local, uint32_t& remote) {
  std::string text = in.Get(key, "", 100);
  local = static_cast<uint32_t>(ParseIniNumber(text.c_str()));
  size_t colon = text.find(':');
  remote = colon == std::string::npos ? 0 : static_cast<uint32_t>(ParseIniNumber(text.c_str() + colon + 1));
}

// How a re-read field is treated by a reload check.
enum class FieldType { Text, Secret, Word };
enum class OnChange { Reconnect, Update };

struct FieldSpec {
  size_t offset;
  size_t size;
  FieldType type;
  OnChange change;
};

#define RECONNECT_TEXT(T, f) {offsetof(T, f), sizeof(T::f), FieldType::Text, OnChange::Reconnect}
#define RECONNECT_SECRET(T, f) {offsetof(T, f), sizeof(T::f), FieldType::Secret, OnChange::Reconnect}
#define RECONNECT_WORD(T, f) {offsetof(T, f), sizeof(T::f), FieldType::Word, OnChange::Reconnect}
#define UPDATE(T, f) {offsetof(T, f), sizeof(T::f), FieldType::Word, OnChange::Update}

bool FieldDiffers(const FieldSpec& f, const char* a, const char* b) {
  switch (f.type) {
    case FieldType::Text:
      return strcasecmp(a, b) != 0;
    case FieldType::Secret:  // a password differing only in case is another password
      return strcmp(a, b) != 0;
    case FieldType::Word:
      return memcmp(a, b, f.size) != 0;
  }
  return false;
}

// Stores the updated fields of fresh into set; true when a field that needs
// a new connection differs.
template <class T, size_t N>
bool ApplyReload(const FieldSpec (&table)[N], const T& fresh, T& set) {
  bool changed = false;
  for (const FieldSpec& f : table) {
    char* current = reinterpret_cast<char*>(&set) + f.offset;
    const char* next = reinterpret_cast<const char*>(&fresh) + f.offset;
    if (f.change == OnChange::Update) {
      memcpy(current, next, f.size);
    } else if (FieldDiffers(f, current, next)) {
      changed = true;
    }
  }
  return changed;
}

// Step shared by every check: the Modem<index> key must still name this
// connection.
bool ConnectionRenamed(int index, const char* connectionName, const char* tag) {
  if (index <= 0) return false;
  std::string now = GetConfiguredConnection(static_cast<unsigned>(index));
  if (strcasecmp(now.c_str(), connectionName ? connectionName : "") == 0) return false;
  WriteDebugLogF(tag, "Connection settings have changed for %s, init required for %s.", connectionName, now.c_str());
  RoutingDbResetFlag = 1;
  return true;
}

int ReloadVerdict(bool changed, const char* tag) {
  if (!changed) return 0;
  WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
  return 1;
}

const FieldSpec kSmppFields[] = {
    RECONNECT_WORD(SmppSet, InterfaceVersion),
    RECONNECT_TEXT(SmppSet, UserName),
    RECONNECT_SECRET(SmppSet, Password),
    RECONNECT_TEXT(SmppSet, AddressRange),
    RECONNECT_TEXT(SmppSet, SystemType),
    UPDATE(SmppSet, SenderAddressFirst),
    UPDATE(SmppSet, SenderAddress),
    RECONNECT_TEXT(SmppSet, BindIP),
    UPDATE(SmppSet, RouteName),
    UPDATE(SmppSet, Validity),
    UPDATE(SmppSet, DisableDeliveryReceipt),
    RECONNECT_WORD(SmppSet, SenderPortLocal),
    RECONNECT_WORD(SmppSet, SenderPortRemote),
    RECONNECT_WORD(SmppSet, ReceiverPortLocal),
    RECONNECT_WORD(SmppSet, ReceiverPortRemote),
    RECONNECT_WORD(SmppSet, Receive),
    UPDATE(SmppSet, SenderAddressOverride),
    RECONNECT_WORD(SmppSet, ReceiveSingleConnection),
    RECONNECT_WORD(SmppSet, WDPAdaptation),
    UPDATE(SmppSet, UseTLV),
    UPDATE(SmppSet, KeepAlive),
    UPDATE(SmppSet, KeepAliveMs),
    RECONNECT_WORD(SmppSet, UseSSL),
    // WindowSize: see CheckReloadSmppSet.
    UPDATE(SmppSet, CommandTimeout),
    UPDATE(SmppSet, SMPPThrottleErrorDelay),
    UPDATE(SmppSet, ThrottleForQFull),
    UPDATE(SmppSet, RestartQAfterThrottleError),
    RECONNECT_WORD(SmppSet, TransmitterCount),
    RECONNECT_WORD(SmppSet, ReceiverCount),
    UPDATE(SmppSet, OutRecipPrefixConvert),
    UPDATE(SmppSet, OutSenderPrefixConvert),
};

const FieldSpec kUcpFields[] = {
    RECONNECT_TEXT(UcpSet, UserName),
    RECONNECT_SECRET(UcpSet, Password),
    RECONNECT_WORD(UcpSet, LocalPort),
    RECONNECT_WORD(UcpSet, Receive),
    UPDATE(UcpSet, SenderAddressFirst),
    UPDATE(UcpSet, SenderAddress),
    RECONNECT_TEXT(UcpSet, BindIP),
    UPDATE(UcpSet, SenderAddressOverride),
    UPDATE(UcpSet, KeepAlive),
    UPDATE(UcpSet, RouteName),
    UPDATE(UcpSet, DisableDeliveryReceipt),
    RECONNECT_WORD(UcpSet, ReceivePort),
    UPDATE(UcpSet, OutRecipPrefixConvert),
    UPDATE(UcpSet, OutSenderPrefixConvert),
};

const FieldSpec kHttpFields[] = {
    RECONNECT_TEXT(HttpSet, UserName),
    RECONNECT_SECRET(HttpSet, Password),
    RECONNECT_TEXT(HttpSet, HTTPProxy),
    RECONNECT_WORD(HttpSet, HTTPUseAuth),
    UPDATE(HttpSet, RemovePlus),
    UPDATE(HttpSet, SendLongMessage),
    UPDATE(HttpSet, TemplateText),
    UPDATE(HttpSet, TemplateBinary),
    UPDATE(HttpSet, CDMATemplateWap),
    RECONNECT_TEXT(HttpSet, BindIP),
    UPDATE(HttpSet, SenderAddressFirst),
    UPDATE(HttpSet, SenderAddress),
    UPDATE(HttpSet, SenderAddressOverride),
    // UseSSL: see CheckReloadHttpSet.
    UPDATE(HttpSet, RouteName),
    UPDATE(HttpSet, CDMASizeLimit),
    UPDATE(HttpSet, MessageIDResponsePrefix),
    UPDATE(HttpSet, DisableDeliveryReceipt),
    UPDATE(HttpSet, TrackHTTPReceipts),
    RECONNECT_WORD(HttpSet, UseKeepAlive),
    UPDATE(HttpSet, LongTextAsText),
    UPDATE(HttpSet, UnicodeAsText),
    UPDATE(HttpSet, OutRecipPrefixConvert),
    UPDATE(HttpSet, OutSenderPrefixConvert),
};

const FieldSpec kModemFields[] = {
    UPDATE(ModemSet, PhoneNumber),
    RECONNECT_TEXT(ModemSet, SMSC),
    UPDATE(ModemSet, PIN),
    // ReceiveTo and ReceiveDirect: see CheckReloadModemSet.
    UPDATE(ModemSet, Validity),
    UPDATE(ModemSet, DisableDeliveryReceipt),
    RECONNECT_WORD(ModemSet, ModemTextMode),
    RECONNECT_WORD(ModemSet, AllowPhase2Plus),
    UPDATE(ModemSet, ModemSendWorkaround),
    UPDATE(ModemSet, ModemSendResponseSimple),
    UPDATE(ModemSet, DelayAfterError),
    UPDATE(ModemSet, ExcludeSMSC),
    UPDATE(ModemSet, RouteName),
    UPDATE(ModemSet, MMSModeSwitchTimeout),
    RECONNECT_TEXT(ModemSet, SMSAccess),
    RECONNECT_WORD(ModemSet, ReceiveSMS),
    RECONNECT_WORD(ModemSet, ReceiveMMS),
    RECONNECT_WORD(ModemSet, ModemSendExtraCR),
    RECONNECT_WORD(ModemSet, DelayAfterSend),
    UPDATE(ModemSet, ModemHardResetAfterError),
    UPDATE(ModemSet, ReceivePollMs),
    // The storage flags belong to the modem initialisation.
    UPDATE(ModemSet, RebootOnModemError),
    UPDATE(ModemSet, ResetUSBDevices),
    UPDATE(ModemSet, OutRecipPrefixConvert),
    UPDATE(ModemSet, OutSenderPrefixConvert),
};

#undef RECONNECT_TEXT
#undef RECONNECT_SECRET
#undef RECONNECT_WORD
#undef UPDATE

}  // namespace

uint32_t ParseConnectionCount(const char* text) {
  const char* p = SkipBlanks(text ? text : "");
  if (*p < '0' || *p > '9') return 1;
  return static_cast<uint32_t>(ParseIniNumber(p));
}

uint32_t GetConnectionSlotCount(const char* connectionName) {
  SectionReader in(GetSMSCSectionName(connectionName));
  uint32_t transmitters = ParseConnectionCount(in.Get("TransmitterCount", "", 100).c_str());
  uint32_t receivers = ParseConnectionCount(in.Get("ReceiverCount", "", 100).c_str());
  uint32_t slots = transmitters > receivers ? transmitters : receivers;
  return slots == 0 ? 1 : slots;
}

void LoadSmppSet(int /*index*/, const char* connectionName, SmppSet& set) {
  memset(&set, 0, sizeof set);
  SectionReader in(connectionName ? connectionName : "");
  set.InterfaceVersion = strcasecmp(in.Get("SMPPVersion", "", 100).c_str(), "v3.3") == 0 ? 0x33 : 0x34;
  in.Text(set.UserName, sizeof set.UserName, "UserName");
  in.Text(set.Password, sizeof set.Password, "Password");
  in.Text(set.AddressRange, sizeof set.AddressRange, "AddressRange");
  in.Text(set.SystemType, sizeof set.SystemType, "SystemType");
  ReadSenderAddress(in, set.SenderAddressFirst, sizeof set.SenderAddressFirst, set.SenderAddress,
                    sizeof set.SenderAddress);
  in.Text(set.BindIP, sizeof set.BindIP, "BindIP");
  in.Text(set.RouteName, sizeof set.RouteName, "RouteName");
  in.Text(set.Validity, sizeof set.Validity, "Validity");
  set.DisableDeliveryReceipt = in.Switch("DisableDeliveryReceipt");
  ReadPortPair(in, "SenderPort", set.SenderPortLocal, set.SenderPortRemote);
  ReadPortPair(in, "ReceiverPort", set.ReceiverPortLocal, set.ReceiverPortRemote);
  set.Receive = in.Switch("Receive");
  set.SenderAddressOverride = in.Switch("SenderAddressOverride", "Yes");
  set.ReceiveSingleConnection = in.Switch("ReceiveSingleConnection");
  set.WDPAdaptation = in.Switch("WDPAdaptation", "No");
  set.UseTLV = in.Switch("UseTLV", "No");
  std::string keepAlive = in.Get("KeepAlive", "", 100);
  set.KeepAlive = keepAlive.empty() ? 58 : static_cast<uint32_t>(ParseIniNumber(keepAlive.c_str()));
  set.KeepAliveMs = set.KeepAlive * 1000;
  set.UseSSL = in.Switch("UseSSL", "No");
  set.WindowSize = in.Number("WindowSize");
  set.CommandTimeout = in.Number("CommandTimeout");
  if (set.CommandTimeout == 0) set.CommandTimeout = 120;
  std::string delay = in.Get("SMPPThrottleErrorDelay", "", 100);
  if (delay.empty()) delay = KorvelValue("SMPPThrottleErrorDelay", "5", 100);
  set.SMPPThrottleErrorDelay = static_cast<uint32_t>(ParseIniNumber(delay.c_str()));
  set.ThrottleForQFull = in.Switch("ThrottleForQFull", "No");
  set.RestartQAfterThrottleError = in.Switch("RestartQAfterThrottleError", "No");
  set.TransmitterCount = ParseConnectionCount(in.Get("TransmitterCount", "", 100).c_str());
  set.ReceiverCount = ParseConnectionCount(in.Get("ReceiverCount", "", 100).c_str());
  if (set.TransmitterCount == 0 && set.ReceiverCount == 0) set.TransmitterCount = set.ReceiverCount = 1;
  in.Text(set.OutRecipPrefixConvert, sizeof set.OutRecipPrefixConvert, "OutRecipPrefixConvert");
  in.Text(set.OutSenderPrefixConvert, sizeof set.OutSenderPrefixConvert, "OutSenderPrefixConvert");
}

void LoadUcpSet(int /*index*/, const char* connectionName, UcpSet& set) {
  memset(&set, 0, sizeof set);
  SectionReader in(connectionName ? connectionName : "");
  in.Text(set.UserName, sizeof set.UserName, "UserName");
  in.Text(set.Password, sizeof set.Password, "Password");
  set.LocalPort = in.Number("LocalPort");
  set.Receive = in.Switch("Receive");
  ReadSenderAddress(in, set.SenderAddressFirst, sizeof set.SenderAddressFirst, set.SenderAddress,
                    sizeof set.SenderAddress);
  in.Text(set.BindIP, sizeof set.BindIP, "BindIP");
  set.SenderAddressOverride = in.Switch("SenderAddressOverride", "Yes");
  set.KeepAlive = in.Number("KeepAlive");
  in.Text(set.RouteName, sizeof set.RouteName, "RouteName");
  set.DisableDeliveryReceipt = in.Switch("DisableDeliveryReceipt");
  set.ReceivePort = in.Number("ReceivePort");
  in.Text(set.OutRecipPrefixConvert, sizeof set.OutRecipPrefixConvert, "OutRecipPrefixConvert");
  in.Text(set.OutSenderPrefixConvert, sizeof set.OutSenderPrefixConvert, "OutSenderPrefixConvert");
}

void LoadCimdSet(int index, const char* connectionName, CimdSet& set) { LoadUcpSet(index, connectionName, set); }

void LoadHttpSet(int /*index*/, const char* connectionName, HttpSet& set) {
  memset(&set, 0, sizeof set);
  SectionReader in(connectionName ? connectionName : "");
  in.Text(set.UserName, sizeof set.UserName, "UserName");
  in.Text(set.Password, sizeof set.Password, "Password");
  in.Text(set.HTTPProxy, sizeof set.HTTPProxy, "HTTPProxy");
  set.HTTPUseAuth = in.Switch("HTTPUseAuth");
  set.RemovePlus = in.Switch("RemovePlus");
  set.SendLongMessage = in.Switch("SendLongMessage");
  in.Text(set.TemplateText, sizeof set.TemplateText, "TemplateText",
          "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@");
  in.Text(set.TemplateBinary, sizeof set.TemplateBinary, "TemplateBinary",
          "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&dcs=@@dcs@@");
  in.Text(set.CDMATemplateWap, sizeof set.CDMATemplateWap, "CDMATemplateWap");
  in.Text(set.BindIP, sizeof set.BindIP, "BindIP");
  ReadSenderAddress(in, set.SenderAddressFirst, sizeof set.SenderAddressFirst, set.SenderAddress,
                    sizeof set.SenderAddress);
  set.SenderAddressOverride = in.Switch("SenderAddressOverride", "Yes");
  if (RunState.SSLAvailable) set.UseSSL = in.Switch("UseSSL");
  in.Text(set.RouteName, sizeof set.RouteName, "RouteName");
  set.CDMASizeLimit = in.Number("CDMASizeLimit");
  if (set.CDMASizeLimit == 0) set.CDMASizeLimit = 112;
  in.Text(set.MessageIDResponsePrefix, sizeof set.MessageIDResponsePrefix, "MessageIDResponsePrefix", "MessageID=");
  set.DisableDeliveryReceipt = in.Switch("DisableDeliveryReceipt");
  set.TrackHTTPReceipts = in.Switch("TrackHTTPReceipts");
  set.UseKeepAlive = in.Switch("UseKeepAlive");
  set.LongTextAsText = in.Switch("LongTextAsText");
  set.UnicodeAsText = in.Switch("UnicodeAsText");
  in.Text(set.OutRecipPrefixConvert, sizeof set.OutRecipPrefixConvert, "OutRecipPrefixConvert");
  in.Text(set.OutSenderPrefixConvert, sizeof set.OutSenderPrefixConvert, "OutSenderPrefixConvert");
}

void LoadModemSet(int /*index*/, const char* connectionName, ModemSet& set) {
  memset(&set, 0, sizeof set);
  const char* name = connectionName ? connectionName : "";
  SectionReader in(GetSMSCSectionName(name));
  std::string phone = in.Get("PhoneNumber", "", sizeof set.PhoneNumber - 1);
  size_t comma = phone.find(',');
  if (comma != std::string::npos) phone.resize(comma);
  CopyCut(set.PhoneNumber, sizeof set.PhoneNumber, phone);
  std::string smsc = in.Get("SMSC", "", sizeof set.SMSC - 1);
  CleanPhoneNumber(smsc, nullptr);
  CopyCut(set.SMSC, sizeof set.SMSC, smsc);
  in.Text(set.PIN, sizeof set.PIN, "PIN");
  in.Text(set.ReceiveTo, sizeof set.ReceiveTo, "ReceiveTo");
  if (strcasecmp(set.ReceiveTo, "Direct") == 0) {
    set.ReceiveTo[0] = '\0';
    set.ReceiveDirect = 1;
  }
  in.Text(set.Validity, sizeof set.Validity, "Validity");
  set.DisableDeliveryReceipt = in.Switch("DisableDeliveryReceipt");
  set.ModemTextMode = in.Switch("ModemTextMode");
  set.AllowPhase2Plus = in.Switch("AllowPhase2Plus");
  std::string workaround = in.Get("ModemSendWorkaround", "", 100);
  if (workaround.empty())
    set.ModemSendWorkaround = FindStringNoCase(name, "Multitech") && FindStringNoCase(name, "CDMA") ? 1 : 0;
  else
    set.ModemSendWorkaround = IsTrueValue(workaround.c_str()) ? 1 : 0;
  set.ModemSendResponseSimple = in.Switch("ModemSendResponseSimple", "Yes");
  set.DelayAfterError = in.Number("DelayAfterError");
  set.ExcludeSMSC = in.Switch("ExcludeSMSC");
  in.Text(set.RouteName, sizeof set.RouteName, "RouteName");
  set.MMSModeSwitchTimeout = static_cast<uint32_t>(ParseIniNumber(KorvelValue("MMSModeSwitchTimeout", "15", 100).c_str()));
  in.Text(set.SMSAccess, sizeof set.SMSAccess, "SMSAccess");
  std::string receiveSMS = in.Get("ReceiveSMS", "", 100);
  if (receiveSMS.empty()) receiveSMS = KorvelValue("ReceiveSMS", "", 100);
  set.ReceiveSMS = IsTrueValue(receiveSMS.c_str()) ? 1 : 0;
  set.ReceiveMMS = in.Switch("ReceiveMMS");
  set.ModemSendExtraCR = in.Switch("ModemSendExtraCR");
  set.DelayAfterSend = in.Number("DelayAfterSend");
  bool hardResetGlobal = IsTrueValue(KorvelValue("ModemHardResetAfterError", "Yes", 100).c_str());
  set.ModemHardResetAfterError = hardResetGlobal ? in.Switch("ModemHardResetAfterError", "Yes") : 0;
  set.ReceivePollMs = in.Number("ReceivePoll", set.ReceiveDirect ? "3" : "2") * 1000;
  if (set.ReceivePollMs == 0) set.ReceivePollMs = 1000;
  set.RebootOnModemError = in.Switch("RebootOnModemError", "No");
  std::string resetUSB = in.Get("ResetUSBDevices", "", 100);
  set.ResetUSBDevices = resetUSB.empty() ? set.RebootOnModemError : (IsTrueValue(resetUSB.c_str()) ? 1 : 0);
  in.Text(set.OutRecipPrefixConvert, sizeof set.OutRecipPrefixConvert, "OutRecipPrefixConvert");
  in.Text(set.OutSenderPrefixConvert, sizeof set.OutSenderPrefixConvert, "OutSenderPrefixConvert");
}

int CheckReloadSmppSet(int index, const char* connectionName, SmppSet& set) {
  static const char* const kTag = "CheckReloadSmppSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  SmppSet fresh;
  LoadSmppSet(index, connectionName, fresh);
  bool changed = ApplyReload(kSmppFields, fresh, set);
  // Only a move between synchronous and windowed submits needs a new link.
  if ((fresh.WindowSize == 0) != (set.WindowSize == 0))
    changed = true;
  else
    set.WindowSize = fresh.WindowSize;
  return ReloadVerdict(changed, kTag);
}

int CheckReloadUcpSet(int index, const char* connectionName, UcpSet& set) {
  static const char* const kTag = "CheckReloadUcpSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  UcpSet fresh;
  LoadUcpSet(index, connectionName, fresh);
  return ReloadVerdict(ApplyReload(kUcpFields, fresh, set), kTag);
}

int CheckReloadCimdSet(int index, const char* connectionName, CimdSet& set) {
  static const char* const kTag = "CheckReloadCimdSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  CimdSet fresh;
  LoadCimdSet(index, connectionName, fresh);
  return ReloadVerdict(ApplyReload(kUcpFields, fresh, set), kTag);
}

int CheckReloadHttpSet(int index, const char* connectionName, HttpSet& set) {
  static const char* const kTag = "CheckReloadHttpSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  HttpSet fresh;
  LoadHttpSet(index, connectionName, fresh);
  bool changed = ApplyReload(kHttpFields, fresh, set);
  if (RunState.SSLAvailable) set.UseSSL = fresh.UseSSL;
  return ReloadVerdict(changed, kTag);
}

int CheckReloadModemSet(int index, const char* connectionName, ModemSet& set) {
  static const char* const kTag = "CheckReloadModemSet";
  if (ConnectionRenamed(index, connectionName, kTag)) return 1;
  ModemSet fresh;
  LoadModemSet(index, connectionName, fresh);
  bool changed = ApplyReload(kModemFields, fresh, set);
  // Leaving "Direct" for a storage is a change too, even for an empty one.
  if (fresh.ReceiveDirect != set.ReceiveDirect ||
      (!fresh.ReceiveDirect && strcasecmp(fresh.ReceiveTo, set.ReceiveTo) != 0))
    changed = true;
  return ReloadVerdict(changed, kTag);
}

std::string GetSDKLinkEntry(const char* phoneNumber) {
  if (!phoneNumber || !*phoneNumber) return "";
  return SectionReader("SDKLink").Get(phoneNumber, "", 500);
}

}  // namespace gw
