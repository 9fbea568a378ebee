// Fuzz target: the inbox's reader of a delivered mail (<name>.RFC): its
// header block into the summary <name>.HDR and its parts into <name>.DEC.
// Nothing may appear beside the three, and the summary holds only the
// header lines it copies and part lines.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
#include "gateway/admin/admin_inbox.h"
#include "platform/base/osfile.h"

using namespace gw;

namespace {

constexpr const char* kAllowed[] = {"From:", "To:", "Cc:", "Date:", "Message-ID:", "Subject:", "X-Mms-",
                                    "X-OrvoMMS-Content-Location: m.DEC/", "X-OrvoMMS-Content-ID: "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = ScratchFolder();
  FUZZ_CHECK(osf::WriteFileAtomic(dir + "m.RFC", std::string(reinterpret_cast<const char*>(data), size)));
  FUZZ_CHECK(EnsureMailSummary(dir + "m.RFC"));
  std::string text;
  FUZZ_CHECK(osf::ReadWholeFile(dir + "m.HDR", text));
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = text.substr(at, end - at);
    bool ok = false;
    for (const char* prefix : kAllowed) ok = ok || StartsWithNoCase(line.c_str(), prefix);
    FUZZ_CHECK(ok);
    at = end + 2;
  }
  for (const std::string& name : FolderEntries(dir)) FUZZ_CHECK(name == "m.RFC" || name == "m.HDR" || name == "m.DEC");
  DeleteDirectoryTree(dir + "m.DEC");
  ::unlink((dir + "m.HDR").c_str());
  ::unlink((dir + "m.RFC").c_str());
  return 0;
}
