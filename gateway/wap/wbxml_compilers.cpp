/*
 * Supplies the data that lets one shared scanner, CompileWBXML, act as several compilers. Each row
 * of kProfiles joins a root, header octets, a stop name and an attribute table, and the push
 * functions only hand their row on with the caller's arguments, returning the scanner's length or
 * 0 unchanged. The tables are constexpr, so calls share no mutable state here. Callers that hold a
 * document type as text get the matching push function from FindWBXMLCompiler.
 */
#include "gateway/wap/wbxml_compilers.h"

#include "gateway/core/util/strutil.h"
#include "gateway/wap/wbxml_frame.h"

namespace gw {
namespace {

using K = WBXMLAttrKind;
using D = WBXMLDocType;

// ---- Attribute tokens of the push documents

constexpr WBXMLValueToken kSIActions[] = {
    {"signal-none", 0x05}, {"signal-low", 0x06}, {"signal-medium", 0x07}, {"signal-high", 0x08}, {"delete", 0x09}};
constexpr WBXMLValueToken kSIHrefPrefixes[] = {
    {"http://www.", 0x0D}, {"http://", 0x0C}, {"https://www.", 0x0F}, {"https://", 0x0E}};
constexpr WBXMLAttribute kSIAttributes[] = {
    {"action", K::Choice, 0x07, kSIActions}, {"created", K::Date, 0x0A, {}}, {"si-expires", K::Date, 0x10, {}},
    {"si-id", K::Text, 0x11, {}},           {"class", K::Text, 0x12, {}},   {"href", K::Url, 0x0B, kSIHrefPrefixes},
};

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

// ---- Compiler profiles: root, header octets, tags, stop rule

enum ProfileIndex { kOTA, kOTASyncML, kOTAWV, kPushSI, kPushSL, kPushCO, kOMADRM, kOMAROAP, kOMAEMN, kNokiaPoC };

// Rows are picked by ProfileIndex, so both lists must keep the same order; a row inserted in only
// one of them would give the later compilers the wrong root and tags.
constexpr WBXMLProfile kProfiles[] = {
    {"OTACompile", "<CHARACTERISTIC-LIST", D::OTA, 0x01, 0x01, false, "CHARACTERISTIC-LIST", {}},
    {"OTASyncMLCompile", "<SyncSettings", D::SyncSettings, 0x01, 0x01, false, "SyncSettings", {}},
    {"OTAWVCompile", "<WVSettings", D::WVSettings, 0x01, 0x01, false, "WVSettings", {}},
    {"PushSICompile", "<si", D::SI, -1, 0x05, true, "si", kSIAttributes},
    {"PushSLCompile", "<sl", D::SL, -1, 0x06, true, "sl", kSLAttributes},
    {"PushCOCompile", "<co", D::CO, -1, 0x07, true, "co", kCOAttributes},
    {"OMADRMCompile", "<o-ex:rights", D::DRMRights, 0x03, 0x0E, false, "o-ex:rights", {}},
    {"OMAROAPCompile", "<roap:roapTrigger", D::ROAPTrigger, 0x03, 0x13, false, "roap:roapTrigger", {}},
    {"OMAEMNCompile", "<emn", D::EMN, 0x03, 0x0D, false, "emn", {}},
    {"NokiaPoCCompile", "<characteristic", D::PoC, 0x01, 0x01, false, nullptr, {}},
};

struct NamedCompiler {
  const char* name;
  WBXMLCompiler compile;
};
constexpr NamedCompiler kCompilers[] = {{"si", PushSICompile}, {"sl", PushSLCompile}, {"co", PushCOCompile}};

}  // namespace

size_t PushSICompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kPushSI], document, out, inputUTF8, writeUTF8);
}

size_t PushSLCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kPushSL], document, out, inputUTF8, writeUTF8);
}

size_t PushCOCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8) {
  return CompileWBXML(kProfiles[kPushCO], document, out, inputUTF8, writeUTF8);
}

// The comparison ignores case, so "SI" and "si" give the same function. Any name outside
// kCompilers gives null, which the caller must test before calling.
WBXMLCompiler FindWBXMLCompiler(std::string_view name) {
  for (const NamedCompiler& c : kCompilers)
    if (EqualNoCase(name, c.name)) return c.compile;
  return nullptr;
}

}  // namespace gw
