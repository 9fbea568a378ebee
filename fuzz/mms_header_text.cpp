// Fuzz target: the MMS header text file as the 2-way MMS thread reads it
// (any bytes in an .hdr of the MMS-IN store). Properties: the form fields
// hold no CR or LF; part paths given by the text never resolve outside
// the message's part folder in the scratch tree (which also holds a file
// beside that folder).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/mms_text_file.h"
#include "fuzz/fuzz_util.h"
#include "gateway/inbound/twoway_mms.h"
#include "platform/base/osfile.h"

// The content of the file beside the message's folder: never uploaded,
// unless the input itself holds the text (then a field may carry it).
static const char kSecret[] = "s3cret-file-beside-the-folder";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    std::string dir = ScratchFolder();
    osf::MakeDirs(dir + "0000ABCD/");
    osf::WriteFileAtomic(dir + "0000ABCD/a.txt", "part");
    osf::WriteFileAtomic(dir + "SECRET.INI", kSecret);
    return dir;
  }();
  core::MMSHeaderText text = core::ParseMMSHeaderText(std::string_view(reinterpret_cast<const char*>(data), size));
  gw::TwoWayMMSFields f = gw::ReadTwoWayMMSFields(text);
  for (const std::string* v : {&f.messageType, &f.status, &f.messageId, &f.from, &f.phoneNumber, &f.subject})
    FUZZ_CHECK(v->find('\r') == std::string::npos && v->find('\n') == std::string::npos && v->size() <= 249);
  std::string header = folder + "0000ABCD.hdr";
  for (const core::MMSTextPart& part : text.parts) {
    std::optional<std::string> file = core::ResolveMMSPartPath(header, part.path);
    if (file) FUZZ_CHECK(file->find("/0000ABCD/") != std::string::npos && file->find("SECRET") == std::string::npos);
  }
  std::string body = gw::BuildTwoWayMMSBody(header, text, f);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find(kSecret) == std::string_view::npos) FUZZ_CHECK(body.find(kSecret) == std::string::npos);
  return 0;
}
