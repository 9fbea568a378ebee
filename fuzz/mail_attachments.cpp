// Fuzz target: a received mail's parts written out beside it. The input's
// first line is the boundary, the rest the mail after its header block.
// Every file made must lie in the part folder, and the summary must hold
// one location line per stored part and nothing but summary lines.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/mail_attachments.h"
#include "core/util/fileutil.h"
#include "fuzz/fuzz_util.h"

using namespace core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  size_t lineEnd = nl ? static_cast<size_t>(nl - data) : size;
  std::string boundary(reinterpret_cast<const char*>(data), lineEnd < 200 ? lineEnd : 200);
  boundary.resize(strnlen(boundary.c_str(), boundary.size()));
  while (!boundary.empty() && boundary.back() == '\r') boundary.pop_back();
  size_t from = nl ? lineEnd + 1 : size;
  MemFile mailMem(data + from, size - from);
  MemFile summaryMem(nullptr, 0);
  osf::File mail, summary;
  FUZZ_CHECK(osf::OpenFile(mailMem.Path(), osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, mail) == 0);
  FUZZ_CHECK(osf::OpenFile(summaryMem.Path(), osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting, false,
                           summary) == 0);
  const std::string base = ScratchFolder();
  int count = ParseAttachmentsFromInboundMessage(mail, "--" + boundary, base, "m.DEC", summary);
  std::string text;
  FUZZ_CHECK(summary.Seek(0) && summary.ReadAll(text));
  size_t locations = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = text.substr(at, end - at);
    FUZZ_CHECK(line.rfind("X-OrvoMMS-Content-", 0) == 0);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    if (line.rfind("X-OrvoMMS-Content-Location: m.DEC/", 0) == 0) ++locations;
    at = end + 2;
  }
  FUZZ_CHECK(static_cast<size_t>(count) == locations);
  std::vector<std::string> top = FolderEntries(base);
  FUZZ_CHECK(top.empty() || (top.size() == 1 && top[0] == "m.DEC"));
  if (!top.empty()) {
    FUZZ_CHECK(FolderEntries(base + "m.DEC").size() == static_cast<size_t>(count));
    DeleteDirectoryTree(base + "m.DEC");
  }
  return 0;
}
