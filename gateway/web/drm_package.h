// drm_package: wraps a media file as an OMA DRM 1.0 DRM message
// (application/vnd.oma.drm.message): forward lock, or combined delivery
// with an ODRL rights object as XML or as WBXML.
//
// Contract:
//  - BuildDRMRightsXML: the rights object for the content named name with
//    message number `number`, one line of XML; the name and the
//    constraint texts are XML-escaped, so no option value adds elements.
//  - BuildDRMMessage: the .dm file's bytes (every line ends in CR LF, the
//    content's bytes unchanged), or nothing when the content type is
//    text/... or application/smil, or when the rights object does not
//    compile to WBXML.
//  - CreateDRMMessageFile: takes the next message number (GetNextUID) and
//    the content type of the file's name, and writes filePath + ".dm"
//    (replacing one that exists) under a temporary name renamed into
//    place, so a failed write never leaves a half file. False when nothing
//    was packaged (text or SMIL, unreadable source, rights that do not
//    compile, a write that failed); the caller then sends the file as it
//    is. Any thread may call.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

struct DRMOptions {
  bool forwardLock = false;    // package without rights
  bool includeRights = false;  // combined delivery: rights before the content
  bool rightsAsXML = false;    // rights as XML text, else compiled to WBXML
  bool play = false;
  bool display = false;
  bool execute = false;
  bool print = false;
  uint32_t count = 0;        // 0: no count constraint
  std::string start;         // datetime constraint start; empty: none
  std::string end;           // datetime constraint end; empty: none
  std::string interval;      // interval constraint; empty: none
};

std::string BuildDRMRightsXML(std::string_view name, uint32_t number, const DRMOptions& options);
std::optional<std::string> BuildDRMMessage(std::string_view name, std::string_view contentType,
                                           std::string_view content, uint32_t number, const DRMOptions& options);
bool CreateDRMMessageFile(const std::string& filePath, const DRMOptions& options);

}  // namespace gw
