// mms_text_file: the MMS header text file, the shared text form of an MMS:
// one "Name: value" line per header field (the Content-Type line last),
// then per body part an "X-OrvoMMS-Content-Location: <folder>/<file>
// [;<type>[;charset=<cs>]]" line, optionally followed by its
// "X-OrvoMMS-Content-ID: " and "X-OrvoMMS-Content-Header: " lines. Every
// line ends CR LF. The part files of XXXXXXXX.hdr lie in the folder
// XXXXXXXX beside it.
//
// Contract:
//  - The line builders clean every value (CleanMMSHeaderText), so no value
//    can start a line of its own. Part paths are written with '/'.
//  - ParseMMSHeaderText reads any text (LF or CR LF lines, '\' or '/' in
//    part paths): the header lines up to the first location line (names
//    and values trimmed of blanks; lines without ':' ignored), and every
//    location line with the Content-ID and Content-Header lines after it.
//    It never fails; garbage gives no fields.
//  - FindMMSTextField: the value of the first header whose name equals
//    name ignoring case, null when none.
//  - ResolveMMSPartPath: the file a location path names, only when the path
//    is "<the header file's name without extension>/<file>" (either
//    separator, the folder name ignoring case), the file name is not "."
//    or "..", and the resolved file (links followed) lies inside that
//    folder; nothing otherwise, also when the file does not exist.
//  - Any thread may call.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/osfile.h"

namespace core {

inline constexpr const char* kMMSRecipientLine = "X-OrvoMMS-RCPT-TO";
inline constexpr const char* kMMSContentLocationLine = "X-OrvoMMS-Content-Location";
inline constexpr const char* kMMSContentIdLine = "X-OrvoMMS-Content-ID";
inline constexpr const char* kMMSContentHeaderLine = "X-OrvoMMS-Content-Header";

struct MMSTextPart {
  std::string path;         // relative to the header file's folder, as written
  std::string contentType;  // what follows the first ';' (type and charset), may be empty
  std::string contentId;
  std::vector<std::string> headers;
};

struct MMSHeaderText {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<MMSTextPart> parts;
};

std::string MMSHeaderLine(std::string_view name, std::string_view value);
std::string MMSPartLocationLine(std::string_view folder, std::string_view file, std::string_view contentType,
                                std::string_view charset);

MMSHeaderText ParseMMSHeaderText(std::string_view text);
const std::string* FindMMSTextField(const MMSHeaderText& text, std::string_view name);

std::optional<std::string> ResolveMMSPartPath(const std::string& headerPath, const std::string& partPath);

}  // namespace core

namespace core {

// The file a part path of the composer names: relative to the header
// file's folder (either separator, subfolders allowed). Nothing for an
// empty or absolute path, a drive letter, any ".." component, or a file
// that does not resolve (links followed) to a place inside that folder.
std::optional<std::string> ResolveMMSPartInFolder(const std::string& headerPath, const std::string& partPath);

}  // namespace core

namespace core {

// Creates a part file new (never replacing one) under name in folder
// (which ends in '/'): name, else name1 to name100 before the extension,
// else a random "%08X" name with the extension. name becomes the file
// name used. False when the file cannot be created.
bool CreateMMSPartFile(const std::string& folder, std::string& name, osf::File& out);

}  // namespace core
