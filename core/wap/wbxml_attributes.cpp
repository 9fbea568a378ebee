/*
 * Holds the token tables that turn attribute names and values of push, settings, rights and
 * provisioning documents into WBXML octets. Except for provisioning, each document type has a
 * table of attributes, whose rows refer to value tables where values have tokens, and is reached
 * through a span in wbxml_attrs. Provisioning has one flat table behind two lookup functions,
 * because there the octets depend on attribute, value, code page and the options in ProvContext.
 * Token numbers belong to one document type: the same octet means different things in different
 * tables. All tables are constant, so lookups need no lock.
 */
#include "core/wap/wbxml_attributes.h"

#include "core/util/strutil.h"

namespace core {
namespace {

using K = WBXMLAttrKind;

// ---- WAP push: SI, SL and CO

constexpr WBXMLValueToken kSIActions[] = {
    {"signal-none", 0x05}, {"signal-low", 0x06}, {"signal-medium", 0x07}, {"signal-high", 0x08}, {"delete", 0x09}};
constexpr WBXMLValueToken kSIHrefPrefixes[] = {
    {"http://www.", 0x0D}, {"http://", 0x0C}, {"https://www.", 0x0F}, {"https://", 0x0E}};
// The third column is the octet of the attribute itself; for href, 0x0B is the name with no prefix
// taken. For action, 0x07 is also the octet of signal-medium in kSIActions, so look at both places
// when changing a number.
constexpr WBXMLAttribute kSIAttributes[] = {
    {"action", K::Choice, 0x07, kSIActions}, {"created", K::Date, 0x0A, {}}, {"si-expires", K::Date, 0x10, {}},
    {"si-id", K::Text, 0x11, {}},           {"class", K::Text, 0x12, {}},   {"href", K::Url, 0x0B, kSIHrefPrefixes},
};

// The numbers start again for each document type: 0x05 is execute-low here and signal-none in
// kSIActions, so the tables cannot be merged.
constexpr WBXMLValueToken kSLActions[] = {{"execute-low", 0x05}, {"execute-high", 0x06}, {"cache", 0x07}};
constexpr WBXMLValueToken kSLHrefPrefixes[] = {
    {"http://www.", 0x0A}, {"http://", 0x09}, {"https://www.", 0x0C}, {"https://", 0x0B}};
constexpr WBXMLAttribute kSLAttributes[] = {
    {"action", K::Choice, 0x06, kSLActions},
    {"href", K::Url, 0x08, kSLHrefPrefixes},
};

constexpr WBXMLValueToken kCOUriPrefixes[] = {
    {"http://www.", 0x07}, {"http://", 0x06}, {"https://www.", 0x09}, {"https://", 0x08}};
constexpr WBXMLAttribute kCOAttributes[] = {{"uri", K::Url, 0x05, kCOUriPrefixes}};

// ---- OTA browser settings

constexpr WBXMLValueToken kOTATypes[] = {{"ADDRESS", 0x06}, {"URL", 0x07}, {"NAME", 0x08},
                                         {"MMSURL", 0x7C},  {"ID", 0x7D},  {"BOOKMARK", 0x7F}};
// Names and octets are not one to one. PPP_AUTHTYPE and CSD_AUTHTYPE share 0x22, the two AUTHNAME
// entries share 0x23 and the two AUTHSECRET entries 0x24. A name can therefore not be told from
// its octet, and a rule keyed on the octet, as kOTAValueAfter is, applies to both names.
constexpr WBXMLValueToken kOTANames[] = {
    {"BEARER", 0x12},         {"PROXY", 0x13},           {"PORT", 0x14},
    {"NAME", 0x15},           {"PROXY_TYPE", 0x16},      {"URL", 0x17},
    {"PROXY_AUTHNAME", 0x18}, {"PROXY_AUTHSECRET", 0x19}, {"SMS_SMSC_ADDRESS", 0x1A},
    {"USSD_SERVICE_CODE", 0x1B}, {"GPRS_ACCESSPOINTNAME", 0x1C}, {"PPP_LOGINTYPE", 0x1D},
    {"PROXY_LOGINTYPE", 0x1E}, {"CSD_DIALSTRING", 0x21},  {"PPP_AUTHTYPE", 0x22},
    {"PPP_AUTHNAME", 0x23},   {"PPP_AUTHSECRET", 0x24},  {"CSD_CALLTYPE", 0x28},
    {"CSD_CALLSPEED", 0x29},  {"ISP_NAME", 0x7E},        {"CSD_AUTHTYPE", 0x22},
    {"CSD_AUTHNAME", 0x23},   {"CSD_AUTHSECRET", 0x24},
};
// Ports and speeds are listed as text, not as numbers: "9201" is 0x61 and "9600" is 0x6B. A
// matching text alone does not allow the token; the NAME it belongs to must allow it too.
constexpr WBXMLValueToken kOTAValues[] = {
    {"GSM/CSD", 0x45},   {"GSM/SMS", 0x46},  {"GSM/USSD", 0x47},  {"IS-136/CSD", 0x48}, {"GPRS", 0x49},
    {"9200", 0x60},      {"9201", 0x61},     {"9202", 0x62},      {"9203", 0x63},       {"AUTOMATIC", 0x64},
    {"MANUAL", 0x65},    {"AUTO", 0x6A},     {"9600", 0x6B},      {"14400", 0x6C},      {"19200", 0x6D},
    {"28800", 0x6E},     {"38400", 0x6F},    {"PAP", 0x70},       {"CHAP", 0x71},       {"ANALOGUE", 0x72},
    {"ISDN", 0x73},      {"43200", 0x74},    {"57600", 0x75},     {"MSISDN_NO", 0x76},  {"IPV4", 0x77},
    {"MS_CHAP", 0x78},
};
// The NAME tokens whose VALUE may be a token: BEARER, PORT, PROXY_TYPE,
// PPP_LOGINTYPE, PROXY_LOGINTYPE, PPP/CSD_AUTHTYPE, CSD_CALLTYPE, CSD_CALLSPEED.
constexpr uint8_t kOTAValueAfter[] = {0x12, 0x14, 0x16, 0x1D, 0x1E, 0x22, 0x28, 0x29};
// VALUE depends on the NAME given with it, which must therefore be known first. PORT is 0x14,
// which kOTAValueAfter lists, so its VALUE 9201 may become 0x61. The setting called NAME is 0x15,
// which is not listed, so even the text GPRS gets no token there.
constexpr WBXMLAttribute kOTAAttributes[] = {
    {"TYPE", K::Choice, 0x06, kOTATypes},
    {"NAME", K::TokenOrText, 0x10, kOTANames},
    {"VALUE", K::TokenOrText, 0x11, kOTAValues, kOTAValueAfter},
};

// ---- Push-to-talk settings

constexpr WBXMLAttribute kPoCAttributes[] = {
    {"name", K::Text, 0x0F, {}}, {"type", K::Text, 0x10, {}}, {"value", K::Text, 0x11, {}}};

// ---- Namespace names and algorithm identifiers of the OMA documents

constexpr const char* kOdrlEx = "http://odrl.net/1.1/ODRL-EX";
// Shared by the rights and the ROAP tables, which give it different octets: 0x86 in kDRMDd and
// 0x87 in kROAPValues. Only the text is common.
constexpr const char* kOdrlDd = "http://odrl.net/1.1/ODRL-DD";
// Used for ROAP only. The rights table needs the spelling with a '/' at the end and so has its own
// literal; putting this constant there would change which documents match.
constexpr const char* kXmlDsig = "http://www.w3.org/2000/09/xmldsig#";

// ---- OMA DRM rights (REL 1.0)

constexpr WBXMLValueToken kDRMEx[] = {{kOdrlEx, 0x85}};
constexpr WBXMLValueToken kDRMDd[] = {{kOdrlDd, 0x86}};
// The REL token table writes the signature namespace with a '/' after '#'.
constexpr WBXMLValueToken kDRMDs[] = {{"http://www.w3.org/2000/09/xmldsig#/", 0x87}};
// In WBXML, octets below 0x80 open an attribute and those from 0x80 up carry a value, so name and
// value take two octets here: 05 85, 06 86 and 07 87 for the three rows. Each row has its own
// value table, so a namespace has a token only under its own attribute.
constexpr WBXMLAttribute kDRMAttributes[] = {
    {"xmlns:o-ex", K::StartThenValue, 0x05, kDRMEx},
    {"xmlns:o-dd", K::StartThenValue, 0x06, kDRMDd},
    {"xmlns:ds", K::StartThenValue, 0x07, kDRMDs},
};

// ---- OMA DRM 2 ROAP trigger

constexpr WBXMLValueToken kROAPValues[] = {
    {"urn:oma:bac:dldrm:roap-1.0", 0x85},
    {kOdrlEx, 0x86},
    {kOdrlDd, 0x87},
    {"http://www.openmobilealliance.com/oma-dd", 0x88},
    {kXmlDsig, 0x89},
    {"http://www.w3.org/2001/04/xmlenc#", 0x8A},
    {"http://www.w3.org/2001/XMLSchema", 0x8B},
    {"http://www.w3.org/2001/XMLSchema-instance", 0x8B},
    {"roap:X509SPKIHash", 0x8C},
    {"http://www.w3.org/2000/09/xmldsig#sha1", 0x8D},
    {"http://www.w3.org/2001/10/xml-exc-c14n#", 0x8E},
    {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", 0x8F},
    {"1.0", 0x90},
    {"1.1", 0x90},
    {"2.0", 0x91},
    {"2.1", 0x92},
    {"identificationRequest", 0x93},
    {"roUploadRequest", 0x94},
    {"meteringReport", 0x95},
    {"leaveDomain", 0x96},
};
// All rows share kROAPValues, so a value has the same octet under each attribute. That table is
// not one to one: 1.0 and 1.1 are both 0x90, and XMLSchema and its -instance form are both 0x8B.
// It lists xmldsig# before the longer xmldsig#sha1, so it suits comparing whole values, not
// prefixes. id and Id, like algorithm and Algorithm, differ only in case but have separate octets,
// 0x0F and 0x10, 0x11 and 0x12; the lower-case rows carry an extra true that their neighbours
// lack.
constexpr WBXMLAttribute kROAPAttributes[] = {
    {"xsi:type", K::StartThenValue, 0x05, kROAPValues},
    {"xmlns:roap", K::StartThenValue, 0x06, kROAPValues},
    {"xmlns:xsi", K::StartThenValue, 0x07, kROAPValues},
    {"xmlns:xenc", K::StartThenValue, 0x08, kROAPValues},
    {"xmlns:ds", K::StartThenValue, 0x09, kROAPValues},
    {"xmlns:o-ex", K::StartThenValue, 0x0A, kROAPValues},
    {"xmlns:o-dd", K::StartThenValue, 0x0B, kROAPValues},
    {"xmlns:oma-dd", K::StartThenValue, 0x0C, kROAPValues},
    {"version", K::StartThenValue, 0x0D, kROAPValues},
    {"proxy", K::StartThenValue, 0x0E, kROAPValues},
    {"id", K::StartThenValue, 0x0F, kROAPValues, {}, true},
    {"Id", K::StartThenValue, 0x10, kROAPValues},
    {"algorithm", K::StartThenValue, 0x11, kROAPValues, {}, true},
    {"Algorithm", K::StartThenValue, 0x12, kROAPValues},
    {"URI", K::StartThenValue, 0x13, kROAPValues},
    {"type", K::StartThenValue, 0x14, kROAPValues},
};

// ---- OMA e-mail notification

constexpr WBXMLValueToken kEMNMailboxPrefixes[] = {
    {"http://www.", 0x0B}, {"http://", 0x0A}, {"https://www.", 0x0D}, {"https://", 0x0C},
    {"mailat:", 0x07},     {"pop://", 0x08},  {"imap://", 0x09}};
// As with href for SI, one octet covers mailbox and the prefix. Only the http and https pairs
// overlap and need the longer one first; the place of the other three does not matter.
constexpr WBXMLAttribute kEMNAttributes[] = {
    {"timestamp", K::Date, 0x05, {}},
    {"mailbox", K::Url, 0x06, kEMNMailboxPrefixes},
};

// ---- OMA client provisioning: type, name and value attributes

using A = ProvAttr;
using P = ProvPage;
using C = ProvCondition;

// A row holds the attribute, the text, the page, two octets, the condition and prescanName. Rows
// that need one octet have 0x00 in the second place, as PXLOGICAL with 0x51; VALUE rows have 0x06
// and a value token, as IPV4 with 06 85; the type WLAN is 50 BC. Octets repeat across the pages:
// 0x55 is NAPDEF on page zero and APPLICATION on page one, so an octet says nothing without its
// page. Every row marked One has a condition that fails when page switches are disabled.
constexpr ProvRow kProvRows[] = {
    {A::Type, "PXLOGICAL", P::Zero, {0x51, 0x00}, C::None, true},
    {A::Type, "PXPHYSICAL", P::Zero, {0x52, 0x00}, C::None, true},
    {A::Type, "PORT", P::ZeroOrOne, {0x53, 0x00}, C::None, true},
    {A::Type, "VALIDITY", P::Zero, {0x54, 0x00}, C::None, true},
    {A::Type, "NAPDEF", P::Zero, {0x55, 0x00}, C::None, true},
    {A::Type, "BOOTSTRAP", P::Zero, {0x56, 0x00}, C::None, true},
    {A::Type, "VENDORCONFIG", P::Zero, {0x57, 0x00}, C::None, true},
    {A::Type, "CLIENTIDENTITY", P::ZeroOrOne, {0x58, 0x00}, C::None, true},
    {A::Type, "PXAUTHINFO", P::Zero, {0x59, 0x00}, C::None, true},
    {A::Type, "NAPAUTHINFO", P::Zero, {0x5A, 0x00}, C::None, true},
    {A::Type, "ACCESS", P::Zero, {0x5B, 0x00}, C::None, true},
    {A::Type, "BEARERINFO", P::Zero, {0x5C, 0x00}, C::ProvCont12, true},
    {A::Type, "DNS-ADDRINFO", P::Zero, {0x5D, 0x00}, C::ProvCont12, true},
    {A::Type, "APPLICATION", P::One, {0x55, 0x00}, C::PageOne, true},
    {A::Type, "APPADDR", P::One, {0x56, 0x00}, C::PageOne, true},
    {A::Type, "APPAUTH", P::One, {0x57, 0x00}, C::PageOne, true},
    {A::Type, "RESOURCE", P::One, {0x59, 0x00}, C::PageOne, true},
    {A::Type, "WLAN", P::Zero, {0x50, 0xBC}, C::ProvCont12, false},
    {A::Name, "NAME", P::ZeroOrOne, {0x07, 0x00}, C::None, true},
    {A::Name, "INTERNET", P::ZeroOrOne, {0x14, 0x00}, C::None, true},
    {A::Name, "STARTPAGE", P::ZeroOrOne, {0x1C, 0x00}, C::None, true},
    {A::Name, "TO-NAPID", P::ZeroOrOne, {0x22, 0x00}, C::None, true},
    {A::Name, "PORTNBR", P::ZeroOrOne, {0x23, 0x00}, C::None, true},
    {A::Name, "SERVICE", P::ZeroOrOne, {0x24, 0x00}, C::None, true},
    {A::Name, "NAP-ADDRESS", P::Zero, {0x08, 0x00}, C::None, true},
    {A::Name, "NAP-ADDRTYPE", P::Zero, {0x09, 0x00}, C::None, true},
    {A::Name, "CALLTYPE", P::Zero, {0x0A, 0x00}, C::None, true},
    {A::Name, "VALIDUNTIL", P::Zero, {0x0B, 0x00}, C::None, true},
    {A::Name, "AUTHTYPE", P::Zero, {0x0C, 0x00}, C::None, true},
    {A::Name, "AUTHNAME", P::Zero, {0x0D, 0x00}, C::None, true},
    {A::Name, "AUTHSECRET", P::Zero, {0x0E, 0x00}, C::None, true},
    {A::Name, "LINGER", P::Zero, {0x0F, 0x00}, C::None, true},
    {A::Name, "BEARER", P::Zero, {0x10, 0x00}, C::None, true},
    {A::Name, "NAPID", P::Zero, {0x11, 0x00}, C::None, true},
    {A::Name, "COUNTRY", P::Zero, {0x12, 0x00}, C::None, true},
    {A::Name, "NETWORK", P::Zero, {0x13, 0x00}, C::None, true},
    {A::Name, "PROXY-ID", P::Zero, {0x15, 0x00}, C::None, true},
    {A::Name, "PROXY-PROVIDER-ID", P::Zero, {0x16, 0x00}, C::None, true},
    {A::Name, "DOMAIN", P::Zero, {0x17, 0x00}, C::None, true},
    {A::Name, "PROVURL", P::Zero, {0x18, 0x00}, C::None, true},
    {A::Name, "PXAUTH-TYPE", P::Zero, {0x19, 0x00}, C::None, true},
    {A::Name, "PXAUTH-ID", P::Zero, {0x1A, 0x00}, C::None, true},
    {A::Name, "PXAUTH-PW", P::Zero, {0x1B, 0x00}, C::None, true},
    {A::Name, "BASAUTH-ID", P::Zero, {0x1D, 0x00}, C::None, true},
    {A::Name, "BASAUTH-PW", P::Zero, {0x1E, 0x00}, C::None, true},
    {A::Name, "PUSHENABLED", P::Zero, {0x1F, 0x00}, C::None, true},
    {A::Name, "PXADDR", P::Zero, {0x20, 0x00}, C::None, true},
    {A::Name, "PXADDRTYPE", P::Zero, {0x21, 0x00}, C::None, true},
    {A::Name, "LINKSPEED", P::Zero, {0x25, 0x00}, C::None, true},
    {A::Name, "DNLINKSPEED", P::Zero, {0x26, 0x00}, C::None, true},
    {A::Name, "LOCAL-ADDR", P::Zero, {0x27, 0x00}, C::None, true},
    {A::Name, "LOCAL-ADDRTYPE", P::Zero, {0x28, 0x00}, C::None, true},
    {A::Name, "CONTEXT-ALLOW", P::Zero, {0x29, 0x00}, C::None, true},
    {A::Name, "TRUST", P::Zero, {0x2A, 0x00}, C::None, true},
    {A::Name, "MASTER", P::Zero, {0x2B, 0x00}, C::None, true},
    {A::Name, "SID", P::Zero, {0x2C, 0x00}, C::None, true},
    {A::Name, "SOC", P::Zero, {0x2D, 0x00}, C::None, true},
    {A::Name, "WSP-VERSION", P::Zero, {0x2E, 0x00}, C::None, true},
    {A::Name, "PHYSICAL-PROXY-ID", P::Zero, {0x2F, 0x00}, C::None, true},
    {A::Name, "CLIENT-ID", P::Zero, {0x30, 0x00}, C::None, true},
    {A::Name, "DELIVERY-ERR-SDU", P::Zero, {0x31, 0x00}, C::None, true},
    {A::Name, "DELIVERY-ORDER", P::Zero, {0x32, 0x00}, C::None, true},
    {A::Name, "TRAFFIC-CLASS", P::Zero, {0x33, 0x00}, C::None, true},
    {A::Name, "MAX-SDU-SIZE", P::Zero, {0x34, 0x00}, C::None, true},
    {A::Name, "MAX-BITRATE-UPLINK", P::Zero, {0x35, 0x00}, C::None, true},
    {A::Name, "MAX-BITRATE-DNLINK", P::Zero, {0x36, 0x00}, C::None, true},
    {A::Name, "RESIDUAL-ERR", P::Zero, {0x37, 0x00}, C::None, true},
    {A::Name, "SDU-ERROR-RATIO", P::Zero, {0x38, 0x00}, C::None, true},
    {A::Name, "TRAFFIC-HANDL-PRO", P::Zero, {0x39, 0x00}, C::None, true},
    {A::Name, "TRANSFER-DELAY", P::Zero, {0x3A, 0x00}, C::None, true},
    {A::Name, "GUARANTEED-BITRATE-UPLINK", P::Zero, {0x3B, 0x00}, C::None, true},
    {A::Name, "GUARANTEED-BITRATE-DNLINK", P::Zero, {0x3C, 0x00}, C::None, true},
    {A::Name, "PXADDR-FQDN", P::Zero, {0x3D, 0x00}, C::None, true},
    {A::Name, "PROXY-PW", P::Zero, {0x3E, 0x00}, C::None, true},
    {A::Name, "PPGAUTH-TYPE", P::Zero, {0x3F, 0x00}, C::None, true},
    {A::Name, "PULLENABLED", P::Zero, {0x47, 0x00}, C::None, true},
    {A::Name, "DNS-ADDR", P::Zero, {0x48, 0x00}, C::None, true},
    {A::Name, "MAX-NUM-RETRY", P::Zero, {0x49, 0x00}, C::None, true},
    {A::Name, "FIRST-RETRY-TIMEOUT", P::Zero, {0x4A, 0x00}, C::None, true},
    {A::Name, "REREG-THRESHOLD", P::Zero, {0x4B, 0x00}, C::None, true},
    {A::Name, "T-BIT", P::Zero, {0x4C, 0x00}, C::None, true},
    {A::Name, "AUTH-ENTITY", P::Zero, {0x4E, 0x00}, C::None, true},
    {A::Name, "SPI", P::Zero, {0x4F, 0x00}, C::None, true},
    {A::Name, "DIRECTION", P::Zero, {0x60, 0x00}, C::ProvCont12, true},
    {A::Name, "DNS-ADDRTYPE", P::Zero, {0x61, 0x00}, C::ProvCont12, true},
    {A::Name, "DNS-PRIORITY", P::Zero, {0x62, 0x00}, C::ProvCont12, true},
    {A::Name, "SOURCE-STATISTICS-DESCRIPTOR", P::Zero, {0x63, 0x00}, C::ProvCont12, true},
    {A::Name, "SIGNALLING-INDICATION", P::Zero, {0x64, 0x00}, C::ProvCont12, true},
    {A::Name, "DEFGW", P::Zero, {0x65, 0x00}, C::ProvCont12, true},
    {A::Name, "NETWORKMASK", P::Zero, {0x66, 0x00}, C::ProvCont12, true},
    {A::Name, "USECB", P::Zero, {0x67, 0x00}, C::ProvCont12, true},
    {A::Name, "CBNBR", P::Zero, {0x68, 0x00}, C::ProvCont12, true},
    {A::Name, "PPPCOMP", P::Zero, {0x69, 0x00}, C::ProvCont12, true},
    {A::Name, "USEPTXTLOG", P::Zero, {0x6A, 0x00}, C::ProvCont12, true},
    {A::Name, "GPRSPDP", P::Zero, {0x6B, 0x00}, C::ProvCont12, true},
    {A::Name, "MODEMINIT", P::Zero, {0x6C, 0x00}, C::ProvCont12, true},
    {A::Name, "IPADDRFROMSERVER", P::Zero, {0x6D, 0x00}, C::ProvCont12, true},
    {A::Name, "IPDNSADDRFROMSERVER", P::Zero, {0x6E, 0x00}, C::ProvCont12, true},
    {A::Name, "IPV6ADDRFROMSERVER", P::Zero, {0x6F, 0x00}, C::ProvCont12, true},
    {A::Name, "IFNETWORKS", P::Zero, {0x70, 0x00}, C::ProvCont12, true},
    {A::Name, "AACCEPT", P::One, {0x2E, 0x00}, C::PageOne, true},
    {A::Name, "AAUTHDATA", P::One, {0x2F, 0x00}, C::PageOne, true},
    {A::Name, "AAUTHLEVEL", P::One, {0x30, 0x00}, C::PageOne, true},
    {A::Name, "AAUTHNAME", P::One, {0x31, 0x00}, C::PageOne, true},
    {A::Name, "AAUTHSECRET", P::One, {0x32, 0x00}, C::PageOne, true},
    {A::Name, "AAUTHTYPE", P::One, {0x33, 0x00}, C::PageOne, true},
    {A::Name, "ADDR", P::One, {0x34, 0x00}, C::PageOne, true},
    {A::Name, "ADDRTYPE", P::One, {0x35, 0x00}, C::PageOne, true},
    {A::Name, "APPID", P::One, {0x36, 0x00}, C::PageOne, true},
    {A::Name, "APROTOCOL", P::One, {0x37, 0x00}, C::PageOne, true},
    {A::Name, "PROVIDER-ID", P::One, {0x38, 0x00}, C::PageOne, true},
    {A::Name, "TO-PROXY", P::One, {0x39, 0x00}, C::PageOne, true},
    {A::Name, "URI", P::One, {0x3A, 0x00}, C::PageOne, true},
    {A::Name, "RULE", P::One, {0x3B, 0x00}, C::PageOne, true},
    {A::Name, "APPREF", P::One, {0x3C, 0x00}, C::PageOneAnd12, true},
    {A::Name, "TO-APPREF", P::One, {0x3D, 0x00}, C::PageOneAnd12, true},
    {A::Value, "IPV4", P::CurrentZero, {0x06, 0x85}, C::None, true},
    {A::Value, "IPV6", P::ZeroOrOne, {0x06, 0x86}, C::None, true},
    {A::Value, "E164", P::ZeroOrOne, {0x06, 0x87}, C::None, true},
    {A::Value, "ALPHA", P::ZeroOrOne, {0x06, 0x88}, C::None, true},
    {A::Value, "APN", P::Zero, {0x06, 0x89}, C::None, true},
    {A::Value, "SCODE", P::Zero, {0x06, 0x8A}, C::None, true},
    {A::Value, "TETRA-ITSI", P::Zero, {0x06, 0x8B}, C::None, true},
    {A::Value, "MAN", P::Zero, {0x06, 0x8C}, C::None, true},
    {A::Value, "ANALOG-MODEM", P::Zero, {0x06, 0x90}, C::None, true},
    {A::Value, "V.120", P::Zero, {0x06, 0x91}, C::None, true},
    {A::Value, "V.110", P::Zero, {0x06, 0x92}, C::None, true},
    {A::Value, "X.31", P::Zero, {0x06, 0x93}, C::None, true},
    {A::Value, "BIT-TRANSPARENT", P::Zero, {0x06, 0x94}, C::None, true},
    {A::Value, "DIRECT-ASYNCHRONOUS-DATA-SERVICE", P::Zero, {0x06, 0x95}, C::None, true},
    {A::Value, "PAP", P::Zero, {0x06, 0x9A}, C::None, true},
    {A::Value, "CHAP", P::Zero, {0x06, 0x9B}, C::None, true},
    {A::Value, "HTTP-BASIC", P::Zero, {0x06, 0x9C}, C::None, true},
    {A::Value, "HTTP-DIGEST", P::Zero, {0x06, 0x9D}, C::None, true},
    {A::Value, "WTLS-SS", P::Zero, {0x06, 0x9E}, C::None, true},
    {A::Value, "MD5", P::Zero, {0x06, 0x9F}, C::None, true},
    {A::Value, "GSM-USSD", P::Zero, {0x06, 0xA2}, C::None, true},
    {A::Value, "GSM-SMS", P::Zero, {0x06, 0xA3}, C::None, true},
    {A::Value, "ANSI-136-GUTS", P::Zero, {0x06, 0xA4}, C::None, true},
    {A::Value, "IS-95-CDMA-SMS", P::Zero, {0x06, 0xA5}, C::None, true},
    {A::Value, "IS95-CDMA-CSD", P::Zero, {0x06, 0xA6}, C::None, true},
    {A::Value, "IS95-CDMA-PACKET", P::Zero, {0x06, 0xA7}, C::None, true},
    {A::Value, "ANSI-136-CSD", P::Zero, {0x06, 0xA8}, C::None, true},
    {A::Value, "ANSI-136-GPRS", P::Zero, {0x06, 0xA9}, C::None, true},
    {A::Value, "GSM-CSD", P::Zero, {0x06, 0xAA}, C::None, true},
    {A::Value, "GSM-GPRS", P::Zero, {0x06, 0xAB}, C::None, true},
    {A::Value, "AMPS-CDPD", P::Zero, {0x06, 0xAC}, C::None, true},
    {A::Value, "PDC-CSD", P::Zero, {0x06, 0xAD}, C::None, true},
    {A::Value, "PDC-PACKET", P::Zero, {0x06, 0xAE}, C::None, true},
    {A::Value, "IDEN-SMS", P::Zero, {0x06, 0xAF}, C::None, true},
    {A::Value, "IDEN-CSD", P::Zero, {0x06, 0xB0}, C::None, true},
    {A::Value, "IDEN-PACKET", P::Zero, {0x06, 0xB1}, C::None, true},
    {A::Value, "FLEX/REFLEX", P::Zero, {0x06, 0xB2}, C::None, true},
    {A::Value, "PHS-SMS", P::Zero, {0x06, 0xB3}, C::None, true},
    {A::Value, "PHS-CSD", P::Zero, {0x06, 0xB4}, C::None, true},
    {A::Value, "TETRA-SDS", P::Zero, {0x06, 0xB5}, C::None, true},
    {A::Value, "TETRA-PACKET", P::Zero, {0x06, 0xB6}, C::None, true},
    {A::Value, "ANSI-136-GHOST", P::Zero, {0x06, 0xB7}, C::None, true},
    {A::Value, "MOBITEX-MPAK", P::Zero, {0x06, 0xB8}, C::None, true},
    {A::Value, "CDMA2000-1X-SIMPLE-IP", P::Zero, {0x06, 0xB9}, C::None, true},
    {A::Value, "CDMA2000-1X-MOBILE-IP", P::Zero, {0x06, 0xBA}, C::None, true},
    {A::Value, "AUTOBAUDING", P::Zero, {0x06, 0xC5}, C::None, true},
    {A::Value, "CL-WSP", P::Zero, {0x06, 0xCA}, C::None, true},
    {A::Value, "CO-WSP", P::Zero, {0x06, 0xCB}, C::None, true},
    {A::Value, "CL-SEC-WSP", P::Zero, {0x06, 0xCC}, C::None, true},
    {A::Value, "CO-SEC-WSP", P::Zero, {0x06, 0xCD}, C::None, true},
    {A::Value, "CL-SEC-WTA", P::Zero, {0x06, 0xCE}, C::None, true},
    {A::Value, "CO-SEC-WTA", P::Zero, {0x06, 0xCF}, C::None, true},
    {A::Value, "OTA-HTTP-TO", P::Zero, {0x06, 0xD0}, C::None, true},
    {A::Value, "OTA-HTTP-TLS-TO", P::Zero, {0x06, 0xD1}, C::None, true},
    {A::Value, "OTA-HTTP-PO", P::Zero, {0x06, 0xD2}, C::None, true},
    {A::Value, "OTA-HTTP-TLS-PO", P::Zero, {0x06, 0xD3}, C::None, true},
    {A::Value, "AAA", P::Zero, {0x06, 0xE0}, C::None, true},
    {A::Value, "HA", P::Zero, {0x06, 0xE1}, C::None, true},
    {A::Value, "PPP", P::Zero, {0x06, 0x8F}, C::ProvCont12, true},
    {A::Value, "3G-GSM", P::Zero, {0x06, 0xBB}, C::ProvCont12, true},
    {A::Value, "WLAN", P::Zero, {0x06, 0xBC}, C::ProvCont12, true},
    {A::Value, "DOWNLINK", P::Zero, {0x06, 0xE8}, C::ProvCont12, true},
    {A::Value, "UPLINK", P::Zero, {0x06, 0xE9}, C::ProvCont12, true},
    {A::Value, "APPSRV", P::One, {0x06, 0x8D}, C::PageOne, true},
    {A::Value, "OBEX", P::One, {0x06, 0x8E}, C::PageOne, true},
};

// Decides from the options alone whether a row may be used; the current page is not looked at
// here. With provCont12 set and page switches disabled, rows marked None and ProvCont12 are usable
// and both page one kinds are not.
bool ConditionHolds(ProvCondition condition, const ProvContext& c) {
  switch (condition) {
    case C::None:
      return true;
    case C::ProvCont12:
      return c.provCont12;
    // Page one octets can be reached only by switching the code page. Without the switch, 0x55
    // would be read as NAPDEF instead of APPLICATION.
    case C::PageOne:
      return !c.disablePageSwitch;
    case C::PageOneAnd12:
      return c.provCont12 && !c.disablePageSwitch;
  }
  // Reached only by a condition without a case. A new ProvCondition value ends here, and its rows
  // are not found until it gets one.
  return false;
}

}  // namespace

namespace wbxml_attrs {
// The spans refer to the arrays above without copying them; the arrays exist for the whole run. A
// const at namespace scope is local to its file unless an earlier declaration says extern, so a
// table added here needs one in the header to be reachable from elsewhere.
const std::span<const WBXMLAttribute> kSI = kSIAttributes;
const std::span<const WBXMLAttribute> kSL = kSLAttributes;
const std::span<const WBXMLAttribute> kCO = kCOAttributes;
const std::span<const WBXMLAttribute> kOTA = kOTAAttributes;
const std::span<const WBXMLAttribute> kPoC = kPoCAttributes;
const std::span<const WBXMLAttribute> kDRM = kDRMAttributes;
const std::span<const WBXMLAttribute> kROAP = kROAPAttributes;
const std::span<const WBXMLAttribute> kEMN = kEMNAttributes;
}  // namespace wbxml_attrs

// Goes through kProvRows in order and returns the first row that fits, comparing the text without
// regard to case. The pointer leads into the constant table, so it stays valid and must not be
// freed. The context is only read: switching to the row's page is left to the caller.
const ProvRow* FindProvisioningValue(ProvAttr attr, std::string_view value, const ProvContext& context) {
  for (const ProvRow& row : kProvRows) {
    // The attribute must be compared too, since a text can belong to more than one: WLAN gives 50
    // BC as a type and 06 BC as a value.
    if (row.attr != attr || !EqualNoCase(row.text, value) || !ConditionHolds(row.condition, context)) continue;
    // The only test of the current page. IPV4 is refused while page one is current, though IPV6,
    // marked ZeroOrOne, is found on both. Rows marked Zero are returned on page one as well, so
    // the caller must compare pages.
    if (row.page == P::CurrentZero && context.currentPage != 0) continue;
    return &row;
  }
  // Also the answer for a text that is in the table but whose condition fails, such as PPP without
  // provCont12, so null does not mean the name is unknown.
  return nullptr;
}

// Asks only whether the table knows the name, whatever the options or the page: APPREF is found
// even when provCont12 is off and FindProvisioningValue would return null.
bool IsProvisioningTableName(ProvAttr attr, std::string_view value) {
  // prescanName is false for the type WLAN alone, so that name gives false as a type, though true
  // as a value.
  for (const ProvRow& row : kProvRows)
    if (row.attr == attr && row.prescanName && EqualNoCase(row.text, value)) return true;
  return false;
}

}  // namespace core
