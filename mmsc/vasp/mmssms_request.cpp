// mmssms_request: see mmssms_request.h.
#include "mmsc/vasp/mmssms_request.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "core/http_message.h"
#include "core/util/template.h"

namespace mmsc {

namespace {

// Works on request text to find the file meant and fill the code entry page; no file is opened
// here. The path, the file name tests and the code resolution are separate steps for the caller to
// combine. ResolveMMSSMSCode refuses separators and climbing names before it joins its inputs into
// a path, and FillMMSSMSLoginPage settles the error block before any value goes in, so marker text
// inside a value is not acted on.
bool IsControl(unsigned char ch) { return ch < 0x20 || ch == 0x7F; }

bool IsPageBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The end of the white space from at on.
size_t PastBlanks(const std::string& text, size_t at) {
  while (at < text.size() && IsPageBlank(text[at])) ++at;
  return at;
}

// A value that could name another file than the one meant.
bool ClimbsOrLeaves(std::string_view value) {
  // Two dots are refused anywhere, so "a..b" fails too. An empty value passes, which lets
  // ResolveMMSSMSCode accept a request without a ref.
  if (value == "." || value.find("..") != std::string_view::npos) return true;
  for (unsigned char ch : value)
    if (ch == '\\' || ch == '/' || ch == ':' || IsControl(ch)) return true;
  return false;
}

size_t CountNoCase(const std::string& text, const char* word) {
  size_t n = 0, len = std::strlen(word);
  // Stepping by the word's length counts matches without overlap, and case is ignored.
  for (const char* p = text.c_str(); (p = strcasestr(p, word)) != nullptr; p += len) ++n;
  return n;
}

}  // namespace

std::string MMSSMSRequestPath(std::string_view request) {
  size_t i = 0;
  while (i < request.size() && static_cast<unsigned char>(request[i]) > 0x20) ++i;
  while (i < request.size() && (request[i] == ' ' || request[i] == '\t')) ++i;
  std::string_view target = request.substr(i);
  if (target.size() >= 7 && strncasecmp(target.data(), "http://", 7) == 0) {
    size_t end = 7;
    while (end < target.size() && target[end] != '/' && static_cast<unsigned char>(target[end]) > 0x20) ++end;
    target = end < target.size() && target[end] == '/' ? target.substr(end) : std::string_view();
  }
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  size_t n = 0;
  while (n < target.size() && n < kMaxMMSSMSPath && target[n] != ' ' && !IsControl(target[n])) ++n;
  return std::string(target.substr(0, n));
}

bool IsMMSSMSPlainFileName(std::string_view path) {
  return !path.empty() && path.find_first_of("\\/?") == std::string_view::npos;
}

bool IsServablePlainFileName(std::string_view path) {
  // The plain name test must come first: it rejects the empty path, on which front() would be
  // undefined.
  if (!IsMMSSMSPlainFileName(path) || path.front() == '.') return false;
  for (unsigned char ch : path)
    if (ch == ':' || IsControl(ch)) return false;
  return true;
}

bool IsMMSSMSWMLRequest(const char* request) {
  std::vector<char> accept(8192);
  if (!core::GetHeaderValue(request, "Accept:", accept.data(), accept.size())) return false;
  const char* wml = strcasestr(accept.data(), "text/vnd.wap.wml");
  if (!wml) return false;
  const char* html = strcasestr(accept.data(), "text/html");
  // Only the order of the first occurrences decides; quality values in the header are not weighed.
  return !html || html > wml;
}

std::string MMSSMSViewKey(std::string_view number) {
  return std::string(number.size() > 6 ? number.substr(number.size() - 6) : number);
}

MMSSMSCodeFile ResolveMMSSMSCode(std::string_view number, std::string_view code, std::string_view ref, bool wml) {
  MMSSMSCodeFile out;
  // Characters after the fourth are neither checked nor used, so "12345" resolves like "1234".
  if (code.size() < 4) return out;
  for (size_t i = 0; i < 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(code[i]))) return out;
  // A key of "." would name the code folder itself.
  if (number.empty() || ClimbsOrLeaves(number) || ClimbsOrLeaves(ref) || MMSSMSViewKey(number) == ".") {
    // Set only after the digits have passed, so a bad code gives kInvalidCode even when the number
    // or ref is bad as well.
    out.kind = MMSSMSCodeFile::kMissing;
    return out;
  }
  out.kind = MMSSMSCodeFile::kFile;
  // Number "5551234567" with code "0421" gives the view "04/21/234567"; without a ref the file is
  // "04/21/234567.HTM", or ".WML" for a WML phone.
  out.view = std::string(code.substr(0, 2)) + "/" + std::string(code.substr(2, 2)) + "/" + MMSSMSViewKey(number);
  if (!ref.empty())
    out.file = out.view + "/" + std::string(ref);
  else
    out.file = out.view + (wml ? ".WML" : ".HTM");
  return out;
}

std::string FillMMSSMSLoginPage(std::string page, const std::string& error, const std::string& phone,
                                const std::string& code) {
  const size_t beginLen = std::strlen(kMMSSMSBeginIfError), endLen = std::strlen(kMMSSMSEndIfError);
  size_t begin = page.find(kMMSSMSBeginIfError);
  // Searching from behind the begin marker ignores an end marker that stands before it; end stays
  // npos and the page keeps its block.
  size_t end = begin == std::string::npos ? std::string::npos : page.find(kMMSSMSEndIfError, begin + beginLen);
  if (!error.empty()) {
    // The block shows: only the markers go.
    for (const char* marker : {kMMSSMSBeginIfError, kMMSSMSEndIfError}) {
      // Each marker is looked up afresh because erasing the first one shifts the text after it.
      size_t at = page.find(marker);
      if (at != std::string::npos) page.erase(at, PastBlanks(page, at + std::strlen(marker)) - at);
    }
  } else if (end != std::string::npos) {
    page.erase(begin, PastBlanks(page, end + endLen) - begin);
  }
  // One pass, so a value holding a placeholder stays as it is; room for
  // every placeholder form replaced by its value escaped (at most six
  // characters for one).
  const std::vector<std::pair<std::string, std::string>> fills = {
      {"@@ErrorMessage@@", error}, {"@@PhoneNumber@@", phone}, {"@@Code@@", code}};
  size_t room = page.size() + 1;
  // Two @@Code@@ placeholders and a four-character code add 2 * 4 * 6 = 48 bytes. The
  // placeholders' own length is not subtracted, so the sum errs on the large side.
  for (const auto& f : fills) room += CountNoCase(page, f.first.c_str()) * f.second.size() * 6;
  // The zero fill ends the copied page, since memcpy below brings no terminator along.
  std::vector<char> buffer(room, '\0');
  std::memcpy(buffer.data(), page.data(), page.size());
  core::ReplaceTextsHTMLEscaped(buffer.data(), fills, buffer.size());
  return std::string(buffer.data());
}

}  // namespace mmsc
