// mail_parts: the parts of a received mail saved as files for the MMS it
// becomes: the service centre's profile of the shared MIME walk
// (core/mail_attachments.h).
//
// Contract:
//  - GetMailDecodeDirectory(): <ProgramData>MMSCIN/DECODE/. A mail
//    <name>.RFC has its text form <name>.HDR and its part folder <name>/
//    there; part lines name "<name>/<file>", relative to DECODE.
//  - ParseMailPartsToTextForm(mail, boundary, mailName, textForm): mail is
//    positioned before the first boundary line, boundary is "--" and the
//    parameter, mailName the mail's name without extension. Stores only
//    types an MMS may carry (IsMMSContentTypeAllowed), the others logged
//    as "Skipping %s, content type %s"; opens nested multiparts only of
//    types that are not allowed, and every multipart/* (at most 10 levels); takes types from file
//    name extensions where the declared one is octet-stream or not
//    allowed; converts WAV to AMR and BMP to JPEG when ConvertEMailWAVAMR
//    and ConvertEMailBMPJPG say so; stops after kMaxMailParts parts. The
//    part lines go into textForm. Returns the number of parts saved.
//  - ConvertMailPartMedia(folder, name, type): the WAV and BMP conversions
//    of one saved part file: on success the converted file replaces it and
//    name and type become the new ones; otherwise nothing changes.
//  - Any thread; conversions block the caller (each program may run 300 s).
#pragma once
#include <cstddef>
#include <string>

#include "platform/base/osfile.h"

namespace mmsc {

inline constexpr size_t kMaxMailParts = 1001;

std::string GetMailDecodeDirectory();
int ParseMailPartsToTextForm(osf::File& mail, const std::string& boundary, const std::string& mailName,
                             osf::File& textForm);
void ConvertMailPartMedia(const std::string& folder, std::string& name, std::string& contentType);

}  // namespace mmsc
