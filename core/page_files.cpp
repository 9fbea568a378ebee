// page_files: see page_files.h.
#include "core/page_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "core/content_types.h"
#include "core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace core {
namespace {

bool HasUnsafePart(const std::string& rest) {
  if (rest.empty() || rest[0] == '/' || rest[0] == '\\' || rest.find(':') != std::string::npos) return true;
  // The file calls take C strings and would stop at the NUL, so they would look up a shorter name
  // than the one checked here.
  if (rest.find('\0') != std::string::npos) return true;
  size_t pos = 0;
  while (pos <= rest.size()) {
    // Both separators end a part, so "a\..\b" is refused as well, although FindPathNoCase splits
    // at '/' alone.
    size_t end = rest.find_first_of("/\\", pos);
    if (end == std::string::npos) end = rest.size();
    if (rest.compare(pos, end - pos, "..") == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Each path component looked up without regard to case.
std::string FindPathNoCase(std::string dir, const std::string& rest) {
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(pos, end - pos);
    // Empty parts, as in "css//main.css" or after a trailing '/', are skipped.
    if (!part.empty()) {
      std::string found = osf::FindFileNoCase(dir + "/", part);
      if (found.empty()) return "";
      // The next part is looked up below the name as spelled on disk, so the finished path has the
      // real case throughout.
      dir = found;
    }
    pos = end + 1;
  }
  return dir;
}

}  // namespace

std::string ResolvedPageFolder(const std::string& folder) {
  char program[MAX_PATH];
  GetRealProgramDirectory(program);
  std::string dir = osf::FindFileNoCase(program, folder);
  char resolved[PATH_MAX];
  if (dir.empty() || !realpath(dir.c_str(), resolved)) return "";
  return resolved;
}

std::string FindPageFile(const std::string& folder, const std::string& rest) {
  std::string root = ResolvedPageFolder(folder);
  if (root.empty() || HasUnsafePart(rest)) return "";
  std::string found = FindPathNoCase(root, rest);
  // The lookup goes by name and does not notice a link that leads elsewhere; ResolveInside tests
  // where the found path really ends up.
  std::string path = found.empty() ? "" : ResolveInside(root, found);
  struct stat st{};
  // A request for a subfolder, such as "images/", gets this far and is refused here as not being a
  // regular file.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return path;
}

std::string PageFileContentType(const std::string& path) {
  // Without a '/' rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
  // Cutting the folders off first keeps their dots out: "/v1.2/readme" has no extension.
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "application/octet-stream" : GetContentTypeForExtension(name.substr(dot));
}

}  // namespace core
