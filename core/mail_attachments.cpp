// mail_attachments: see mail_attachments.h.
#include "core/mail_attachments.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/mime_parts.h"
#include "core/util/file_line.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"

namespace core {

namespace {

// ReadFileLine gets a buffer of this size, so a longer line arrives as several reads.
constexpr size_t kLineSize = 1024;
constexpr size_t kMaxType = 249;
constexpr size_t kMaxValue = 149;
constexpr int kMaxDepth = 10;
// This also sizes the stack buffer in IsWhiteSpaceOnly, so raising it enlarges that buffer.
constexpr int64_t kEmptyTextLimit = 16;

// The header values of one part, filled by ReadPartHeaders. boundary already carries its leading
// "--", and an empty one means there is no nested multipart to open.
struct PartFields {
  std::string contentType;
  std::string boundary;
  std::string name;
  std::string charset;
  std::string encoding;
  std::string contentId;
};

// The header that a folded line continues. ReadPartHeaders keeps it between lines, because only
// Content-Type and Content-disposition take values from their continuations.
enum class Header { kNone, kContentType, kDisposition, kOther };

// The text after "Name:" when the line begins with it (ignoring case).
const char* AfterHeader(const char* line, const char* name) {
  size_t n = strlen(name);
  return strncasecmp(line, name, n) == 0 ? line + n : nullptr;
}

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A value as parameters are written: quoted up to the next quote, else up
// to a control character, blank or ';'.
std::string ParameterValue(const char* p, size_t max) {
  p = SkipBlanks(p);
  std::string v;
  if (*p == '"') {
    for (++p; *p && *p != '"' && v.size() < max; ++p) v += *p;
    return v;
  }
  while (static_cast<unsigned char>(*p) > 0x20 && *p != ';' && v.size() < max) v += *p++;
  return v;
}

// The characters that, standing just before a key, make it the tail of a longer word. The cast is
// needed because isalnum is undefined for negative char values.
bool IsTokenChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '*'; }

// The value of parameter key ("name") anywhere in text, as a word of its
// own followed by '='; false without one.
bool FindParameter(const char* text, const char* key, size_t max, std::string& value) {
  const size_t n = strlen(key);
  for (const char* p = text; *p; ++p) {
    if (strncasecmp(p, key, n) != 0) continue;
    // Looking for "name" in filename=a.jpg, the match at offset 4 is refused because 'e' comes
    // before it, so a file name is not taken for the name parameter.
    if (p > text && IsTokenChar(p[-1])) continue;
    const char* q = SkipBlanks(p + n);
    if (*q != '=') continue;
    value = ParameterValue(q + 1, max);
    return true;
  }
  return false;
}

// The parameters a Content-Type line (or its continuation) carries.
void ContentTypeParameters(const char* text, PartFields& f) {
  std::string v;
  // An empty value is ignored, since storing it would leave a bare "--" as the boundary. Fields
  // not found in text keep what an earlier line set.
  if (FindParameter(text, "boundary", kMaxValue, v) && !v.empty()) f.boundary = "--" + v;
  if (FindParameter(text, "name", kMaxValue, v)) f.name = v;
  if (FindParameter(text, "charset", kMaxValue, v)) f.charset = v;
}

void ContentLocation(const char* value, PartFields& f) {
  const char* p = SkipBlanks(value);
  const char* start = *p == '"' ? p + 1 : p;
  if (strncasecmp(start, "http://", 7) != 0) {
    std::string name;
    // Blanks are let through, so names with spaces survive; the loop below trims those at the end.
    // The >= 0x20 test must come before strchr, which would otherwise match the terminating zero.
    for (const char* q = start; static_cast<unsigned char>(*q) >= 0x20 && !strchr(";?:*><\"", *q) &&
                                name.size() < kMaxValue;
         ++q) {
      name += *q;
    }
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    f.name = name;
    return;
  }
  if (!f.name.empty()) return;
  // This starts from p, not start, so that ParameterValue sees the opening quote and reads a
  // quoted address up to its closing quote.
  std::string url = ParameterValue(p, 1023);
  size_t slash = url.find_last_of("/\\");
  f.name = url.substr(slash == std::string::npos ? 0 : slash + 1);
  if (f.name.size() > kMaxValue) f.name.resize(kMaxValue);
}

// Reads the part's header lines; stops after an empty or blank line, or
// before a boundary line (left for the body copy).
void ReadPartHeaders(osf::File& in, const char* boundary, PartFields& f) {
  std::vector<char> line(kLineSize);
  Header last = Header::kNone;
  for (;;) {
    // The position is taken before each read so that a boundary line can be handed back by seeking
    // to its start.
    int64_t start = SeekFile(in, 0, SEEK_CUR);
    if (ReadFileLine(in, line.data(), line.size()) == 0) return;
    const char* l = line.data();
    if (*SkipBlanks(l) == '\0') return;
    if (IsMIMEBoundaryLine(l, boundary)) {
      in.Seek(start);
      return;
    }
    // A line that begins with a blank continues the header before it. last is left unchanged, so a
    // header may run over several such lines.
    if (*l == ' ' || *l == '\t') {
      if (last == Header::kContentType) ContentTypeParameters(l, f);
      std::string v;
      if (last == Header::kDisposition && FindParameter(l, "filename", kMaxValue, v)) f.name = v;
      continue;
    }
    // Set before the names are compared, so that the continuations of a header not tracked here
    // are passed over and not credited to an earlier Content-Type.
    last = Header::kOther;
    if (const char* v = AfterHeader(l, "Content-Type:")) {
      last = Header::kContentType;
      v = SkipBlanks(v);
      f.contentType.clear();
      if (*v == '"') {
        for (++v; *v && *v != '"' && f.contentType.size() < kMaxType; ++v) f.contentType += *v;
      } else {
        for (; *v && *v != ' ' && *v != '\t' && *v != ';' && f.contentType.size() < kMaxType; ++v) {
          f.contentType += *v;
        }
      }
      ContentTypeParameters(v, f);
    } else if (const char* d = AfterHeader(l, "Content-disposition:")) {
      last = Header::kDisposition;
      std::string name;
      // The file name replaces a name= read earlier. Between headers that both give a name, the
      // later line generally wins.
      if (FindParameter(d, "filename", kMaxValue, name)) f.name = name;
    } else if (const char* e = AfterHeader(l, "Content-Transfer-Encoding:")) {
      e = SkipBlanks(e);
      // The rest of the line is kept, trailing text included; StorePart compares only the
      // beginning.
      f.encoding.assign(e, strnlen(e, kMaxType));
    } else if (const char* c = AfterHeader(l, "Content-location:")) {
      ContentLocation(c, f);
    } else if (const char* id = AfterHeader(l, "Content-ID:")) {
      id = SkipBlanks(id);
      if (*id == '<') ++id;
      f.contentId.clear();
      for (; *id && *id != '>' && f.contentId.size() < kMaxValue; ++id) f.contentId += *id;
    }
  }
}

// Reads up to the next boundary line (left as the position) or the end.
void SkipToBoundary(osf::File& in, const char* boundary) {
  // The boundary line is left unread because ParseLevel looks for it to start the next part or to
  // end the level.
  std::vector<char> line(kLineSize);
  for (;;) {
    int64_t start = SeekFile(in, 0, SEEK_CUR);
    if (ReadFileLine(in, line.data(), line.size()) == 0) return;
    if (IsMIMEBoundaryLine(line.data(), boundary)) {
      in.Seek(start);
      return;
    }
  }
}

void MakeSafeName(std::string& name) {
  ReplaceInvalidFileNameChars(name);
  for (char& c : name) {
    if (c == ';') c = '-';
  }
  // Both would name a directory. An empty name makes ParseLevel try the Content-ID and
  // CreatePartFile make up a name.
  if (name == "." || name == "..") name.clear();
  // A name is handed to outside programs: it must never read as an option.
  if (!name.empty() && name.front() == '-') name.front() = '_';
}

// Creates the part's file new in folder; the file name chosen in name.
bool CreatePartFile(const std::string& folder, const std::string& contentType, const char* typeSection,
                    std::string& name, osf::File& out) {
  // The lookup ignores case, so a.JPG counts as taken when a.jpg exists. kCreateNew still decides
  // when the file appears between the lookup and the open.
  if (!name.empty() && osf::FindFileNoCase(folder, name).empty() &&
      osf::OpenFile(folder + name, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, out) == 0) {
    return true;
  }
  std::string extension = typeSection ? GetExtensionForContentType(contentType.c_str(), typeSection)
                                      : GetExtensionForContentType(contentType.c_str());
  // name is overwritten on each try, so after a failure it holds the last made-up name, which is
  // the one StorePart logs.
  for (int attempt = 0; attempt < 20; ++attempt) {
    char random[16];
    snprintf(random, sizeof random, "%08X", GetRandomID());
    name = random + extension;
    if (osf::OpenFile(folder + name, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, out) == 0) return true;
  }
  return false;
}

// An empty file counts as white space: its size is 0, the read returns 0 and the loop finds
// nothing to refuse. Size is checked first, so longer parts are not read.
bool IsWhiteSpaceOnly(osf::File& file) {
  int64_t size = file.Size();
  if (size > kEmptyTextLimit) return false;
  char bytes[kEmptyTextLimit];
  if (!file.Seek(0)) return false;
  long n = file.Read(bytes, sizeof bytes);
  if (n != size) return false;
  for (long i = 0; i < n; ++i) {
    if (!isspace(static_cast<unsigned char>(bytes[i]))) return false;
  }
  return true;
}

// The part's text in UTF-8 over the file; true when converted.
bool ConvertPartText(osf::File& file, std::string& charset) {
  // The conversion is done in memory before anything is written, so an unknown charset leaves the
  // file as it was. Truncate cuts off the old tail when the UTF-8 text is the shorter one.
  std::string text;
  if (!file.Seek(0) || !file.ReadAll(text)) return false;
  if (!CharsetStringToUTF8(charset, text)) return false;
  return file.Seek(0) && file.WriteAll(text) && file.Truncate(static_cast<int64_t>(text.size()));
}

// What all nesting levels share. stored counts across them, so a cap reached in an inner multipart
// ends the outer levels too. The references must outlive the walk.
struct Walk {
  osf::File& in;
  std::string base;
  const std::string& partFolder;
  osf::File& summary;
  const MailPartProfile& profile;
  int stored = 0;
};

bool Allowed(const Walk& w, const std::string& type) { return !w.profile.allowed || w.profile.allowed(type.c_str()); }

// The extension with its dot: "a.jpg" gives ".jpg", while "a" and "a." give an empty string. A
// result that is not empty thus has at least one character after the dot, which RepairType relies
// on for substr(1).
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot + 1 == name.size() ? std::string() : name.substr(dot);
}

// The type a profile that repairs types gives the part.
void RepairType(const Walk& w, PartFields& f) {
  // For pic.jpg sent as application/octet-stream, a looked-up type of image/jpeg differs from
  // application/jpg and is taken. The second test then swaps any type that is not allowed, but
  // only for one that is.
  const std::string extension = ExtensionOf(f.name);
  if (!w.profile.repairTypes || extension.empty()) return;
  const std::string byName = GetContentTypeForExtension(extension);
  if (strcasecmp(f.contentType.c_str(), "application/octet-stream") == 0 &&
      strcasecmp(byName.c_str(), ("application/" + extension.substr(1)).c_str()) != 0) {
    f.contentType = byName;
  }
  if (!Allowed(w, f.contentType) && Allowed(w, byName)) f.contentType = byName;
}

// Writes the part's body into a file of its own and its summary lines.
void StorePart(Walk& w, PartFields& f, const char* b) {
  const char* tag = w.profile.logTag;
  const std::string folder = w.base + w.partFolder + "/";
  osf::MakeDirs(folder);
  // A copy, because CreatePartFile replaces it when the name is empty or taken. From here on name,
  // not f.name, says which file was made.
  std::string name = f.name;
  osf::File part;
  const char* typeSection = w.profile.allowed ? "MMS Content Types" : nullptr;
  if (!CreatePartFile(folder, f.contentType, typeSection, name, part)) {
    WriteDebugLogF(tag, "Cannot create a file for part %s", name.c_str());
    SkipToBoundary(w.in, b);
    return;
  }
  if (StartsWithNoCase(f.encoding.c_str(), "base64")) {
    CopyMIMEPartBase64(w.in, part, b);
  } else if (StartsWithNoCase(f.encoding.c_str(), "quoted-printable")) {
    CopyMIMEPartQuotedPrintable(w.in, part, b);
  } else {
    CopyMIMEPartPlain(w.in, part, b);
  }
  // Tested after decoding, so a base64 body that decodes to blanks is dropped too. A dropped part
  // gets no summary line and does not count towards maxParts.
  if (strcasecmp(f.contentType.c_str(), "text/plain") == 0 && IsWhiteSpaceOnly(part)) {
    WriteDebugLog(tag, "Skipping empty text/plain body part");
    part.Close();
    osf::RemoveFile(folder + name);
    return;
  }
  if (!f.charset.empty() && strcasecmp(f.charset.c_str(), "utf-8") != 0 &&
      StartsWithNoCase(f.contentType.c_str(), "text/")) {
    // ConvertPartText takes the charset by a reference it may write through. The copy keeps the
    // part's declared charset for the summary when the conversion fails.
    std::string charset = f.charset;
    if (ConvertPartText(part, charset)) f.charset = "utf-8";
  }
  // The file is closed before convert gets it, and the summary is built afterwards because convert
  // may change both name and type.
  part.Close();
  if (w.profile.convert) w.profile.convert(folder, name, f.contentType);
  std::string lines = "X-OrvoMMS-Content-Location: " + w.partFolder + "/" + name + ";" + f.contentType;
  if (!f.charset.empty()) lines += ";charset=" + f.charset;
  lines += "\r\n";
  if (!f.contentId.empty()) lines += "X-OrvoMMS-Content-ID: " + f.contentId + "\r\n";
  w.summary.WriteAll(lines);
  ++w.stored;
}

bool Full(const Walk& w) { return w.profile.maxParts != 0 && static_cast<size_t>(w.stored) >= w.profile.maxParts; }

void ParseLevel(Walk& w, const std::string& boundary, int depth) {
  std::vector<char> line(kLineSize);
  // b points into the caller's string. For a nested level that is f.boundary of the enclosing
  // call, which lives until the recursion returns.
  const char* b = boundary.c_str();
  const char* tag = w.profile.logTag;
  // Each round reads up to the next boundary line of this level, reads the part's headers, then
  // opens, skips or stores the part. Any preamble before the first boundary is passed over by the
  // same search.
  while (!Full(w)) {
    bool found = false;
    while (ReadFileLine(w.in, line.data(), line.size()) != 0) {
      if (IsMIMEBoundaryLine(line.data(), b)) {
        found = true;
        break;
      }
    }
    if (!found || IsMIMECloseBoundaryLine(line.data(), b)) return;

    PartFields f;
    ReadPartHeaders(w.in, b, f);
    MakeSafeName(f.name);
    if (f.name.empty() && !f.contentId.empty()) {
      f.name = f.contentId;
      MakeSafeName(f.name);
    }
    // A profile stores a multipart of an allowed type as one part.
    if (!f.boundary.empty() && (!w.profile.allowed || f.contentType.empty() || !Allowed(w, f.contentType))) {
      // The outermost level is depth 0, so depths 0 to 9 are opened, ten in all. The lines of a
      // deeper one are read past by the next boundary search.
      if (depth + 1 < kMaxDepth) {
        ParseLevel(w, f.boundary, depth + 1);
      } else {
        WriteDebugLog(tag, "Multipart nested too deeply; part skipped");
      }
      continue;
    }
    // The default is set after the multipart test, which must still see a missing type, and before
    // RepairType, which compares types.
    if (f.contentType.empty()) f.contentType = "text/plain";
    RepairType(w, f);
    if (!Allowed(w, f.contentType)) {
      WriteDebugLogF(tag, "Skipping %s, content type %s", f.name.c_str(), f.contentType.c_str());
      SkipToBoundary(w.in, b);
      continue;
    }
    StorePart(w, f, b);
  }
  if (Full(w)) WriteDebugLogF(tag, "More than %zu parts; the rest skipped", w.profile.maxParts);
}

}  // namespace

int ParseAttachmentsFromInboundMessage(osf::File& message, const std::string& boundary,
                                       const std::string& baseFolder, const std::string& partFolder,
                                       osf::File& summary, const MailPartProfile& profile) {
  // A boundary of two characters or fewer holds no more than the "--" prefix, so there is nothing
  // to search for and the message is not read.
  if (boundary.size() <= 2) return 0;
  Walk w{message, osf::WithSlash(baseFolder), partFolder, summary, profile};
  ParseLevel(w, boundary, 0);
  return w.stored;
}

int ParseAttachmentsFromInboundMessage(osf::File& message, const std::string& boundary,
                                       const std::string& baseFolder, const std::string& partFolder,
                                       osf::File& summary) {
  return ParseAttachmentsFromInboundMessage(message, boundary, baseFolder, partFolder, summary, MailPartProfile{});
}

// An absent parameter gives nullopt, while name="" gives an empty string, so callers can tell the
// two apart.
std::optional<std::string> MailHeaderParameter(const char* headerText, const char* key, size_t max) {
  std::string v;
  if (!headerText || !FindParameter(headerText, key, max, v)) return std::nullopt;
  return v;
}

// The result has the form ParseAttachmentsFromInboundMessage expects. An empty result makes that
// call return 0.
std::string MailBoundaryParameter(const char* headerText) {
  std::string v;
  if (!headerText || !FindParameter(headerText, "boundary", kMaxValue, v) || v.empty()) return "";
  return "--" + v;
}

}  // namespace core
