// Fuzz target: the web-view builder over an arbitrary header text file,
// templates and part files. The input is cut at "\n--8<--\n" into the
// .HDR text, the WML template, the HTM template and the files p0, p1, ...
// of the part folder; its first octet chooses the view kind and whether
// the templates count as files (so "MMWAPTemplate-" values apply).
// Properties: no "<script" in a view that its template did not hold (every
// value is escaped), views stay within their limit, no file is made
// outside the part folder, and no "temp-" file is left behind.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/delivery/web_views.h"
#include "platform/base/osfile.h"

namespace {

std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> out;
  const std::string cut = "\n--8<--\n";
  size_t at = 0;
  for (size_t next = text.find(cut); next != std::string::npos && out.size() < 40; next = text.find(cut, at)) {
    out.push_back(text.substr(at, next - at));
    at = next + cut.size();
  }
  out.push_back(text.substr(at));
  return out;
}

bool HasScript(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("<script") != std::string::npos;
}

std::set<std::string> FilesOutside(const std::string& root, const std::string& parts) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string path = it->path().string();
    if (path.rfind(parts, 0) != 0) out.insert(path);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string root = ScratchFolder() + "v/";
  const std::string parts = root + "msg/";
  std::filesystem::remove_all(root);
  FUZZ_CHECK(osf::MakeDirs(parts));
  FUZZ_CHECK(osf::WriteFileAtomic(ScratchFolder() + "outside.txt", "outside"));
  std::vector<std::string> pieces = Pieces(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  pieces.resize(std::max<size_t>(pieces.size(), 3));
  FUZZ_CHECK(osf::WriteFileAtomic(root + "msg.HDR", pieces[0]));
  for (size_t i = 3; i < pieces.size(); ++i) FUZZ_CHECK(osf::WriteFileAtomic(parts + "p" + std::to_string(i - 3), pieces[i]));
  const std::set<std::string> before = FilesOutside(ScratchFolder(), parts);

  mmsc::ViewRequest r;
  r.kind = data[0] & 1 ? mmsc::ViewKind::kWebPush : mmsc::ViewKind::kCode;
  r.hdrPath = root + "msg.HDR";
  r.wml = {pieces[1], (data[0] & 2) != 0};
  r.htm = {pieces[2], (data[0] & 2) != 0};
  r.templateValues = {{"Shop", "<script>x</script>"}, {"FROM", "<script>"}};
  r.displayName = "<script>alert(1)</script>";
  r.sender = "+4790000001";
  r.phoneNumber = "<script>";
  r.code = 42;
  r.localId = "20240131/07/0A1B2C3D";
  r.preview = [](const std::string& source, const std::string& preview) { osf::CopyFile(source, preview); };
  mmsc::BuiltViews v = mmsc::BuildMMSViews(r);

  FUZZ_CHECK(HasScript(pieces[1]) || !HasScript(v.wml));
  FUZZ_CHECK(HasScript(pieces[2]) || !HasScript(v.htm));
  FUZZ_CHECK(v.wml.size() <= 2 * mmsc::kMaxViewSize && v.htm.size() <= 2 * mmsc::kMaxViewSize);
  FUZZ_CHECK(FilesOutside(ScratchFolder(), parts) == before);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(parts, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    FUZZ_CHECK(it->path().filename().string().rfind("temp-", 0) != 0);
  FUZZ_CHECK(mmsc::CleanViewText(v.subject) == v.subject);
  return 0;
}
