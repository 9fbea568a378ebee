// wbxml_tags: the WBXML tag tokens of every document type the gateway
// compiles, as one table (document type, name, token, tag code page;
// synonyms are extra rows with the same token).
//
// Contract:
//  - LookupWBXMLTag: the token (0x05 and above) and code page of the first
//    row of the document type whose name equals the given one ignoring
//    case; token 0 when there is none (code page 0).
//  - LookupOMAProvisioningTag: the token, and the tag code page to use
//    given the current one ("characteristic" and "parm" keep 0 or 1, else
//    0; "wap-provisioningdoc" always 0; an unknown name keeps the current).
//  - IsOMAProvisioningLiteralTag: true when the name has no token and
//    literals are not turned off (WBXMLOptions).
//  - WBXMLOptions: what the program hands the compilers from its settings,
//    at start and after each reload (SetWBXMLOptions); until then the
//    defaults. Read and set from any thread.
//  - The tables are constant data; any thread may call.
#pragma once
#include <cstdint>
#include <string_view>

namespace core {

enum class WBXMLDocType : uint8_t {
  OTA,
  OMAProvisioning,
  SyncSettings,
  WVSettings,
  SI,
  SL,
  CO,
  DRMRights,
  ROAPTrigger,
  EMN,
  PoC,
  SyncML,
};

struct WBXMLOptions {
  bool provisioningLiteralsOff = false;  // unknown OMA provisioning names dropped, not sent as literals
};
void SetWBXMLOptions(const WBXMLOptions& options);
WBXMLOptions CurrentWBXMLOptions();

struct WBXMLTag {
  uint8_t token;     // 0: not in the table
  uint8_t codePage;  // tag code page the token belongs to
};

WBXMLTag LookupWBXMLTag(WBXMLDocType type, std::string_view name);
WBXMLTag LookupOMAProvisioningTag(std::string_view name, uint8_t currentCodePage);
bool IsOMAProvisioningLiteralTag(std::string_view name);

inline uint8_t LookupOTATag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::OTA, n).token; }
inline uint8_t LookupSyncSettingsTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::SyncSettings, n).token; }
inline uint8_t LookupWVSettingsTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::WVSettings, n).token; }
inline uint8_t LookupSITag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::SI, n).token; }
inline uint8_t LookupSLTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::SL, n).token; }
inline uint8_t LookupCOTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::CO, n).token; }
inline uint8_t LookupDRMRightsTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::DRMRights, n).token; }
inline uint8_t LookupROAPTriggerTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::ROAPTrigger, n).token; }
inline uint8_t LookupEMNTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::EMN, n).token; }
inline uint8_t LookupPoCTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::PoC, n).token; }
inline WBXMLTag LookupSyncMLTag(std::string_view n) { return LookupWBXMLTag(WBXMLDocType::SyncML, n); }

}  // namespace core
