/*
 * Maps XML element names to WBXML tag tokens for each document type, and holds the process-wide
 * switch for literals in OMA provisioning. LookupWBXMLTag searches one constant table by type and
 * name; LookupOMAProvisioningTag builds on it but works out the code page from the scan's current
 * page instead of the row. IsOMAProvisioningLiteralTag joins the two halves: it asks the switch
 * first and then the lookup, to tell whether an unknown name may be written as a literal. The
 * table never changes at run time, so the switch is the only shared state.
 */
#include "core/wap/wbxml_tags.h"

#include <atomic>

#include "core/util/strutil.h"

namespace core {
namespace {

// Off by default, so literals are written until SetWBXMLOptions says otherwise. It is atomic
// because compiles may run on any thread while it is set; relaxed order is enough, as no other
// data is published through it.
std::atomic<bool> gLiteralsOff{false};

// One element name of one document type. The same name can carry different tokens in different
// types ("characteristic" is 0x06 in OMAProvisioning but 0x0F in PoC), and two names of one type
// can share a token, as "wap-provisioningdoc" and "wap-provisioning" share 0x05.
struct TagRow {
  WBXMLDocType type;
  const char* name;
  // The bare tag identity, without WBXML's content bit 0x40 and attribute bit 0x80. It must stay
  // between 0x05 and 0x3F: lower values are global tokens, and 0 is what the lookups return for an
  // unknown name.
  uint8_t token;
  uint8_t codePage;
};

using D = WBXMLDocType;

// Tag code page 0 of each document type, and SyncML's MetInf (code page 1).
constexpr TagRow kTags[] = {
    {D::OTA, "CHARACTERISTIC-LIST", 0x05, 0},
    {D::OTA, "CHARACTERISTIC", 0x06, 0},
    {D::OTA, "PARM", 0x07, 0},
    {D::OMAProvisioning, "wap-provisioningdoc", 0x05, 0},
    {D::OMAProvisioning, "wap-provisioning", 0x05, 0},
    {D::OMAProvisioning, "characteristic", 0x06, 0},
    {D::OMAProvisioning, "parm", 0x07, 0},
    {D::SyncSettings, "Addr", 0x05, 0},
    {D::SyncSettings, "AddrType", 0x06, 0},
    {D::SyncSettings, "Auth", 0x07, 0},
    {D::SyncSettings, "AuthLevel", 0x08, 0},
    {D::SyncSettings, "AuthScheme", 0x09, 0},
    {D::SyncSettings, "Bearer", 0x0A, 0},
    {D::SyncSettings, "ConRef", 0x0B, 0},
    {D::SyncSettings, "ConType", 0x0C, 0},
    {D::SyncSettings, "Cred", 0x0D, 0},
    {D::SyncSettings, "CTType", 0x0E, 0},
    {D::SyncSettings, "CTVer", 0x0F, 0},
    {D::SyncSettings, "HostAddr", 0x10, 0},
    {D::SyncSettings, "Name", 0x11, 0},
    {D::SyncSettings, "Port", 0x12, 0},
    {D::SyncSettings, "RefID", 0x13, 0},
    {D::SyncSettings, "RemoteDB", 0x14, 0},
    {D::SyncSettings, "SyncSettings", 0x15, 0},
    {D::SyncSettings, "URI", 0x16, 0},
    {D::SyncSettings, "Username", 0x17, 0},
    {D::SyncSettings, "Version", 0x18, 0},
    {D::WVSettings, "WVCommon", 0x05, 0},
    {D::WVSettings, "WVHTTP", 0x06, 0},
    {D::WVSettings, "WVOTAVersion", 0x07, 0},
    {D::WVSettings, "WVPassword", 0x08, 0},
    {D::WVSettings, "WVPreferredProtocol", 0x09, 0},
    {D::WVSettings, "WVProxy", 0x0A, 0},
    {D::WVSettings, "WVProxyAddress", 0x0B, 0},
    {D::WVSettings, "WVProxyPassword", 0x0C, 0},
    {D::WVSettings, "WVProxyPort", 0x0D, 0},
    {D::WVSettings, "WVProxyUser", 0x0E, 0},
    {D::WVSettings, "WVRefName", 0x0F, 0},
    {D::WVSettings, "WVSAPFourWaySupported", 0x10, 0},
    {D::WVSettings, "WVSAPMobileNumber", 0x11, 0},
    {D::WVSettings, "WVSAPURI", 0x12, 0},
    {D::WVSettings, "WVSettings", 0x13, 0},
    {D::WVSettings, "WVSettingsName", 0x14, 0},
    {D::WVSettings, "WVSMS", 0x15, 0},
    {D::WVSettings, "WVSMSCMobileNumber", 0x16, 0},
    {D::WVSettings, "WVSupportedVersion", 0x17, 0},
    {D::WVSettings, "WVUserID", 0x18, 0},
    {D::SI, "si", 0x05, 0},
    {D::SI, "indication", 0x06, 0},
    {D::SI, "info", 0x07, 0},
    {D::SI, "item", 0x08, 0},
    {D::SL, "sl", 0x05, 0},
    {D::CO, "co", 0x05, 0},
    {D::CO, "invalidate-object", 0x06, 0},
    {D::CO, "invalidate-service", 0x07, 0},
    {D::DRMRights, "o-ex:rights", 0x05, 0},
    {D::DRMRights, "o-ex:context", 0x06, 0},
    {D::DRMRights, "o-dd:version", 0x07, 0},
    {D::DRMRights, "o-dd:uid", 0x08, 0},
    {D::DRMRights, "o-ex:agreement", 0x09, 0},
    {D::DRMRights, "o-ex:asset", 0x0A, 0},
    {D::DRMRights, "ds:KeyInfo", 0x0B, 0},
    {D::DRMRights, "ds:KeyValue", 0x0C, 0},
    {D::DRMRights, "o-ex:permission", 0x0D, 0},
    {D::DRMRights, "o-dd:play", 0x0E, 0},
    {D::DRMRights, "o-dd:display", 0x0F, 0},
    {D::DRMRights, "o-dd:execute", 0x10, 0},
    {D::DRMRights, "o-dd:print", 0x11, 0},
    {D::DRMRights, "o-ex:constraint", 0x12, 0},
    {D::DRMRights, "o-dd:count", 0x13, 0},
    {D::DRMRights, "o-dd:datetime", 0x14, 0},
    {D::DRMRights, "o-dd:start", 0x15, 0},
    {D::DRMRights, "o-dd:end", 0x16, 0},
    {D::DRMRights, "o-dd:interval", 0x17, 0},
    {D::ROAPTrigger, "roap:roapTrigger", 0x05, 0},
    {D::ROAPTrigger, "roapTrigger", 0x05, 0},
    {D::ROAPTrigger, "registrationRequest", 0x06, 0},
    {D::ROAPTrigger, "roAcquisition", 0x07, 0},
    {D::ROAPTrigger, "joinDomain", 0x08, 0},
    {D::ROAPTrigger, "leaveDomain", 0x09, 0},
    {D::ROAPTrigger, "signature", 0x0A, 0},
    {D::ROAPTrigger, "encKey", 0x0B, 0},
    {D::ROAPTrigger, "riID", 0x0C, 0},
    {D::ROAPTrigger, "riAlias", 0x0D, 0},
    {D::ROAPTrigger, "nonce", 0x0E, 0},
    {D::ROAPTrigger, "roapURL", 0x0F, 0},
    {D::ROAPTrigger, "domainID", 0x10, 0},
    {D::ROAPTrigger, "domainAlias", 0x11, 0},
    {D::ROAPTrigger, "roap:domainID", 0x12, 0},
    {D::ROAPTrigger, "roID", 0x13, 0},
    {D::ROAPTrigger, "roAlias", 0x14, 0},
    {D::ROAPTrigger, "contentID", 0x15, 0},
    {D::ROAPTrigger, "roap:X509SPKIHash", 0x16, 0},
    {D::ROAPTrigger, "X509SPKIHash", 0x16, 0},
    {D::ROAPTrigger, "keyIdentifier", 0x17, 0},
    {D::ROAPTrigger, "hash", 0x18, 0},
    {D::ROAPTrigger, "ds:SignedInfo", 0x19, 0},
    {D::ROAPTrigger, "ds:SignatureValue", 0x1A, 0},
    {D::ROAPTrigger, "ds:KeyInfo", 0x1B, 0},
    {D::ROAPTrigger, "ds:CanonicalisationMethod", 0x1C, 0},
    {D::ROAPTrigger, "ds:CanonicalizationMethod", 0x1C, 0},
    {D::ROAPTrigger, "ds:SignatureMethod", 0x1D, 0},
    {D::ROAPTrigger, "ds:Reference", 0x1E, 0},
    {D::ROAPTrigger, "ds:RetrievalMethod", 0x1F, 0},
    {D::ROAPTrigger, "ds:Transforms", 0x20, 0},
    {D::ROAPTrigger, "ds:DigestMethod", 0x21, 0},
    {D::ROAPTrigger, "ds:DigestValue", 0x22, 0},
    {D::ROAPTrigger, "ds:Transform", 0x23, 0},
    {D::ROAPTrigger, "xenc:EncryptionMethod", 0x24, 0},
    {D::ROAPTrigger, "xenc:CipherData", 0x25, 0},
    {D::ROAPTrigger, "xenc:CipherValue", 0x26, 0},
    {D::ROAPTrigger, "extendedTrigger", 0x27, 0},
    {D::ROAPTrigger, "trgLeaveDomain", 0x28, 0},
    {D::ROAPTrigger, "deviceID", 0x29, 0},
    {D::EMN, "emn", 0x05, 0},
    {D::PoC, "characteristic", 0x0F, 0},
    {D::PoC, "parm", 0x0E, 0},
    {D::SyncML, "Add", 0x05, 0},
    {D::SyncML, "Alert", 0x06, 0},
    {D::SyncML, "Archive", 0x07, 0},
    {D::SyncML, "Atomic", 0x08, 0},
    {D::SyncML, "Chal", 0x09, 0},
    {D::SyncML, "Cmd", 0x0A, 0},
    {D::SyncML, "CmdID", 0x0B, 0},
    {D::SyncML, "CmdRef", 0x0C, 0},
    {D::SyncML, "Copy", 0x0D, 0},
    {D::SyncML, "Cred", 0x0E, 0},
    {D::SyncML, "Data", 0x0F, 0},
    {D::SyncML, "Delete", 0x10, 0},
    {D::SyncML, "Exec", 0x11, 0},
    {D::SyncML, "Final", 0x12, 0},
    {D::SyncML, "Get", 0x13, 0},
    {D::SyncML, "Item", 0x14, 0},
    {D::SyncML, "Lang", 0x15, 0},
    {D::SyncML, "LocName", 0x16, 0},
    {D::SyncML, "LocURI", 0x17, 0},
    {D::SyncML, "Map", 0x18, 0},
    {D::SyncML, "MapItem", 0x19, 0},
    {D::SyncML, "Meta", 0x1A, 0},
    {D::SyncML, "MsgID", 0x1B, 0},
    {D::SyncML, "MsgRef", 0x1C, 0},
    {D::SyncML, "NoResp", 0x1D, 0},
    {D::SyncML, "NoResults", 0x1E, 0},
    {D::SyncML, "Put", 0x1F, 0},
    {D::SyncML, "Replace", 0x20, 0},
    {D::SyncML, "RespURI", 0x21, 0},
    {D::SyncML, "Results", 0x22, 0},
    {D::SyncML, "Search", 0x23, 0},
    {D::SyncML, "Sequence", 0x24, 0},
    {D::SyncML, "SessionID", 0x25, 0},
    {D::SyncML, "SftDel", 0x26, 0},
    {D::SyncML, "Source", 0x27, 0},
    {D::SyncML, "SourceRef", 0x28, 0},
    {D::SyncML, "Status", 0x29, 0},
    {D::SyncML, "Sync", 0x2A, 0},
    {D::SyncML, "SyncBody", 0x2B, 0},
    {D::SyncML, "SyncHdr", 0x2C, 0},
    {D::SyncML, "SyncML", 0x2D, 0},
    {D::SyncML, "Target", 0x2E, 0},
    {D::SyncML, "TargetRef", 0x2F, 0},
    {D::SyncML, "VerDTD", 0x31, 0},
    {D::SyncML, "VerProto", 0x32, 0},
    {D::SyncML, "NumberOfChanges", 0x33, 0},
    {D::SyncML, "MoreData", 0x34, 0},
    {D::SyncML, "Anchor", 0x05, 1},
    {D::SyncML, "EMI", 0x06, 1},
    {D::SyncML, "Format", 0x07, 1},
    {D::SyncML, "FreeID", 0x08, 1},
    {D::SyncML, "FreeMem", 0x09, 1},
    {D::SyncML, "Last", 0x0A, 1},
    {D::SyncML, "Mark", 0x0B, 1},
    {D::SyncML, "MaxMsgSize", 0x0C, 1},
    {D::SyncML, "Mem", 0x0D, 1},
    {D::SyncML, "MetInf", 0x0E, 1},
    {D::SyncML, "Next", 0x0F, 1},
    {D::SyncML, "NextNonce", 0x10, 1},
    {D::SyncML, "SharedMem", 0x11, 1},
    {D::SyncML, "Size", 0x12, 1},
    {D::SyncML, "Type", 0x13, 1},
    {D::SyncML, "Version", 0x14, 1},
    {D::SyncML, "MaxObjSize", 0x15, 1},
};

}  // namespace

// Walks the rows in order and returns the first match, so a second row with the same type and name
// would never be reached. Case is ignored, but a namespace prefix counts as part of the name: in
// ROAPTrigger "domainID" gives 0x10 and "roap:domainID" 0x12. The page is needed along with the
// token: in SyncML "Add" gives {0x05, 0} and "Anchor" {0x05, 1}. Callers must test the token for
// 0, because page 0 is also a valid result.
WBXMLTag LookupWBXMLTag(WBXMLDocType type, std::string_view name) {
  for (const TagRow& row : kTags)
    if (row.type == type && EqualNoCase(row.name, name)) return {row.token, row.codePage};
  return {0, 0};
}

// Finds the token in the common table but ignores the row's code page, since "characteristic" and
// "parm" have the same tokens on pages 0 and 1. Staying on the current page where possible saves a
// page switch in the output.
WBXMLTag LookupOMAProvisioningTag(std::string_view name, uint8_t currentCodePage) {
  WBXMLTag tag = LookupWBXMLTag(WBXMLDocType::OMAProvisioning, name);
  // Handing back the current page means that an unknown name gives no reason to switch.
  if (tag.token == 0) return {0, currentCodePage};
  // The root always belongs to code page 0; its children may sit in the
  // application code page 1 as well.
  if (tag.token == 0x05) return {tag.token, 0};
  // For "parm" (0x07), page 1 gives {0x07, 1} and page 2 gives {0x07, 0}. The uint8_t{0} keeps the
  // whole conditional a uint8_t; with a plain 0 it would be an int, which braces do not narrow
  // silently.
  return {tag.token, currentCodePage <= 1 ? currentCodePage : uint8_t{0}};
}

// Takes effect for the whole process, also for compiles already running: their attributes keep the
// value PrepareProvisioning copied into the scan state, while IsOMAProvisioningLiteralTag reads
// the new one at its next call.
void SetWBXMLOptions(const WBXMLOptions& options) {
  gLiteralsOff.store(options.provisioningLiteralsOff, std::memory_order_relaxed);
}

// Returns a snapshot that later changes do not touch. A new field in WBXMLOptions needs its own
// store above and load here, or its setting is lost between the two.
WBXMLOptions CurrentWBXMLOptions() {
  WBXMLOptions options;
  options.provisioningLiteralsOff = gLiteralsOff.load(std::memory_order_relaxed);
  return options;
}

// False has two meanings: the name has a token of its own, or literals are off. With literals on,
// "parm" gives false and an unlisted name true; with them off, both give false.
bool IsOMAProvisioningLiteralTag(std::string_view name) {
  if (CurrentWBXMLOptions().provisioningLiteralsOff) return false;
  // The page passed here does not matter, as only the token is looked at.
  return LookupOMAProvisioningTag(name, 0).token == 0;
}

}  // namespace core
