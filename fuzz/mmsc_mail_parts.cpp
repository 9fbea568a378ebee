// Fuzz target: the service centre's profile of the received-mail part walk
// (allowed types, type repair, bounded nesting and parts). The input's
// first line is the boundary, the rest the mail after its header block.
// Properties: every file made lies in the mail's part folder and no name
// there begins with '-'; the text form holds one location line per saved
// part, each naming "M1/<file>" of a file that exists, and nothing but
// part lines; at most the part cap is saved.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/mail/mail_parts.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    std::string h = ScratchFolder() + "home/";
    std::filesystem::create_directories(h);
    setenv("VANTREL_HOME", h.c_str(), 1);
    setenv("VANTREL_PROGRAM_DIR", h.c_str(), 1);
    osf::WriteFileAtomic(h + "MMSC.INI", "[MMSC]\r\n");
    osf::WriteFileAtomic(h + "MMSCTYPE.INI", "[MMS Content Types]\r\ntext/html=.html\r\nmultipart/related=.mpr\r\n");
    MMSCIniSetFilename((h + "MMSC.INI").c_str());
    return h;
  }();
  const std::string decode = mmsc::GetMailDecodeDirectory();
  std::filesystem::remove_all(home + "MMSCIN");
  const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  size_t lineEnd = nl ? static_cast<size_t>(nl - data) : size;
  std::string boundary(reinterpret_cast<const char*>(data), lineEnd < 200 ? lineEnd : 200);
  boundary.resize(strnlen(boundary.c_str(), boundary.size()));
  while (!boundary.empty() && boundary.back() == '\r') boundary.pop_back();
  size_t from = nl ? lineEnd + 1 : size;
  MemFile mailMem(data + from, size - from);
  osf::File mail, form;
  FUZZ_CHECK(osf::OpenFile(mailMem.Path(), osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, mail) == 0);
  FUZZ_CHECK(osf::MakeDirs(decode));
  FUZZ_CHECK(osf::OpenFile(decode + "M1.HDR", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, form) ==
             0);
  int count = mmsc::ParseMailPartsToTextForm(mail, "--" + boundary, "M1", form);
  form.Close();
  FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= mmsc::kMaxMailParts);
  std::string text;
  FUZZ_CHECK(osf::ReadWholeFile(decode + "M1.HDR", text));
  int locations = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = text.substr(at, end - at);
    FUZZ_CHECK(line.rfind("X-OrvoMMS-Content-", 0) == 0);
    const std::string prefix = "X-OrvoMMS-Content-Location: M1/";
    if (line.rfind("X-OrvoMMS-Content-Location:", 0) == 0) {
      FUZZ_CHECK(line.rfind(prefix, 0) == 0);
      std::string file = line.substr(prefix.size(), line.find(';', prefix.size()) - prefix.size());
      FUZZ_CHECK(!file.empty() && file[0] != '-' && file.find('/') == std::string::npos);
      FUZZ_CHECK(osf::FileExists(decode + "M1/" + file));
      ++locations;
    }
    at = end + 2;
  }
  FUZZ_CHECK(locations == count);
  for (const std::string& f : FolderEntries(home + "MMSCIN")) FUZZ_CHECK(f == "DECODE");
  for (const std::string& f : FolderEntries(decode)) FUZZ_CHECK(f == "M1" || f == "M1.HDR");
  for (const std::string& f : FolderEntries(decode + "M1")) {
    FUZZ_CHECK(f[0] != '-');
    FUZZ_CHECK(std::filesystem::is_regular_file(decode + "M1/" + f));
  }
  return 0;
}
