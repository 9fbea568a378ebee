/*
 * Gives each document type its own compiler function by pairing it with a row of constant data.
 * The row names the root to search for, the header octets, the tag and attribute tables and the
 * point where the scan stops. CompileWBXML does all the work from that row, so the functions
 * differ only in the row they pass. FindWBXMLCompiler picks one of these functions by a short name
 * at run time.
 */
#include "core/wap/wbxml_compilers.h"

#include "core/util/strutil.h"
#include "core/wap/wbxml_frame.h"
#include "core/wap/wbxml_provisioning.h"

namespace core {
namespace {

using D = WBXMLDocType;

// ---- Compiler profiles: root, header octets, tags, stop rule

namespace A = wbxml_attrs;

// Each value is the index of its row in kProfiles, so both lists must keep the same order; a row
// inserted in the middle of one alone would shift the later functions to the wrong document type.
enum ProfileIndex {
  kOTA,
  kOTASyncML,
  kOTAWV,
  kPushSI,
  kPushSL,
  kPushCO,
  kOMADRM,
  kOMAROAP,
  kOMAEMN,
  kNokiaPoC,
  kOTAOMA,
  kSyncML
};

// A version of -1 means the version octet comes from the push setting. Roots keep their '<' but no
// end, so attributes may follow the name. A null stop name lets several top-level elements follow
// one another. With publicIdText the header holds 0 and a string-table offset in place of
// publicId: SyncML starts 02 00 00 6A, and its table opens with the 29 characters of the
// identifier and a NUL.
const WBXMLProfile kProfiles[] = {
    {"OTACompile", "<CHARACTERISTIC-LIST", D::OTA, 0x01, 0x01, false, "CHARACTERISTIC-LIST", A::kOTA},
    {"OTASyncMLCompile", "<SyncSettings", D::SyncSettings, 0x01, 0x01, false, "SyncSettings", {}},
    {"OTAWVCompile", "<WVSettings", D::WVSettings, 0x01, 0x01, false, "WVSettings", {}},
    {"PushSICompile", "<si", D::SI, -1, 0x05, true, "si", A::kSI},
    {"PushSLCompile", "<sl", D::SL, -1, 0x06, true, "sl", A::kSL},
    {"PushCOCompile", "<co", D::CO, -1, 0x07, true, "co", A::kCO},
    {"OMADRMCompile", "<o-ex:rights", D::DRMRights, 0x03, 0x0E, false, "o-ex:rights", A::kDRM},
    {.logTag = "OMAROAPCompile",
     .root = "<roap:roapTrigger",
     .tags = D::ROAPTrigger,
     .version = 0x03,
     .publicId = 0x13,
     .pushCharset = false,
     .stopName = "roap:roapTrigger",
     .attributes = A::kROAP,
     .emptyElements = true},
    {"OMAEMNCompile", "<emn", D::EMN, 0x03, 0x0D, false, "emn", A::kEMN},
    {"NokiaPoCCompile", "<characteristic", D::PoC, 0x01, 0x01, false, nullptr, A::kPoC},
    {.logTag = "OTAOMACompile",
     .root = "<wap-provisioningdoc",
     .tags = D::OMAProvisioning,
     .version = 0x03,
     .publicId = 0x0B,
     .pushCharset = false,
     .stopName = "wap-provisioningdoc",
     .attributes = {},
     .rootAlt = "<wap-provisioning",
     .stopNameAlt = "wap-provisioning",
     .literalTags = true,
     .prepare = PrepareProvisioning,
     .readAttribute = ReadProvisioningAttribute},
    {.logTag = "SyncMLCompile",
     .root = "<SyncML",
     .tags = D::SyncML,
     .version = 0x02,
     .publicId = 0x00,
     .pushCharset = false,
     .stopName = "SyncML",
     .attributes = {},
     .publicIdText = "-//SYNCML//DTD SyncML 1.1//EN",
     .opaqueText = true,
     .pageZeroAfterEnd = true},
};

struct NamedCompiler {
  const char* name;
  WBXMLCompiler compile;
};
// The names must differ from one another when case is ignored, since the lookup takes the first
// match. Note that "ota" compiles CHARACTERISTIC-LIST documents, while "prov" leads to
// OTAOMACompile.
constexpr NamedCompiler kCompilers[] = {
    {"si", PushSICompile},          {"sl", PushSLCompile},       {"co", PushCOCompile},
    {"ota", OTACompile},            {"syncsettings", OTASyncMLCompile}, {"wv", OTAWVCompile},
    {"poc", NokiaPoCCompile},       {"drm", OMADRMCompile},      {"roap", OMAROAPCompile},
    {"emn", OMAEMNCompile},         {"prov", OTAOMACompile},     {"syncml", SyncMLCompile},
};

}  // namespace

size_t OTACompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kOTA], document, out, inputUTF8, writeUTF8);
}

size_t OTASyncMLCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kOTASyncML], document, out, inputUTF8, writeUTF8);
}

size_t OTAWVCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kOTAWV], document, out, inputUTF8, writeUTF8);
}

size_t PushSICompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kPushSI], document, out, inputUTF8, writeUTF8);
}

size_t PushSLCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kPushSL], document, out, inputUTF8, writeUTF8);
}

size_t PushCOCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kPushCO], document, out, inputUTF8, writeUTF8);
}

size_t OMADRMCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kOMADRM], document, out, inputUTF8, writeUTF8);
}

size_t OMAROAPCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kOMAROAP], document, out, inputUTF8, writeUTF8);
}

size_t OMAEMNCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kOMAEMN], document, out, inputUTF8, writeUTF8);
}

// This profile has no stop name, so the scan goes on after a closed top-level characteristic and
// puts the ones that follow into the same body.
size_t NokiaPoCCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kNokiaPoC], document, out, inputUTF8, writeUTF8);
}

size_t OTAOMACompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kOTAOMA], document, out, inputUTF8, writeUTF8);
}

size_t SyncMLCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kSyncML], document, out, inputUTF8, writeUTF8);
}

WBXMLCompiler FindWBXMLCompiler(std::string_view name) {
  for (const NamedCompiler& c : kCompilers)
    if (EqualNoCase(name, c.name)) return c.compile;
  return nullptr;
}

}  // namespace core
