// connection_settings: the settings record of each connection kind, read
// from the connection's section of KORVEL.INI, and the reload checks that
// tell a running connection whether it must be opened again.
//
// Contract:
//  - Load*Set zeroes the record and reads every field with its default and
//    rule. Texts are cut to their width - 1; numbers are the decimal value
//    (0 when not numeric); switches are IsTrueValue of the text.
//  - The section is the connection name itself for SMPP, UCP, CIMD and the
//    HttpSet kinds, GetSMSCSectionName of the name for GSM modems.
//  - CheckReload*Set(index, name, record): when index > 0 and [KORVEL]
//    Modem<index> no longer names this connection, sets RoutingDbResetFlag
//    and returns 1 at once. Otherwise re-reads the section with the same
//    rules: fields that only a new connection can apply are compared (texts
//    ignoring case, the password exactly) and left as they are; all other
//    fields are stored. Returns 1 when a compared field changed, else 0.
//    The keys that changed are named in one debug line.
//  - Each kind's fields are one key table (key_table.h): key, field, type,
//    default, rule and whether a change needs a new connection; the reload
//    check is that table's diff.
//  - UcpSet and CimdSet share one layout and one reader.
//  - Records belong to one thread; nothing here takes a lock.
#pragma once
#include <cstdint>
#include <string>

namespace core {
struct KeyTable;
}  // namespace core

namespace gw {

using namespace core;

struct SmppSet {
  uint32_t InterfaceVersion;  // 0x33 or 0x34
  char UserName[150];
  char Password[150];
  char AddressRange[150];
  char SystemType[150];
  char SenderAddressFirst[150];
  char SenderAddress[500];
  char BindIP[50];
  char RouteName[100];
  char Validity[50];
  uint32_t DisableDeliveryReceipt;
  uint32_t SenderPortLocal;
  uint32_t SenderPortRemote;
  uint32_t ReceiverPortLocal;
  uint32_t ReceiverPortRemote;
  uint32_t Receive;
  uint32_t SenderAddressOverride;
  uint32_t ReceiveSingleConnection;
  uint32_t WDPAdaptation;
  uint32_t UseTLV;
  uint32_t KeepAlive;    // seconds; 0 = no enquire-link
  uint32_t KeepAliveMs;
  uint32_t UseSSL;
  uint32_t WindowSize;   // 0 = synchronous submits
  uint32_t CommandTimeout;
  uint32_t SMPPThrottleErrorDelay;
  uint32_t ThrottleForQFull;
  uint32_t RestartQAfterThrottleError;
  uint32_t TransmitterCount;
  uint32_t ReceiverCount;
  char OutRecipPrefixConvert[500];
  char OutSenderPrefixConvert[500];
};

struct UcpSet {
  char UserName[150];
  char Password[150];
  uint32_t LocalPort;
  uint32_t Receive;
  char SenderAddressFirst[150];
  char SenderAddress[500];
  char BindIP[50];
  uint32_t SenderAddressOverride;
  uint32_t KeepAlive;
  char RouteName[100];
  uint32_t DisableDeliveryReceipt;
  uint32_t ReceivePort;
  char OutRecipPrefixConvert[500];
  char OutSenderPrefixConvert[500];
  // Addresses or patterns (10.1.*.*) besides the SMSC host's own that may
  // open connections to ReceivePort, separated by commas.
  char ReceiveAllowedIP[500];
};
using CimdSet = UcpSet;

struct HttpSet {
  char UserName[150];
  char Password[150];
  char HTTPProxy[500];
  uint32_t HTTPUseAuth;
  uint32_t RemovePlus;
  uint32_t SendLongMessage;
  char TemplateText[500];
  char TemplateBinary[500];
  char CDMATemplateWap[500];
  char BindIP[50];
  char SenderAddressFirst[150];
  char SenderAddress[500];
  uint32_t SenderAddressOverride;
  uint32_t UseSSL;
  char RouteName[100];
  uint32_t CDMASizeLimit;
  char MessageIDResponsePrefix[100];
  uint32_t DisableDeliveryReceipt;
  uint32_t TrackHTTPReceipts;
  uint32_t UseKeepAlive;
  uint32_t LongTextAsText;
  uint32_t UnicodeAsText;
  char OutRecipPrefixConvert[500];
  char OutSenderPrefixConvert[500];
};

struct ModemSet {
  char PhoneNumber[250];
  char SMSC[50];
  char PIN[20];
  char ReceiveTo[20];
  char Validity[50];
  uint32_t DisableDeliveryReceipt;
  uint32_t ReceiveDirect;
  uint32_t ModemTextMode;
  uint32_t AllowPhase2Plus;
  uint32_t ModemSendWorkaround;
  uint32_t ModemSendResponseSimple;
  uint32_t DelayAfterError;
  uint32_t ExcludeSMSC;
  char RouteName[100];
  uint32_t MMSModeSwitchTimeout;
  char SMSAccess[20];
  uint32_t ReceiveSMS;
  uint32_t ReceiveMMS;
  uint32_t ModemSendExtraCR;
  uint32_t DelayAfterSend;
  uint32_t ModemHardResetAfterError;
  uint32_t ReceivePollMs;
  // Set by the modem initialisation: the message storages the modem offers.
  uint32_t StorageSM, StorageME, StorageSR, StorageMT;
  uint32_t RebootOnModemError;
  uint32_t ResetUSBDevices;
  char OutRecipPrefixConvert[500];
  char OutSenderPrefixConvert[500];
};

void LoadSmppSet(int index, const char* connectionName, SmppSet& set);
void LoadUcpSet(int index, const char* connectionName, UcpSet& set);
void LoadCimdSet(int index, const char* connectionName, CimdSet& set);
void LoadHttpSet(int index, const char* connectionName, HttpSet& set);
void LoadModemSet(int index, const char* connectionName, ModemSet& set);

// Each kind's key table (key_table.h): for the settings reference, and for
// naming the keys that differ between two records (ChangedKeyNames).
const KeyTable& SmppSetKeys();
const KeyTable& UcpSetKeys();
const KeyTable& CimdSetKeys();
const KeyTable& HttpSetKeys();
const KeyTable& ModemSetKeys();

// The record as "Key=Value" lines in table order, secrets masked (DumpKeys).
std::string DumpSmppSet(const SmppSet& set);
std::string DumpUcpSet(const UcpSet& set);
std::string DumpHttpSet(const HttpSet& set);
std::string DumpModemSet(const ModemSet& set);

int CheckReloadSmppSet(int index, const char* connectionName, SmppSet& set);
int CheckReloadUcpSet(int index, const char* connectionName, UcpSet& set);
int CheckReloadCimdSet(int index, const char* connectionName, CimdSet& set);
int CheckReloadHttpSet(int index, const char* connectionName, HttpSet& set);
int CheckReloadModemSet(int index, const char* connectionName, ModemSet& set);

// A TransmitterCount or ReceiverCount text: empty, or not beginning (after
// blanks and tabs) with a digit, counts as "1".
uint32_t ParseConnectionCount(const char* text);
// Number of sender slots of a connection: the greater of its two counts,
// at least 1.
uint32_t GetConnectionSlotCount(const char* connectionName);

// The [SDKLink] entry of a recipient number (host:port of the client SDK's
// endpoint), empty when there is none.
std::string GetSDKLinkEntry(const char* phoneNumber);

}  // namespace gw
