// mmsc_wsp: see mmsc_wsp.h.
#include "mmsc/core/mmsc_wsp.h"

#include "core/content_types.h"
#include "core/mms_fields.h"

namespace mmsc {
namespace {

// Answers the service centre's WSP questions by narrowing shared core tables: content types are
// named over a wider code range than they are coded, and file extensions are looked up in the
// centre's own section. The PDU tests read one header field, and the decode profile gives the
// shared MMS decoder the same naming function and section.
constexpr unsigned kLastNamedType = 0x4B;
constexpr unsigned kLastCodedType = 0x46;

}  // namespace

const char* WSPContentTypeToName(unsigned code) {
  code &= 0x7F;
  const char* name = code <= kLastNamedType ? core::WSPWellKnownContentType(code) : nullptr;
  return name ? name : "application/unknown";
}

unsigned WSPContentTypeToCode(const char* name) { return core::WSPContentTypeCodeUpTo(name, kLastCodedType); }

std::string GetExtensionForContentType(const char* contentType) {
  return core::GetExtensionForContentType(contentType, kMMSContentTypesSection);
}

uint8_t GetMMSMessageType(const uint8_t* pdu, size_t length) {
  if (!pdu) return core::kMMSSendReq;
  std::optional<std::vector<uint8_t>> field = FindMMSHeaderField(pdu, length, core::kMMSFieldMessageType, 16);
  // The field comes with its name octet first, so two octets are the least that hold a value, and
  // the value is at index 1.
  if (!field || field->size() < 2) return core::kMMSSendReq;
  return (*field)[1];
}

bool IsMMSDeliveryReport(const uint8_t* pdu, size_t length) {
  return GetMMSMessageType(pdu, length) == core::kMMSDeliveryInd;
}

const core::MMSDecodeProfile& MMSCDecodeProfile() {
  // Built once on the first call; C++ makes the initialisation of a local static thread-safe, and
  // callers share the constant result.
  static const core::MMSDecodeProfile profile = [] {
    core::MMSDecodeProfile p;
    p.typeName = WSPContentTypeToName;
    p.contentLocationName = "Content-Location";
    p.contentTypeParamsFiltered = true;
    p.walkTag = "ParseMMSMessageToFile";
    p.contentIdNamesPart = false;
    p.anglesInvalidInNames = true;
    p.maxContentId = 255;
    p.extensionTypeSection = kMMSContentTypesSection;
    return p;
  }();
  return profile;
}

}  // namespace mmsc
