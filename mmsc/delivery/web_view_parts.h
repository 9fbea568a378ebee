// web_view_parts: what the view builder (web_views.h) reads of a message:
// the subject and part lines of its header text file, and each part as the
// views show it (text, or a file with its type, DRM unwrapped, preview
// made). Internal to mmsc/delivery; the contract is web_views.h's.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/delivery/web_views.h"

namespace mmsc {

struct MessageHeaderText {
  std::string subject;                 // as written (RFC 2047 words undecoded); empty: none
  std::vector<std::string> locations;  // the X-OrvoMMS-Content-Location values
};
MessageHeaderText ReadMessageHeaderText(const std::string& hdrPath);

struct ViewPart {
  bool isText = false;
  std::string text;         // text parts, clean UTF-8
  std::string fileName;     // other parts: the file in the part folder
  std::string shownName;    // as the view names it
  std::string type;         // the type shown (a DRM message's inner type)
  std::string previewName;  // in the part folder; empty: none
};
std::vector<ViewPart> ReadViewParts(const ViewRequest& request, const MessageHeaderText& hdr);

// At most max bytes of a regular file (never through a symbolic link).
bool ReadRegularFile(const std::string& path, size_t max, std::string& out);

}  // namespace mmsc
