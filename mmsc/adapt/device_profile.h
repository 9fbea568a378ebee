// device_profile: what a handset can show, from its capability profile
// (the UAProf document its request names, or a local file the User-Agent
// maps to) and from the request's Accept headers.
//
// Contract:
//  - Requests are read only in their header block: GetUAProfURL takes the
//    value of a "x-wap-profile:", "wap-profile:" or "Profile:" header line
//    (name at a line start, any case), from its first non-blank to the
//    first character at or below blank, at most 250 characters; a value
//    that begins with '"' is the text up to the next '"'. Surrounding
//    quotes are removed. GetUserAgentHeader: the "User-Agent:" value up to
//    the first control character, at most 250.
//  - FindDeviceProfile(headerBlock): the local profile file for the
//    request: an "http://" profile URL through GetLocalUaProfFile, else
//    the User-Agent through GetUAMapProfileFile; empty when none exists.
//  - GetLocalUaProfFile(url): <ProgramData>UAPROF/ (made when missing);
//    UAPROF.INI [LocalProfile] <EscapeINIKey(url)> = a file name in that
//    folder. A recorded file that exists is used; otherwise the URL is
//    fetched once (120 s): through [MMSC] UAProfProxy when set, else
//    directly, and then only to a host whose address lies outside the
//    loopback, link-local and private ranges. Only http:// URLs. A body of
//    1 to kMaxProfileSize octets is kept under a generated name
//    ("%08X.xml") and recorded; anything else gives an empty path and is
//    tried again next time. Recorded names that are not plain file names
//    are ignored.
//  - GetUAMapProfileFile(ua): UAPROF/UAMAP.INI [UAMap], in file order: the
//    first key found in the User-Agent (any case) whose file exists, else
//    the first key beginning '*' whose file exists; empty otherwise.
//  - ParseAcceptHeaderToArray: the content types of every "Accept:" header
//    line (folded lines continue it), parameters after ';' skipped, each
//    at most 500 characters, appended while the list holds fewer than max.
//  - Profile readers take the profile's text: a field is found (any case)
//    as its name followed by '>' (any namespace prefix). ReadProfileSize:
//    "<w>x<h>" after blanks (0 x 0 unless both are numbers, each held at
//    65535). GetUAProfImageResolution: ScreenSize then
//    MmsMaxImageResolution with scaleToScreen, else the reverse; the first
//    with both numbers counts. ReadProfileNumber: decimal, held at 2^32-1.
//    ReadProfileColorCapable: false when the first non-blank is 'N'/'n'.
//    ReadProfileAcceptList appends the items of a list element (markup
//    skipped, each item up to '<' or a control character, at most 2047,
//    trailing blanks removed) until its closing tag (IsXMLClosingTag).
//  - Any thread may call; the INI files are read at every call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

inline constexpr size_t kMaxProfileSize = 256 * 1024;
inline constexpr size_t kMaxAcceptTypes = 1000;

std::string GetUAProfURL(std::string_view headerBlock);
std::string GetUserAgentHeader(std::string_view headerBlock);
std::string FindDeviceProfile(std::string_view headerBlock);
std::string GetLocalUaProfFile(const std::string& url);
std::string GetUAMapProfileFile(const std::string& userAgent);
void ParseAcceptHeaderToArray(std::string_view headerBlock, std::vector<std::string>& list, size_t max);

struct ProfileSize {
  unsigned width = 0;
  unsigned height = 0;
};
ProfileSize ReadProfileSize(std::string_view profile, std::string_view field);
ProfileSize GetUAProfImageResolution(std::string_view profile, bool scaleToScreen);
uint32_t ReadProfileNumber(std::string_view profile, std::string_view field);
bool ReadProfileColorCapable(std::string_view profile);
void ReadProfileAcceptList(std::string_view profile, std::string_view field, std::vector<std::string>& list,
                           size_t max, const char* tag);
bool IsXMLClosingTag(std::string_view text, std::string_view name);

}  // namespace mmsc
