// content_types: charset names and content types (see content_types.h).
#include "core/content_types.h"

#include <iconv.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>

#include "core/util/code_page.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace core {
namespace {

// Translates charset names to code pages, and file extensions to MIME types and back. Each lookup
// is a chain in which the first source with an answer wins: the built-in tables, then, for types,
// MMSCTYPE.INI where it applies, then the system's knowledge. The chains end differently: an
// unknown charset gives 0, an unknown extension gives a made-up "application/" type, and an
// unknown type gives an empty extension. The system's type list is parsed once, on first need, and
// then shared by all callers.
struct CharsetEntry {
  const char* name;
  unsigned codePage;
};

// The built-in "[Charset]" list.
constexpr CharsetEntry kBuiltInCharsets[] = {
    {"iso-8859-1", 1252}, {"us-ascii", 1252},   {"big5", 950},        {"big-5", 950},
    {"gbk", 936},         {"gb2312", 936},      {"gb2312-80", 936},   {"shift-jis", 932},
    {"shift_jis", 932},   {"iso-8859-2", 1250}, {"iso-8859-4", 1257}, {"iso-8859-5", 1251},
    {"iso-8859-6", 1256}, {"iso-8859-7", 1253}, {"iso-8859-8", 1255}, {"iso-8859-9", 1254},
};

// MIME names the Windows MIME database knows beyond the built-in list.
constexpr CharsetEntry kSystemCharsets[] = {
    {"utf-8", 65001},       {"utf8", 65001},         {"ascii", 20127},       {"iso-8859-3", 28593},
    {"iso-8859-10", 28600}, {"iso-8859-13", 28603},  {"iso-8859-15", 28605}, {"latin1", 1252},
    {"koi8-r", 20866},      {"koi8-u", 21866},       {"euc-jp", 51932},      {"euc-kr", 51949},
    {"iso-2022-jp", 50220}, {"ks_c_5601-1987", 949}, {"windows-874", 874},   {"tis-620", 874},
    {"x-sjis", 932},        {"ms_kanji", 932},       {"cn-gb", 936},         {"x-euc-tw", 950},
    {"iso-8859-11", 874},   {"csiso2022jp", 50220},
};

// Opens a converter to UTF-8 only to see whether iconv knows the charset, and closes it again at
// once.
bool Converts(unsigned codePage) {
  iconv_t cd = iconv_open("UTF-8", CodePageCharset(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// n of "<prefix><n>" (decimal digits only), 0 otherwise.
unsigned NumberAfter(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix, so a bare "cp" gives 0 and not an empty number.
  if (name.size() <= prefix.size() || !EqualNoCase(name.substr(0, prefix.size()), prefix)) return 0;
  unsigned n = 0;
  for (char c : name.substr(prefix.size())) {
    // The bound is tested before the next digit is added, so n stays at or below 1000009 and
    // cannot overflow however many digits follow.
    if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000) return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

constexpr const char* kBuiltInTypes[][2] = {
    {".mms", "application/vnd.wap.mms-message"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".txt", "text/plain"},
    {".smil", "application/smil"},
    {".wml", "text/vnd.wap.wml"},
};

// /etc/mime.types in place of the Windows MIME database: extension (lower
// case, without '.') to type, and type (lower case) to its first extension.
struct SystemMimeTypes {
  // Both maps keep the first entry for a key, so the order of lines in the file, and of extensions
  // on a line, decides between duplicates.
  std::map<std::string, std::string> byExtension;
  std::map<std::string, std::string> byType;
};

const SystemMimeTypes& SystemTypes() {
  static SystemMimeTypes types;
  static std::once_flag once;
  // Threads that arrive during the first call wait until the maps are filled; after that they are
  // only read, which needs no lock. A missing file leaves both maps empty, and it is not tried
  // again.
  std::call_once(once, [] {
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      type = ToLowerText(type);
      while (words >> ext) {
        ext = ToLowerText(ext);
        // emplace does not replace an existing key. A line "text/html html htm" adds both
        // extensions to byExtension, but byType keeps only "html".
        types.byExtension.emplace(ext, type);
        types.byType.emplace(type, ext);
      }
    }
  });
  return types;
}

// The extensions that win over the system's list.
constexpr const char* kBuiltInExtensions[][2] = {
    {"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/vnd.wap.wbmp", ".wbmp"},
    {"text/plain", ".txt"}, {"application/smil", ".smil"},
};
// The limit includes the leading '.'.
constexpr size_t kMaxExtension = 50;

}  // namespace

unsigned GetCodePageForCharset(const char* charset) {
  if (!charset || !*charset) return 0;
  std::string_view name(charset);
  for (const CharsetEntry& e : kBuiltInCharsets) {
    if (EqualNoCase(name, e.name)) return e.codePage;
  }
  unsigned codePage = 0;
  for (const CharsetEntry& e : kSystemCharsets) {
    if (EqualNoCase(name, e.name)) codePage = e.codePage;
  }
  // The numbered forms are tried only while nothing was found. "windows-1251" gives 1251 here, and
  // "cp1251" gives the same two steps later.
  if (!codePage) codePage = NumberAfter(name, "windows-");
  if (!codePage) codePage = NumberAfter(name, "x-cp");
  if (!codePage) codePage = NumberAfter(name, "cp");
  if (!codePage) codePage = NumberAfter(name, "ibm");
  if (!codePage) {
    unsigned part = NumberAfter(name, "iso-8859-");
    // Reached by parts that neither table lists: "iso-8859-14" gives 28590 + 14 = 28604.
    if (part >= 1 && part <= 16) codePage = 28590 + part;
  }
  // A number read from the name may be no real code page, so iconv has the last word.
  return codePage && Converts(codePage) ? codePage : 0;
}

std::string GetContentTypeForFileName(const char* fileName) {
  std::string name = fileName ? fileName : "";
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string ext = name.substr(dot);
  for (const auto& t : kBuiltInTypes) {
    if (EqualNoCase(ext, t[0])) return t[1];
  }
  // The INI key keeps its '.', as in ".png", while the system map below is keyed by the bare
  // lower-case extension.
  std::string value = ReadMMSCTypeValue("Extensions", ext.c_str(), 149);
  if (!value.empty()) return value;
  std::string bare = ext.substr(1);
  const auto& byExtension = SystemTypes().byExtension;
  auto found = byExtension.find(ToLowerText(bare));
  if (found != byExtension.end()) return found->second;
  // The extension keeps the case of the file name here: "a.XyZ" gives "application/XyZ".
  return "application/" + bare;
}

std::string ReadMMSCTypeValue(const char* section, const char* key, size_t maxLength) {
  if (!key || !*key) return std::string();
  char program[MAX_PATH];
  GetRealProgramDirectory(program);
  std::string typeFile = osf::FindFileNoCase(program, "MMSCTYPE.INI");
  std::string value;
  if (typeFile.empty() || !ini::GetString(typeFile, section, key, value)) return std::string();
  if (value.size() > maxLength) value.resize(maxLength);
  return value;
}

std::string GetExtensionForContentType(const char* contentType) {
  return GetExtensionForContentType(contentType, nullptr);
}

std::string GetExtensionForContentType(const char* contentType, const char* typeSection) {
  std::string type = contentType ? contentType : "";
  // Asked first because the system may list another extension first for the same type, such as
  // .jpeg for image/jpeg.
  for (const auto& e : kBuiltInExtensions) {
    if (EqualNoCase(type, e[0])) return e[1];
  }
  // A null section skips the INI file; the one-argument form relies on this.
  if (typeSection) {
    std::string value = ReadMMSCTypeValue(typeSection, type.c_str(), kMaxExtension);
    if (!value.empty()) return value;
  }
  const auto& byType = SystemTypes().byType;
  auto found = byType.find(ToLowerText(type));
  if (found == byType.end()) return std::string();
  std::string ext = "." + found->second;
  if (ext.size() > kMaxExtension) ext.resize(kMaxExtension);
  return ext;
}

std::string GetContentTypeForExtension(const std::string& extension) {
  if (extension.find('/') != std::string::npos) return extension;
  // An empty extension becomes ".", which ends as "application/" with nothing after it unless a
  // list has an entry for it.
  std::string ext = extension.empty() || extension[0] != '.' ? "." + extension : extension;
  if (EqualNoCase(ext, ".dm")) return "application/vnd.oma.drm.message";
  return GetContentTypeForFileName(ext.c_str());
}

}  // namespace core
