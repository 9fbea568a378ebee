// content_adapt: a stored message, or a single content file, made fit for
// the handset that fetches it: images too large resized, images, sounds
// and calendar entries of types it does not take converted or relabelled,
// what cannot be made acceptable dropped (with its SMIL element), long
// part names shortened, and a message still too large replaced by a short
// text saying so. The stored file is never changed.
//
// Contract:
//  - Work happens in the adaptation folder <MMSC data>TEMP/ under random
//    names: XXXXXXXX.HDR (the text form, mms_text_file.h), the part folder
//    XXXXXXXX/ and, from the composer, XXXXXXXX.MMS. Everything but a
//    returned copy is removed before return. A returned copy is open, its
//    name already unlinked, so it goes when the caller closes it.
//  - ConvertMMSFileForUAProf(file, profile): profile is the device
//    profile's text (empty: no limits). True when file was replaced by the
//    recomposed message (positioned at its start); false leaves file as it
//    was (rewound). A message is recomposed when a part changed or was
//    dropped, when the size limit applied, or with [MMSC] ReplaceCIDinSMIL
//    and a src="cid: in it; the composer (jaspel of the program folder,
//    an argument vector, killed after 300 s) failing or writing nothing
//    leaves the stored message to be served.
//  - ConvertWAPContentFileForUAProf(headerBlock, contentType, path, file,
//    profile): the same rules for one file, never dropping it; the
//    request's Accept types and the profile's CcppAccept and
//    DownloadableSoftwareSupport lists decide. True when file and
//    contentType were replaced by a converted copy.
//  - IsContentTypeAccepted: an empty list, an equal entry (any case), an
//    entry beginning '*', an entry "x/*" whose text before '*' begins the
//    type (any case), or text/plain.
//  - UpdateSMIL(smil, updates): for each src="..." value (blanks around
//    '=', quotes optional) that begins with an update's old name (any
//    case) not followed by a letter or digit: a new name replaces it; an
//    empty new name removes the whole element holding the attribute
//    (through its end tag, or through "/>" of a self-closing one; an
//    element without its end tag stays). The text grows as needed. True
//    when anything changed.
//  - AddDRMMessageBoundary(contentType, file): for the type
//    application/vnd.oma.drm.message (any case) whose file's first line
//    begins "--", the type gets "; boundary=" and the rest of that line
//    in double quotes (unless that would pass kMaxDRMContentType
//    characters); the file is left at its start.
//  - SetMessageComposerForTests(program, seconds): another composer and
//    time limit (empty program: the real one).
//  - Debug lines under "ConvertMMSFileForUAProf" / "ConvertWAPContentFileForUAProf"
//    and "SMILUpdate". Any thread; calls share nothing but the folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/osfile.h"

namespace mmsc {

bool IsContentTypeAccepted(std::string_view type, const std::vector<std::string>& accept);

struct SMILUpdate {
  std::string oldName;
  std::string newName;  // empty: the element goes
};
bool UpdateSMIL(std::string& smil, const std::vector<SMILUpdate>& updates);

bool ConvertMMSFileForUAProf(osf::File& file, const std::string& profile);
bool ConvertWAPContentFileForUAProf(std::string_view headerBlock, std::string& contentType, const std::string& path,
                                    osf::File& file, const std::string& profile);

inline constexpr const char* kDRMMessageType = "application/vnd.oma.drm.message";
inline constexpr size_t kMaxDRMContentType = 1024;
void AddDRMMessageBoundary(std::string& contentType, osf::File& file);

void SetMessageComposerForTests(const std::string& program, int seconds);

}  // namespace mmsc
