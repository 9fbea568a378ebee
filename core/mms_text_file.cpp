/*
 * Builds and reads the text form of an MMS and ties the part paths in it to files on disk.
 * MMSPartLocationLine puts a value together and hands it to MMSHeaderLine, which cleans it;
 * ParseMMSHeaderText goes the other way and keeps part paths as written. Such a path must pass
 * through one of the two resolvers before a file is opened by it. CreateMMSPartFile makes new part
 * files and hands back the name used, which may differ from the one asked for. No state is kept
 * between calls.
 */
#include "core/mms_text_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/mms_decode.h"
#include "core/queue_create.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"

namespace core {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Nothing for a path holding a NUL octet: no file has such a name, and
// realpath would resolve only the text before it (a different file).
std::optional<std::string> RealPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char resolved[PATH_MAX];
  // realpath fails for a missing file, so a result also proves that the path existed at this
  // moment. Links and ".." are gone from it, which the prefix comparisons in both resolvers rely
  // on.
  if (!realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

std::string MMSHeaderLine(std::string_view name, std::string_view value) {
  return CleanMMSHeaderText(name) + ": " + CleanMMSHeaderText(value) + "\r\n";
}

std::string MMSPartLocationLine(std::string_view folder, std::string_view file, std::string_view contentType,
                                std::string_view charset) {
  // Folder "0000002A", file "1.txt", type "text/plain" and charset "utf-8" give
  // "0000002A/1.txt;text/plain;charset=utf-8". A charset without a type is dropped, because the
  // parser takes the text after the first ';' as the type.
  std::string value = std::string(folder) + "/" + std::string(file);
  if (!contentType.empty()) {
    value += ";" + std::string(contentType);
    if (!charset.empty()) value += ";charset=" + std::string(charset);
  }
  return MMSHeaderLine(kMMSContentLocationLine, value);
}

MMSHeaderText ParseMMSHeaderText(std::string_view text) {
  MMSHeaderText out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // A last line without LF moves at to the end of the text, which ends the loop.
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    // The first ':' splits the line, so a value may hold further colons.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon));
    std::string value(Trim(line.substr(colon + 1)));
    // The first location line switches the parser over for good: once out.parts has an entry, a
    // line with another name is no longer stored as a field.
    if (EqualNoCase(name, kMMSContentLocationLine)) {
      MMSTextPart part;
      size_t semi = value.find(';');
      part.path = value.substr(0, semi);
      if (semi != std::string::npos) part.contentType = value.substr(semi + 1);
      out.parts.push_back(std::move(part));
    } else if (!out.parts.empty()) {
      if (EqualNoCase(name, kMMSContentIdLine)) {
        out.parts.back().contentId = value;
      } else if (EqualNoCase(name, kMMSContentHeaderLine)) {
        out.parts.back().headers.push_back(value);
      }
    } else if (!name.empty()) {
      out.fields.emplace_back(std::string(name), std::move(value));
    }
  }
  return out;
}

// The pointer leads into text.fields, so it is valid only while text lives and its fields stay
// unchanged.
const std::string* FindMMSTextField(const MMSHeaderText& text, std::string_view name) {
  for (const auto& [n, v] : text.fields) {
    if (EqualNoCase(n, name)) return &v;
  }
  return nullptr;
}

std::optional<std::string> ResolveMMSPartPath(const std::string& headerPath, const std::string& partPath) {
  size_t slash = headerPath.rfind('/');
  // For "/q/0000002A.hdr" dir is "/q/" and stem becomes "0000002A". Without a slash dir stays
  // empty and the paths are relative to the current directory.
  std::string dir = slash == std::string::npos ? std::string() : headerPath.substr(0, slash + 1);
  std::string stem = headerPath.substr(dir.size());
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.resize(dot);
  size_t cut = partPath.find_first_of("/\\");
  if (cut == std::string::npos) return std::nullopt;
  std::string folder = partPath.substr(0, cut);
  std::string file = partPath.substr(cut + 1);
  if (!EqualNoCase(folder, stem) || file.empty() || file == "." || file == ".." ||
      file.find_first_of("/\\") != std::string::npos)
    return std::nullopt;
  std::optional<std::string> realFolder = RealPath(dir + folder);
  std::optional<std::string> realFile = RealPath(dir + folder + "/" + file);
  // The added '/' keeps a sibling out: "/q/0000002AB/x" begins with "/q/0000002A" but not with
  // "/q/0000002A/". Position 0 limits rfind to a test of the start.
  if (!realFolder || !realFile || realFile->rfind(*realFolder + "/", 0) != 0) return std::nullopt;
  return realFile;
}

std::optional<std::string> ResolveMMSPartInFolder(const std::string& headerPath, const std::string& partPath) {
  if (partPath.empty() || partPath[0] == '/' || partPath[0] == '\\' || partPath.find(':') != std::string::npos)
    return std::nullopt;
  std::string relative = partPath;
  // With one kind of separator left, the scan below finds ".." in "a\..\b" too.
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    // Whole components are compared, so "..a" passes while "a/../b" is refused at its second
    // component.
    if (relative.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  size_t slash = headerPath.rfind('/');
  // A header file directly under the root leaves dir empty. It is then resolved as "/", while the
  // part path still gets its leading slash from the join.
  std::string dir = slash == std::string::npos ? std::string(".") : headerPath.substr(0, slash);
  std::optional<std::string> realFolder = RealPath(dir.empty() ? "/" : dir);
  std::optional<std::string> realFile = RealPath(dir + "/" + relative);
  if (!realFolder || !realFile) return std::nullopt;
  // The root already ends in its slash; "//" would match no resolved path.
  std::string prefix = *realFolder == "/" ? "/" : *realFolder + "/";
  if (realFile->rfind(prefix, 0) != 0) return std::nullopt;
  return realFile;
}

bool CreateMMSPartFile(const std::string& folder, std::string& name, osf::File& out) {
  std::string path = folder + name;
  if (FileExists(path)) MakeUniqueFileName(path);
  // Another process may take the name between the existence check and this call. Opening as
  // create-new turns that into EEXIST instead of sharing the other's file.
  int err = osf::OpenFile(path, osf::kReadWrite, osf::kShareReadWrite, osf::kCreateNew, false, out);
  if (err == 0) {
    name = path.substr(folder.size());
    return true;
  }
  // Only a name that was taken meanwhile is worth another try; a different error ends the call
  // with name unchanged.
  if (err != EEXIST) return false;
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (!CreateRandomNamedFile(out, path, folder, ext.c_str())) return false;
  name = path.substr(folder.size());
  return true;
}

}  // namespace core
