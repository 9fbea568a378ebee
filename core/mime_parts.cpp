// mime_parts: MIME boundaries, part bodies, quoted-printable and
// multipart/form-data uploads (see mime_parts.h).
#include "core/mime_parts.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/util/base64.h"
#include "core/util/file_line.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"

namespace core {
namespace {

// Buffer sizes for the three part readers, one more than the longest piece read, so 250 lets at
// most 249 characters of a base64 line in at a time.
constexpr size_t kBase64LineSize = 250;
constexpr size_t kQuotedLineSize = 550;
constexpr size_t kPlainLineSize = 2100;
constexpr size_t kMaxBoundary = 200;
constexpr size_t kMaxName = 200;

// The boundary without its leading "--" (callers pass either form).
const char* BareBoundary(const char* boundary) {
  // Null and empty pass through, and "--" alone becomes empty. The two boundary tests therefore
  // check the result of this call, not their argument.
  if (boundary && boundary[0] == '-' && boundary[1] == '-') return boundary + 2;
  return boundary;
}

// Where the boundary text begins in a line: after an optional "--".
const char* LineAfterDashes(const char* line) { return line[0] == '-' && line[1] == '-' ? line + 2 : line; }

bool WriteBytes(osf::File& out, const std::string& bytes) { return bytes.empty() || out.WriteAll(bytes); }

// Reads one line of at most size - 1 characters, remembering where it
// began; false at the end of the file.
bool ReadLineAt(osf::File& in, std::vector<char>& line, int64_t& start) {
  // Taken before the read, so a caller that meets a boundary line can seek back and leave it for
  // the next reader.
  start = SeekFile(in, 0, SEEK_CUR);
  return ReadFileLine(in, line.data(), line.size()) != 0;
}

// A value after key= in a header text: blanks skipped, an opening quote
// dropped, up to a control character or a quote, at most max characters.
// Only a key that does not continue a longer word counts (so "name="
// never matches inside "filename=").
bool HeaderParameter(const std::string& headers, const char* key, std::string& value) {
  const size_t keyLength = std::strlen(key);
  for (size_t at = 0; at + keyLength <= headers.size(); ++at) {
    if (strncasecmp(headers.c_str() + at, key, keyLength) != 0) continue;
    // For "name=" the match inside "filename=" has an 'e' before it and is passed over; "x-name="
    // fails on the '-'.
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(headers[at - 1])) || headers[at - 1] == '-' ||
                   headers[at - 1] == '_')) {
      continue;
    }
    size_t p = at + keyLength;
    while (p < headers.size() && (headers[p] == ' ' || headers[p] == '\t')) ++p;
    if (p < headers.size() && headers[p] == '"') ++p;
    value.clear();
    while (p < headers.size() && static_cast<unsigned char>(headers[p]) >= 0x20 && headers[p] != '"' &&
           value.size() < kMaxName) {
      value += headers[p++];
    }
    // True even when the value is empty. ParseMultipart relies on this: filename="" is found but
    // empty, so the part is treated as a text field.
    return true;
  }
  return false;
}

// The boundary parameter of the request headers (at most 200 characters).
std::string RequestBoundary(const std::string& headers) {
  const char* at = FindAfterStringNoCase(headers.c_str(), "boundary=");
  if (!at) return "";
  while (*at == ' ' || *at == '\t') ++at;
  if (*at == '"') ++at;
  std::string b;
  while (static_cast<unsigned char>(*at) >= 0x20 && *at != '"' && b.size() < kMaxBoundary) b += *at++;
  return b;
}

// Offset of the first byte of the body: after the LF [CR] LF that ends
// the header block and any characters below '!'; npos without one.
size_t BodyOffset(const std::string& request) {
  // In "A: b\r\n\r\nBody" the LF at offset 5 is followed by CR and LF at 6 and 7, so the result is
  // 8. An LF followed by ordinary text is just the end of one header line.
  for (size_t i = 0; i < request.size(); ++i) {
    if (request[i] != '\n') continue;
    size_t j = i + 1;
    if (j < request.size() && request[j] == '\r') ++j;
    if (j < request.size() && request[j] == '\n') {
      ++j;
      while (j < request.size() && static_cast<unsigned char>(request[j]) < '!') ++j;
      return j;
    }
  }
  return std::string::npos;
}

// A file name fit to be one name in the upload folder.
std::string SafeUploadName(const std::string& filename) {
  // Folders are stripped first, so only the last component is cut and cleaned.
  std::string name = GetFileNameFromPath(filename);
  if (name.size() > kMaxName) name.resize(kMaxName);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("?*:|\"<>", c)) c = '-';
  }
  // An empty result makes SaveUpload save nothing. This must come before the leading dot is
  // replaced, or ".." would become "-." and be saved.
  if (name == "." || name == "..") name.clear();
  if (!name.empty() && name[0] == '.') name[0] = '-';  // folder walkers skip '.' names
  return name;
}

// Saves one uploaded file under a name no other upload holds; returns the
// name, empty when nothing could be saved; created tells whether the file
// was made.
std::string SaveUpload(const std::string& folder, const std::string& filename, const char* bytes, size_t length,
                       bool& created) {
  created = false;
  std::string name = SafeUploadName(filename);
  if (name.empty()) return "";
  osf::MakeDirs(folder);
  // The first attempt takes the plain name if it is free; every later one puts a new number in
  // front. After 20 attempts without a file the plain name is returned and created stays false.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string candidate = name;
    // The comparison ignores case, so "Photo.JPG" in the folder also makes "photo.jpg" take a
    // prefix such as "00001A2B-".
    if (attempt > 0 || !osf::FindFileNoCase(folder, name).empty()) {
      char prefix[16];
      snprintf(prefix, sizeof prefix, "%08X-", GetNextUID());
      candidate = prefix + name;
      if (!osf::FindFileNoCase(folder, candidate).empty()) continue;
    }
    osf::File file;
    // Another request can take the name between the folder check above and this call. Creating
    // only a new file turns that into EEXIST and another attempt, instead of two uploads in one
    // file.
    int rc = osf::OpenFile(folder + candidate, osf::kReadWrite, osf::kShareNone, osf::kCreateNew, false, file);
    if (rc == EEXIST) continue;
    if (rc != 0) {
      WriteDebugLogF("ParseMultipart", "Error %d creating %s", rc, candidate.c_str());
      return name;  // the field still names the file it would have been
    }
    if (length > 0 && file.Write(bytes, length) != static_cast<long>(length)) {
      WriteDebugLogF("ParseMultipart", "Error writing %s", candidate.c_str());
    }
    created = true;
    return candidate;
  }
  return name;
}

// Appends a form value the way the parameter reader will give it back.
void AppendFormValue(std::string& out, const char* value, size_t length) {
  // Trims both ends, then escapes what has a meaning in form text: " a+b c " is written as
  // "a%2Bb+c". A value of blanks alone appends nothing, because end stops at begin.
  size_t begin = 0;
  while (begin < length && static_cast<unsigned char>(value[begin]) <= 0x20) ++begin;
  size_t end = length;
  while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20) --end;
  for (size_t i = begin; i < end; ++i) {
    switch (value[i]) {
      case ' ':
        out += '+';
        break;
      case '+':
        out += "%2B";
        break;
      case '&':
        out += "%26";
        break;
      case '?':
        out += "%3F";
        break;
      case '%':
        out += "%25";
        break;
      default:
        out += value[i];
    }
  }
}

}  // namespace

bool IsMIMEBoundaryLine(const char* line, const char* boundary) {
  const char* b = BareBoundary(boundary);
  // An empty boundary would match as a prefix of every line, so blank lines would end a part.
  if (!line || !b || !*b) return false;
  const char* p = LineAfterDashes(line);
  size_t n = std::strlen(b);
  if (strncasecmp(p, b, n) != 0) return false;
  p += n;
  if (p[0] == '-' && p[1] == '-') p += 2;
  while (*p == ' ' || *p == '\t') ++p;
  // Anything left over means a longer word: with boundary "abc" the lines "--abc" and "--ABC-- "
  // match, "--abcd" does not.
  return *p == '\0';
}

bool IsMIMECloseBoundaryLine(const char* line, const char* boundary) {
  const char* b = BareBoundary(boundary);
  if (!line || !b || !*b) return false;
  const char* p = LineAfterDashes(line);
  size_t n = std::strlen(b);
  // The prefix match comes first, so p[n] is at worst the terminating NUL and the tests stop
  // there. Text after the closing "--" is ignored here, unlike in IsMIMEBoundaryLine.
  return strncasecmp(p, b, n) == 0 && p[n] == '-' && p[n + 1] == '-';
}

int CopyMIMEPartBase64(osf::File& in, osf::File& out, const char* boundary) {
  std::vector<char> line(kBase64LineSize);
  // Base64 characters left over from a line whose length is no multiple of four; they are decoded
  // together with the start of the next line.
  std::string carry;
  int64_t start = 0;
  while (ReadLineAt(in, line, start)) {
    if (IsMIMEBoundaryLine(line.data(), boundary)) {
      SeekFile(in, start, SEEK_SET);
      return 0;
    }
    if (!line[0]) continue;
    carry += line.data();
    // Only whole groups of four can be decoded on their own: of 249 characters 248 are decoded now
    // and one waits in carry.
    size_t whole = carry.size() / 4 * 4;
    WriteBytes(out, Base64DecodeString(carry.substr(0, whole).c_str()));
    carry.erase(0, whole);
  }
  return 1;
}

int CopyMIMEPartQuotedPrintable(osf::File& in, osf::File& out, const char* boundary) {
  std::vector<char> line(kQuotedLineSize);
  int64_t start = 0;
  while (ReadLineAt(in, line, start)) {
    if (IsMIMEBoundaryLine(line.data(), boundary)) {
      SeekFile(in, start, SEEK_SET);
      return 0;
    }
    char* text = line.data();
    size_t n = std::strlen(text);
    // Looked at before decoding, because an encoded "=3D" at the end of a line also becomes '='
    // but is text, not a soft break.
    bool soft = n > 0 && text[n - 1] == '=';
    if (soft) text[--n] = '\0';
    // Undoes the dot doubling of SMTP. Done on the raw text, so a line starting "=2E." keeps both
    // of its dots.
    if (text[0] == '.' && text[1] == '.') ++text;
    size_t length = DecodeQuotedPrintable(text);
    // Built with the length, since a decoded "=00" puts a NUL inside the text.
    std::string bytes(text, length);
    // A soft break gets no line end, so the next line continues this one.
    if (!soft) bytes += "\r\n";
    WriteBytes(out, bytes);
  }
  return 1;
}

int CopyMIMEPartPlain(osf::File& in, osf::File& out, const char* boundary) {
  std::vector<char> line(kPlainLineSize);
  int64_t start = 0;
  while (ReadLineAt(in, line, start)) {
    if (IsMIMEBoundaryLine(line.data(), boundary)) {
      SeekFile(in, start, SEEK_SET);
      return 0;
    }
    // Each line is written with CR LF, whatever ended it in the input.
    WriteBytes(out, std::string(line.data()) + "\r\n");
  }
  return 1;
}

void EncodeQuotedPrintable(std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // CR and LF count as control characters here, so line breaks are encoded too, as "=0D=0A". The
    // UTF-8 text "a=é" becomes "a=3D=C3=A9".
    if (c == '=' || (c < 0x20 && c != 0x1B) || c >= 0x80) {
      char hex[4];
      snprintf(hex, sizeof hex, "=%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  text.swap(out);
}

size_t DecodeQuotedPrintable(char* text) {
  // Decoding in place works because each step writes at most one byte for at least one byte read,
  // so the write position never passes the read position.
  char* to = text;
  for (const char* from = text; *from;) {
    if (*from == '=') {
      if (IsHexDigit(from[1]) && IsHexDigit(from[2])) {
        *to++ = static_cast<char>(HexDigitValue(from[1]) * 16 + HexDigitValue(from[2]));
        from += 3;
        continue;
      }
      // Tested before the single CR below, which would drop only "=" and CR and leave the LF in
      // the text.
      if (from[1] == '\r' && from[2] == '\n') {
        from += 3;
        continue;
      }
      if (from[1] == '\r' || from[1] == '\n') {
        from += 2;
        continue;
      }
    }
    *to++ = *from++;
  }
  *to = '\0';
  // Callers need this length rather than strlen, as a decoded "=00" is a NUL in the middle.
  return static_cast<size_t>(to - text);
}

long FindInBuffer(const char* bytes, const char* text, size_t length) {
  size_t n = std::strlen(text);
  if (n == 0 || n > length) return n == 0 ? 0 : -1;
  for (size_t i = 0; i + n <= length; ++i) {
    if (bytes[i] == text[0] && std::memcmp(bytes + i, text, n) == 0) return static_cast<long>(i);
  }
  return -1;
}

bool ParseMultipart(std::string& request, const std::string& uploadFolder, std::vector<std::string>* savedNames) {
  size_t bodyAt = BodyOffset(request);
  std::string headers = request.substr(0, bodyAt == std::string::npos ? request.size() : bodyAt);
  // Cut at the first NUL, so the C string searches below see the same text as the string holds.
  headers.resize(strnlen(headers.c_str(), headers.size()));
  if ((!FindStringNoCase(headers.c_str(), "multipart/form-data") &&
       !FindStringNoCase(headers.c_str(), "multipart\\form-data")) ||
      !FindStringNoCase(headers.c_str(), "boundary=")) {
    return false;
  }
  std::string boundary = RequestBoundary(headers);
  // Nothing has been changed or saved up to here, so a false result leaves the request as it came.
  if (boundary.empty() || bodyAt == std::string::npos) return false;

  // Points into request, which must not be changed until the form text is complete.
  const char* body = request.data() + bodyAt;
  const size_t bodyLength = request.size() - bodyAt;
  // Offsets of each boundary text within the body. A part lies between two neighbours, so the last
  // mark only ends a part and a single mark yields none.
  std::vector<size_t> marks;
  for (size_t from = 0; from < bodyLength;) {
    long at = FindInBuffer(body + from, boundary.c_str(), bodyLength - from);
    if (at < 0) break;
    marks.push_back(from + static_cast<size_t>(at));
    from += static_cast<size_t>(at) + boundary.size();
  }

  std::string form;
  form.reserve(request.size());
  for (size_t i = 0; i + 1 < marks.size(); ++i) {
    size_t begin = marks[i] + boundary.size();
    if (begin < bodyLength && body[begin] == '\r') ++begin;
    if (begin < bodyLength && body[begin] == '\n') ++begin;
    size_t end = marks[i + 1];
    // Takes off the "--" before the next boundary, then the line end before that; both belong to
    // the delimiter. For "--XX\r\nH\r\n\r\nval\r\n--XX--" the marks are 2 and 18, begin is 6, and
    // end goes from 18 to 16, 15 and 14, leaving "H\r\n\r\nval".
    if (end >= 2 && body[end - 1] == '-' && body[end - 2] == '-') end -= 2;
    if (end > begin && body[end - 1] == '\n') --end;
    if (end > begin && body[end - 1] == '\r') --end;
    if (end <= begin) continue;
    std::string part(body + begin, end - begin);
    size_t headerEnd = part.find("\r\n\r\n");
    size_t contentAt = headerEnd == std::string::npos ? std::string::npos : headerEnd + 4;
    // Bare LF line ends are tried only when no CR LF blank line exists; a part with neither is
    // skipped.
    if (headerEnd == std::string::npos) {
      headerEnd = part.find("\n\n");
      contentAt = headerEnd == std::string::npos ? std::string::npos : headerEnd + 2;
    }
    if (contentAt == std::string::npos) continue;
    std::string partHeaders = part.substr(0, headerEnd);
    std::string name, filename, saved;
    bool isFile = HeaderParameter(partHeaders, "filename=", filename) && !filename.empty();
    if (isFile) {
      bool created = false;
      saved = SaveUpload(uploadFolder, filename, part.data() + contentAt, part.size() - contentAt, created);
      // Only files made by this call are listed, so the list never names a file that was merely
      // found or could not be created.
      if (created && savedNames) savedNames->push_back(saved);
    }
    // A file part without a name is saved and listed by now, but gets no field in the form text.
    if (!HeaderParameter(partHeaders, "name=", name)) continue;
    WriteDebugLog("name", name.c_str());
    form += name;
    form += '=';
    if (isFile) {
      AppendFormValue(form, saved.data(), saved.size());
    } else {
      AppendFormValue(form, part.data() + contentAt, part.size() - contentAt);
    }
    form += '&';
  }
  // Keeps the header block with its blank line; body is not valid after this.
  request.resize(bodyAt);
  request += form;
  return true;
}

}  // namespace core
