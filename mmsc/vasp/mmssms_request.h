// mmssms_request: the request rules of the retrieval pages of SMS routes
// (phones without MMS open their message there with a four-digit code):
// which file a request names, whether it is answered in WML, and the code
// entry page filled in. Pure functions over texts; the server
// (mmssms_server.h) does the file and socket work.
//
// Contract:
//  - MMSSMSRequestPath(request): the request line's target after the
//    method and blanks; an absolute "http://" URL (any case) loses its
//    scheme and host (nothing left when no '/' follows the host); every
//    leading '/' is skipped; at most kMaxMMSSMSPath characters up to the
//    first blank or control character.
//  - IsMMSSMSPlainFileName(path): a non-empty path without '\', '/' and
//    '?' names a plain file of the data folder. IsServablePlainFileName
//    adds: not beginning with '.', no control character, no ':'.
//  - IsMMSSMSWMLRequest(request): its Accept: value holds
//    "text/vnd.wap.wml" (any case) and no "text/html" before it.
//  - MMSSMSViewKey(number): the number's last six characters (the whole
//    number when shorter).
//  - ResolveMMSSMSCode(number, code, ref, wml): the file a code request
//    names, relative to the data folder: "<c1c2>/<c3c4>/<key>" followed by
//    "/<ref>" when ref is given, else ".WML" (wml) or ".HTM"; view is
//    "<c1c2>/<c3c4>/<key>". A code shorter than four characters or whose
//    first four are not all digits: kInvalidCode. A ref or number holding
//    '\', '/', ':', "..", or a control character, or that is "." (a key
//    of "." too): kMissing (the caller answers as for a missing file).
//  - FillMMSSMSLoginPage(page, error, phone, code): with an error text the
//    two marker comments go (each with the white space after it) and the
//    block between them stays; without, the block from "<!@@BeginIfError@@>"
//    through "<!@@EndIfError@@>" and the white space after it goes (only
//    when both markers stand in that order). Then @@ErrorMessage@@,
//    @@PhoneNumber@@ and @@Code@@ are replaced by the three values,
//    HTML-escaped (ReplaceTextHTMLEscaped, its width suffixes included).
//  - Any thread may call; nothing is kept.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace mmsc {

inline constexpr size_t kMaxMMSSMSPath = 2047;
// Request values, in characters (the longest value kept).
inline constexpr size_t kMaxMMSSMSPhoneNumber = 99;
inline constexpr size_t kMaxMMSSMSCode = 99;
inline constexpr size_t kMaxMMSSMSRef = 249;

inline constexpr const char* kMMSSMSInvalidCode = "Invalid Code";
inline constexpr const char* kMMSSMSBeginIfError = "<!@@BeginIfError@@>";
inline constexpr const char* kMMSSMSEndIfError = "<!@@EndIfError@@>";

std::string MMSSMSRequestPath(std::string_view request);
bool IsMMSSMSPlainFileName(std::string_view path);
bool IsServablePlainFileName(std::string_view path);
bool IsMMSSMSWMLRequest(const char* request);
std::string MMSSMSViewKey(std::string_view number);

struct MMSSMSCodeFile {
  enum Kind { kFile, kInvalidCode, kMissing } kind = kInvalidCode;
  std::string file;  // relative to the data folder (kFile)
  std::string view;  // "<c1c2>/<c3c4>/<key>" (kFile)
};
MMSSMSCodeFile ResolveMMSSMSCode(std::string_view number, std::string_view code, std::string_view ref, bool wml);

std::string FillMMSSMSLoginPage(std::string page, const std::string& error, const std::string& phone,
                                const std::string& code);

}  // namespace mmsc
