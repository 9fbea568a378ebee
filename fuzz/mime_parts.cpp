// Fuzz target: taking MIME structures apart. The first byte picks the
// parser: a multipart/form-data upload rewritten into form text (files
// saved in a scratch folder, never outside it), a stored part copied out as
// base64, quoted-printable or plain text up to its boundary (the boundary
// is the input's first line), or quoted-printable text, which must decode
// back to what was encoded.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/mime_parts.h"
#include "fuzz/fuzz_util.h"

using namespace core;

namespace {


void Multipart(const uint8_t* data, size_t size) {
  const std::string upload = ScratchFolder() + "UPLOAD/";
  std::string request(reinterpret_cast<const char*>(data), size);
  ParseMultipart(request, upload);
  for (const std::string& name : FolderEntries(ScratchFolder())) FUZZ_CHECK(name == "UPLOAD");
  for (const std::string& name : FolderEntries(upload)) FUZZ_CHECK(unlink((upload + name).c_str()) == 0);
}

void CopyPart(int kind, const uint8_t* data, size_t size) {
  const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  size_t lineEnd = nl ? static_cast<size_t>(nl - data) : size;
  std::string boundary(reinterpret_cast<const char*>(data), lineEnd < 200 ? lineEnd : 200);
  boundary.resize(strnlen(boundary.c_str(), boundary.size()));
  size_t from = nl ? lineEnd + 1 : size;
  MemFile inMem(data + from, size - from);
  MemFile outMem(nullptr, 0);
  osf::File in, out;
  FUZZ_CHECK(osf::OpenFile(inMem.Path(), osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, in) == 0);
  FUZZ_CHECK(osf::OpenFile(outMem.Path(), osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting, false,
                           out) == 0);
  // Part after part, as a message is walked.
  for (int part = 0; part < 8; ++part) {
    int end = kind == 0   ? CopyMIMEPartBase64(in, out, boundary.c_str())
              : kind == 1 ? CopyMIMEPartQuotedPrintable(in, out, boundary.c_str())
                          : CopyMIMEPartPlain(in, out, boundary.c_str());
    if (end) break;
    char skip[512];
    if (in.Read(skip, sizeof skip) <= 0) break;  // past the boundary line
  }
}

void QuotedPrintable(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string encoded = text;
  EncodeQuotedPrintable(encoded);
  FUZZ_CHECK(std::memchr(encoded.data(), '\0', encoded.size()) == nullptr);
  std::vector<char> back(encoded.begin(), encoded.end());
  back.push_back('\0');
  size_t n = DecodeQuotedPrintable(back.data());
  FUZZ_CHECK(std::string(back.data(), n) == text);
  std::vector<char> raw(data, data + size);
  raw.push_back('\0');
  FUZZ_CHECK(DecodeQuotedPrintable(raw.data()) <= size);
  (void)IsMIMEBoundaryLine(raw.data(), "--b0undary");
  (void)IsMIMECloseBoundaryLine(raw.data(), "b0undary");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int which = data[0] % 5;
  ++data;
  --size;
  if (which == 0)
    Multipart(data, size);
  else if (which <= 3)
    CopyPart(which - 1, data, size);
  else
    QuotedPrintable(data, size);
  return 0;
}
