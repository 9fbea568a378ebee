// mail_parts: see mail_parts.h.
#include "mmsc/mail/mail_parts.h"

#include <strings.h>

#include "core/debug_log.h"
#include "core/mail_attachments.h"
#include "core/media_convert.h"
#include "mmsc/adapt/media_tools.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_content_filter.h"
#include "mmsc/core/mmsc_settings.h"

namespace mmsc {

namespace {

// Fills the profile with which the shared MIME walk handles a received mail, and lends it two
// callbacks. IsStoredPartType decides whether a part is kept as a file, and ConvertMailPartMedia
// then gets the saved file and may replace it. The second one changes name and type through its
// references, so its caller goes on with the converted file.
constexpr const char* kTag = "ParseAttachmentsFromInboundMessage";

// Only the last dot counts: "a.b.wav" with ".amr" gives "a.b.amr", and a name without a dot just
// gets the extension added.
std::string WithExtension(const std::string& name, const char* extension) {
  size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

// Replaces the part by its converted file when the converter left one.
void TakeConverted(const std::string& folder, std::string& name, std::string& type, const std::string& converted,
                   const char* newType) {
  // The output file is the only sign of success. The original is removed after this check, so a
  // failed conversion loses nothing.
  if (!osf::FileExists(folder + converted)) return;
  osf::RemoveFile(folder + name);
  name = converted;
  type = newType;
}

// What an MMS may carry as one part; a multipart is always opened (also
// where SMTPAllowAllContentTypes allows every type).
bool IsStoredPartType(const char* contentType) {
  return strncasecmp(contentType, "multipart/", 10) != 0 && IsMMSContentTypeAllowed(contentType);
}

}  // namespace

std::string GetMailDecodeDirectory() { return GetMailQueueDirectory(kMMSCInFolder) + "DECODE/"; }

void ConvertMailPartMedia(const std::string& folder, std::string& name, std::string& contentType) {
  auto settings = CurrentMMSCSettings();
  const char* type = contentType.c_str();
  if (settings->ConvertEMailWAVAMR && (strcasecmp(type, "audio/wav") == 0 || strcasecmp(type, "audio/x-wav") == 0)) {
    std::string target = WithExtension(name, ".amr");
    // Equal names would make the converter read and write one file. A target that already exists
    // would pass for a fresh result in TakeConverted, so the part then stays as it is.
    if (target == name || osf::FileExists(folder + target)) return;
    ConvertWAVtoAMR(folder + name, folder + target);
    TakeConverted(folder, name, contentType, target, "audio/amr");
  } else if (settings->ConvertEMailBMPJPG && strcasecmp(type, "image/bmp") == 0) {
    std::string target = WithExtension(name, ".jpg");
    if (target == name || osf::FileExists(folder + target)) return;
    core::ConvertImage(folder + name, folder + target, true, 0, 0, MMSCMediaTools().media);
    TakeConverted(folder, name, contentType, target, "image/jpeg");
  }
}

int ParseMailPartsToTextForm(osf::File& mail, const std::string& boundary, const std::string& mailName,
                             osf::File& textForm) {
  core::MailPartProfile profile;
  profile.allowed = IsStoredPartType;
  profile.repairTypes = true;
  profile.convert = ConvertMailPartMedia;
  profile.maxParts = kMaxMailParts;
  profile.logTag = kTag;
  return core::ParseAttachmentsFromInboundMessage(mail, boundary, GetMailDecodeDirectory(), mailName, textForm,
                                                  profile);
}

}  // namespace mmsc
