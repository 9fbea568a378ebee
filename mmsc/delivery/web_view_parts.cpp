/*
 * Turns a message's header text file and the files of its part folder into the list of parts a
 * view shows. Each location line is split into a file name and a type, and the type decides
 * whether the part becomes text, an unwrapped DRM object, an image with a preview or a plain file.
 * Names are brought down to their last component before they are joined to the folder. Reading has
 * side effects: DRM files may be renamed, and previews and a short-lived temporary file are
 * written into the part folder. PartsState carries the request, the folder and the preview count
 * through one pass.
 */
#include "mmsc/delivery/web_view_parts.h"

#include <sys/stat.h>

#include <cstring>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/mms_text_file.h"
#include "core/queue_create.h"
#include "core/util/code_page.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "platform/base/osfile.h"
#include "platform/gsm7/gsm_alphabet.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr size_t kMaxHeaderFile = 8 * 1024 * 1024;
constexpr size_t kMaxDRMFile = 16 * 1024 * 1024;
constexpr size_t kMaxCharset = 99;
constexpr size_t kMaxParts = 20000;
constexpr const char* kDRMMessage = "application/vnd.oma.drm.message";
constexpr const char* kDRMRights = "application/vnd.oma.drm.rights+";

std::string Trimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return std::string(text.substr(b, e - b));
}

// The value after "key:" of a header line, when the line has that key.
bool HeaderValue(std::string_view line, const char* key, std::string& value) {
  size_t n = std::strlen(key);
  // The colon must follow the key at once, so "Subject" does not match "Subject-Extra: x". The
  // length test keeps line[n] within the line.
  if (line.size() <= n || line[n] != ':' || !core::StartsWithNoCase(std::string(line.substr(0, n)).c_str(), key))
    return false;
  value = Trimmed(line.substr(n + 1));
  return true;
}

// The part's own file name: the last component only, nothing that could
// name another folder.
std::string BaseName(std::string_view name) {
  // Both kinds of slash separate folders: "a\b/c.jpg" becomes "c.jpg".
  size_t cut = name.find_last_of("/\\");
  std::string base = Trimmed(cut == std::string_view::npos ? name : name.substr(cut + 1));
  // "." and ".." would name the part folder itself or its parent. The empty result makes
  // ReadViewParts skip the part.
  if (base.empty() || base == "." || base == "..") return {};
  for (unsigned char c : base)
    if (c < 0x20) return {};
  return base;
}

std::string Stem(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string PartFolder(const std::string& hdrPath) {
  size_t slash = hdrPath.rfind('/');
  size_t dot = hdrPath.rfind('.');
  // Only a dot inside the last component counts, and not as its first character: "/s/0A1B.hdr"
  // gives "/s/0A1B/", while "/a.b/msg" gives "/a.b/msg.parts/". The added ending keeps the
  // folder's path different from the file's.
  bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? hdrPath.substr(0, dot) : hdrPath + ".parts") + "/";
}

// The charset parameter of "type;charset=..." (quoted or not).
std::string CharsetOf(const std::string& params) {
  const char* at = core::FindAfterStringNoCase(params.c_str(), "charset=");
  if (!at) return {};
  std::string cs = at;
  cs = cs.substr(0, cs.find(';'));
  cs = Trimmed(cs);
  // A closing quote ends the name, so "utf-8" in quotes loses both of them; without a closing
  // quote the rest is kept as it is.
  if (!cs.empty() && cs.front() == '"') cs = cs.substr(1, cs.find('"', 1) == std::string::npos ? std::string::npos
                                                                                                 : cs.find('"', 1) - 1);
  return cs.substr(0, kMaxCharset);
}

std::string TextInUTF8(std::string data, const std::string& charset) {
  if (core::EqualNoCase(charset, "iso-10646-ucs-2")) {
    std::u16string units;
    // Bytes FE FF at the start select high byte first; without them each pair is read low byte
    // first. A zero unit ends the text.
    bool bigEndian = data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0xFE && static_cast<uint8_t>(data[1]) == 0xFF;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {  // an odd last byte is left out
      uint8_t a = static_cast<uint8_t>(data[i]), b = static_cast<uint8_t>(data[i + 1]);
      char16_t u = bigEndian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
      if (u == 0) break;
      units.push_back(u);
    }
    // Three bytes for each unit are enough, since a surrogate pair takes four bytes for its two
    // units.
    return UCS2ToUTF8(units.c_str(), units.size() * 3 + 8);
  }
  if (charset.empty() || core::EqualNoCase(charset, "utf-8")) return data;
  unsigned codePage = core::GetCodePageForCharset(charset.c_str());
  // Text in a charset without a known code page is passed on unconverted rather than dropped.
  if (!codePage || codePage == 65001) return data;
  // The conversion works in place on a NUL-terminated buffer, so the text ends at its first NUL;
  // the buffer leaves four bytes for each input byte to grow into.
  data.erase(data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
  std::vector<char> buffer(data.size() * 4 + 16, '\0');
  std::memcpy(buffer.data(), data.data(), data.size());
  core::LocalStringToUTF8(buffer.data(), buffer.size(), codePage);
  return buffer.data();
}

// A DRM message's inner part: its type, name and data.
struct DRMInner {
  std::string type;
  std::string name;
  std::string data;
};

// Moves at past the line end, or to the end of the text after a last line without one, which is
// what stops the callers' loops. The returned view points into text and lives only as long as it
// does.
std::string_view NextLine(std::string_view text, size_t& at) {
  size_t end = text.find('\n', at);
  std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Takes the first line that is not blank as the boundary, then reads the headers of at most two
// parts. A leading rights object is passed over; an empty type in the result means no content was
// found.
DRMInner ReadDRMInner(std::string_view file) {
  DRMInner d;
  size_t at = 0;
  std::string boundary;
  while (at < file.size() && boundary.empty()) boundary = Trimmed(NextLine(file, at));
  if (boundary.empty()) return d;
  for (int part = 0; part < 2; ++part) {
    std::string value;
    d.type.clear();
    d.name.clear();
    while (at < file.size()) {
      std::string_view line = NextLine(file, at);
      if (line.empty()) break;
      if (HeaderValue(line, "Content-type", value)) d.type = Trimmed(value.substr(0, value.find(';')));
      if (HeaderValue(line, "Content-location", value)) d.name = value;
    }
    size_t end = file.find("\n" + boundary, at);
    // The line end before the boundary belongs to the boundary, so a '\r' there is kept out of the
    // data. Without a closing boundary the data runs to the end of the file.
    if (end != std::string_view::npos && end > at && file[end - 1] == '\r') --end;
    if (!core::StartsWithNoCase(d.type.c_str(), kDRMRights)) {
      d.data = std::string(file.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      return d;
    }
    // A rights object first: the content is the next part.
    if (end == std::string_view::npos) return {};
    at = end;
    NextLine(file, at);  // the line end before the boundary
    NextLine(file, at);  // the boundary
  }
  return {};
}

// Holds the request by reference, so it must not outlive the call that received it.
struct PartsState {
  const ViewRequest& r;
  std::string folder;
  unsigned previews = 0;
};

// The preview of the image at source, named after the part file; its name
// when made.
std::string MakePreview(PartsState& s, const std::string& partFile, const std::string& source) {
  struct stat st {};
  if (!s.r.preview || s.previews >= kMaxViewPreviews || lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};
  // The running number keeps "a.jpg" and "a.png" apart: they give "a-1-small.jpg" and
  // "a-2-small.jpg".
  std::string name = Stem(partFile) + "-" + std::to_string(s.previews + 1) + "-small.jpg";
  std::string path = s.folder + name;
  if (osf::FileExists(path)) return {};  // a part of that name: never written over
  // Counted before the callback runs, so a preview that fails also uses up one of the
  // kMaxViewPreviews.
  ++s.previews;
  s.r.preview(source, path);
  // Success is judged by the file being there, not by anything the callback reports.
  return osf::FileExists(path) ? name : std::string();
}

void ShowDRMPart(PartsState& s, ViewPart& part) {
  std::string named = part.fileName;
  if (named.size() < 3 || !core::EqualNoCase(named.substr(named.size() - 3), ".dm")) {
    named += ".dm";
    // fileName follows the file only when the rename worked; otherwise the part keeps its old
    // name, and the links go on using that.
    if (core::RenameNoReplace(s.folder + part.fileName, s.folder + named)) part.fileName = named;
  }
  part.shownName = part.fileName.size() > 3 && core::EqualNoCase(part.fileName.substr(part.fileName.size() - 3), ".dm")
                       ? part.fileName.substr(0, part.fileName.size() - 3)
                       : part.fileName;
  std::string file;
  // When the file cannot be read or has no inner type, the part is still listed, with the DRM
  // message type it came with.
  if (!ReadRegularFile(s.folder + part.fileName, kMaxDRMFile, file)) return;
  DRMInner inner = ReadDRMInner(file);
  if (inner.type.empty()) return;
  part.type = inner.type;
  if (!core::StartsWithNoCase(inner.type.c_str(), "image/") || !s.r.preview) return;
  // The inner name comes from the message content, so it goes through BaseName before it becomes
  // part of a path.
  std::string innerName = BaseName(inner.name);
  std::string temp = s.folder + "temp-" + (innerName.empty() ? std::string("image") : innerName);
  core::WriteDebugLogF(kTag, "Debug %s", temp.c_str());
  osf::File out;
  // Create-new fails when a file of that name exists, and returning here also skips the removal
  // below, so a part with that name is neither overwritten nor deleted.
  if (osf::OpenFile(temp, osf::kWrite, osf::kShareNone, osf::kCreateNew, false, out) != 0) return;
  bool written = out.WriteAll(inner.data);
  out.Close();
  if (written) part.previewName = MakePreview(s, part.fileName, temp);
  osf::RemoveFile(temp);
}

}  // namespace

std::string CleanViewText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string piece;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\0') {
      ++i;
      continue;
    }
    size_t end = text.find('\0', i);
    // The decoder reads up to a NUL, which a string_view need not have, so each stretch between
    // NULs is copied first. The NULs vanish and their neighbours join: "ab", NUL, "cd" gives
    // "abcd".
    piece.assign(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    i = end == std::string_view::npos ? text.size() : end;
    for (const char* p = piece.c_str(); *p;) {
      uint32_t ch = DecodeUTF8Char(p);
      if (ch < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') continue;
      // U+FFFE and U+FFFF are not allowed in XML, and this text also goes into WML pages.
      if (ch == 0x7F || ch == 0xFFFE || ch == 0xFFFF) continue;
      AppendUTF8Char(out, ch);
    }
  }
  return out;
}

// A file longer than max gives its first max bytes and true, unlike ReadStoreFile, which refuses
// it. After a read error the result is false and out may hold the part read so far.
bool ReadRegularFile(const std::string& path, size_t max, std::string& out) {
  out.clear();
  osf::File file;
  if (osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0)
    return false;
  std::vector<char> buffer(64 * 1024);
  while (out.size() < max) {
    long n = file.Read(buffer.data(), std::min(buffer.size(), max - out.size()));
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return true;
}

MessageHeaderText ReadMessageHeaderText(const std::string& hdrPath) {
  MessageHeaderText h;
  std::string text;
  if (!ReadRegularFile(hdrPath, kMaxHeaderFile, text)) return h;
  std::string value;
  bool subject = false;
  for (size_t at = 0; at < text.size();) {
    std::string_view line = NextLine(text, at);
    // The flag, not the text, marks the subject as found, so a first Subject line with an empty
    // value still counts and later ones are ignored.
    if (!subject && HeaderValue(line, "Subject", value)) {
      h.subject = value;
      subject = true;
    } else if (h.locations.size() < kMaxParts && HeaderValue(line, core::kMMSContentLocationLine, value)) {
      h.locations.push_back(value);
    }
  }
  return h;
}

std::vector<ViewPart> ReadViewParts(const ViewRequest& r, const MessageHeaderText& hdr) {
  PartsState s{r, PartFolder(r.hdrPath)};
  std::vector<ViewPart> parts;
  for (const std::string& location : hdr.locations) {
    size_t semi = location.find(';');
    ViewPart part;
    // "a.txt;text/plain;charset=utf-8" gives the file "a.txt", the type "text/plain" and the
    // charset "utf-8". Without a ';' the type stays empty and the part is shown as a plain file.
    part.fileName = BaseName(location.substr(0, semi));
    std::string params = semi == std::string::npos ? "" : location.substr(semi + 1);
    part.type = Trimmed(params.substr(0, params.find(';')));
    part.shownName = part.fileName;
    // SMIL describes the layout of a message, so it is not shown as a part.
    if (part.fileName.empty() || core::EqualNoCase(part.type, "application/smil")) continue;
    std::string path = s.folder + part.fileName;
    if (core::EqualNoCase(part.type, "text/plain")) {
      std::string data;
      // An unreadable text part is left out, as its text is all a view would show of it.
      if (!ReadRegularFile(path, kMaxViewText, data)) {
        core::WriteDebugLogF(kTag, "Unable to open %s", path.c_str());
        continue;
      }
      std::string charset = CharsetOf(params);
      if (!charset.empty())
        core::WriteDebugLogF(kTag, "charset for text is %s", core::WithoutControlChars(charset).c_str());
      part.isText = true;
      // Conversion must come first, since the cleaning decodes its input as UTF-8.
      part.text = CleanViewText(TextInUTF8(std::move(data), charset));
    } else if (core::EqualNoCase(part.type, kDRMMessage)) {
      ShowDRMPart(s, part);
    } else if (core::StartsWithNoCase(part.type.c_str(), "image/")) {
      part.previewName = MakePreview(s, part.fileName, path);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace mmsc
