// ota_push: what every OTA settings push shares: the kinds of settings
// document (compiler, content type with and without provisioning security,
// ports) as one table, the recognition of a document by its root element,
// the compile step and the push data as hexadecimal text.
//
// Contract:
//  - OTAKindInfo(kind) is the kind's row; ClassifyOTADocument searches the
//    text (ignoring case) for the roots in a fixed order and gives the
//    first kind found (BrowserSettings for a CHARACTERISTIC-LIST,
//    NotRecognised when none is found).
//  - CompileOTADocument: the kind's compiler (source UTF-8 as the table
//    says, written as UTF-8); an empty result means the document is not
//    valid for that compiler.
//  - BuildProvisioningContentType: the content-type value of a kind that
//    carries provisioning security, with SEC and MAC (hexadecimal).
//  - BuildOTAPushData: reference, 06, the kind's header (a fixed block for
//    browser settings and bookmarks; else through BuildWAPPushHeaderHex
//    with the push options, the secured value when a PIN is given to a
//    provisioning kind), then the WBXML; push-to-talk settings are the
//    WBXML alone. Upper-case hexadecimal. Empty when the text would pass
//    limit characters: settings are never sent cut short.
//  - No PIN or key is logged. Any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wap/wbxml_compilers.h"

namespace gw {

using namespace core;

enum class OTAKind {
  BrowserSettings,
  BrowserBookmarks,
  OMAProvisioning,
  SyncMLSettings,
  WVSettings,
  ServiceIndication,
  ServiceLoading,
  CacheOperation,
  DRMRights,
  ROAPTrigger,
  EmailNotification,
  SyncMLMessage,
  PoCSettings,
  NotRecognised,
};

struct OTAKindRow {
  OTAKind kind;
  WBXMLCompiler compile;
  bool sourceUTF8;
  const char* contentType;        // hexadecimal; null: a fixed header or none
  const char* securedPrefix;      // the value's start with a PIN; null: no security
  const char* securedRest;        // written after securedPrefix and before SEC
  const char* portElement;        // the port UDH without its leading "06"
};

const OTAKindRow& OTAKindInfo(OTAKind kind);
OTAKind ClassifyOTADocument(std::string_view text);
std::vector<uint8_t> CompileOTADocument(OTAKind kind, const std::string& text);

struct OTAPushOptions {
  std::string initiatorURI;  // 249
  std::string pushFlag;      // 49
  std::string pin;           // 149
  std::string pinType;       // 19
};

std::string BuildProvisioningContentType(OTAKind kind, std::string_view pin, std::string_view pinType,
                                         const std::vector<uint8_t>& wbxml);
std::string BuildOTAPushData(OTAKind kind, unsigned reference, const OTAPushOptions& options,
                             const std::vector<uint8_t>& wbxml, size_t limit);

inline constexpr size_t kOTAFilePushLimit = 65536;   // documents from files and uploads
inline constexpr size_t kOTABuiltPushLimit = 4096;   // documents built from parameters

}  // namespace gw
