// Fuzz target: the request rules of the retrieval pages of SMS routes.
// Input: one raw HTTP request. Properties: the path is bounded, holds no
// control character and no leading '/'; a plain file name holds no
// separator; a code file lies in the two code folders under the view key,
// no component of it is empty, "." or "..", and it holds no '\', ':' or
// control character; the login page shows the request values escaped.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/vasp/mmssms_request.h"

namespace {

std::string Value(std::vector<char>& request, const char* name, size_t max) {
  std::string value(max + 1, '\0');
  mmsc::GetRequestParameter(request.data(), name, value.data(), value.size());
  value.resize(std::char_traits<char>::length(value.c_str()));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> request(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  request.push_back('\0');
  std::string path = mmsc::MMSSMSRequestPath(request.data());
  FUZZ_CHECK(path.size() <= mmsc::kMaxMMSSMSPath);
  FUZZ_CHECK(path.empty() || path.front() != '/');
  for (unsigned char c : path) FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != ' ');
  if (mmsc::IsMMSSMSPlainFileName(path)) FUZZ_CHECK(path.find_first_of("/\\?") == std::string::npos);
  bool wml = mmsc::IsMMSSMSWMLRequest(request.data());
  std::string number = Value(request, "PhoneNumber", mmsc::kMaxMMSSMSPhoneNumber);
  std::string code = Value(request, "Code", mmsc::kMaxMMSSMSCode);
  std::string ref = Value(request, "Ref", mmsc::kMaxMMSSMSRef);
  FUZZ_CHECK(number.size() <= mmsc::kMaxMMSSMSPhoneNumber && ref.size() <= mmsc::kMaxMMSSMSRef);
  mmsc::MMSSMSCodeFile f = mmsc::ResolveMMSSMSCode(number, code, ref, wml);
  if (f.kind == mmsc::MMSSMSCodeFile::kFile) {
    FUZZ_CHECK(f.file.compare(0, f.view.size(), f.view) == 0);
    FUZZ_CHECK(f.view.size() >= 7 && f.view[2] == '/' && f.view[5] == '/');
    // No component climbs or stands for its folder ("abc..HTM" is a name).
    for (size_t at = 0; at <= f.file.size();) {
      size_t end = f.file.find('/', at);
      if (end == std::string::npos) end = f.file.size();
      std::string part = f.file.substr(at, end - at);
      FUZZ_CHECK(part != "." && part != ".." && !part.empty());
      at = end + 1;
    }
    for (unsigned char c : f.file) FUZZ_CHECK(c >= 0x20 && c != '\\' && c != ':');
    size_t slashes = 0;
    for (char c : f.file) slashes += c == '/';
    FUZZ_CHECK(slashes == (ref.empty() ? 2u : 3u));
  }
  std::string page = mmsc::FillMMSSMSLoginPage("<p>@@PhoneNumber@@|@@CODE@@|@@errormessage@@</p>", "Invalid Code",
                                               number, code);
  FUZZ_CHECK(page.compare(0, 3, "<p>") == 0 && page.compare(page.size() - 4, 4, "</p>") == 0);
  std::string inner = page.substr(3, page.size() - 7);
  FUZZ_CHECK(inner.find_first_of("<>\"'") == std::string::npos);
  return 0;
}
