// adapt_parts: the per-part rules of content adaptation (content_adapt.h)
// and the small pieces both adaptations share. Used only inside
// mmsc/adapt.
//
// Contract:
//  - AdaptPart(folder, part, caps, tools, mayDrop, tag): images (resize to
//    the device's resolution, else convert to the first accepted of JPEG,
//    GIF, PNG; WBMP first for a downloaded file on a device without
//    colour), audio (relabel between the WAV and AMR names, else convert
//    WAV<->AMR), calendars (relabel), and any other type not accepted
//    (application/smil and text/plain always are): the result is
//    unchanged, changed (new file in folder and/or type) or, with mayDrop,
//    dropped with its numbered line (1-16).
//  - ReadMMSCaps(profile, tag): resolution, MmsMaxMessageSize, ColorCapable
//    and the MmsCcppAccept + DownloadableSoftwareSupport list, logged.
//  - TakeOver(path, file, ...): opens path, unlinks it and puts it in file
//    (rewound); false leaves file alone.
//  - WorkFolder: <MMSC data>TEMP/ (made); NewWorkName: eight random hex
//    digits free as .HDR and as a folder there.
//  - ComposerProgram(seconds): the composer's path and time limit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/adapt/content_adapt.h"
#include "mmsc/adapt/device_profile.h"
#include "mmsc/adapt/media_tools.h"

namespace mmsc {

struct Caps {
  ProfileSize max;
  uint32_t maxSize = 0;
  bool colour = true;
  std::vector<std::string> accept;
  bool Takes(std::string_view type) const { return IsContentTypeAccepted(type, accept); }
};

enum class Outcome { kUnchanged, kChanged, kDropped };
struct PartResult {
  Outcome outcome = Outcome::kUnchanged;
  std::string name;  // file name (no folder)
  std::string type;  // the whole content type as listed
  int line = 0;      // the numbered line of a drop
};

// The media type of a content type (before its first ';').
std::string MediaType(std::string_view type);
std::string ExtensionOf(const std::string& name);

PartResult AdaptPart(const std::string& folder, const PartResult& in, const Caps& caps, const MMSCTools& tools,
                     bool mayDrop, const char* tag);
Caps ReadMMSCaps(std::string_view profile, const char* tag);
bool TakeOver(const std::string& path, osf::File& file, const char* tag, const char* what);
std::string WorkFolder();
std::string NewWorkName(const std::string& folder);
std::string ComposerProgram(int& seconds);

}  // namespace mmsc
