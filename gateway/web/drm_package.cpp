/*
 * Wraps a media file into an OMA DRM message, a multipart body holding the content and, on
 * request, a rights object in front of it. CreateDRMMessageFile takes the name and content type
 * from the path, draws a number and stores the result beside the source. BuildDRMMessage does the
 * framing and has BuildDRMRightsXML write the rights, which it may compile to WBXML. The same name
 * and number go into the rights and the Content-ID, which is how the rights refer to the content.
 * On failure no message file is written.
 */
#include "gateway/web/drm_package.h"

#include <cstdio>
#include <vector>

#include "core/content_types.h"
#include "core/message_id.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/wap/wbxml_compilers.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kRightsStart =
    "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">";

// Pairs a flag of DRMOptions with its element name, so BuildDRMRightsXML can loop over the table;
// the rows are written in table order.
struct Permission {
  bool DRMOptions::*granted;
  const char* element;
};
constexpr Permission kPermissions[] = {{&DRMOptions::play, "play"},
                                       {&DRMOptions::display, "display"},
                                       {&DRMOptions::execute, "execute"},
                                       {&DRMOptions::print, "print"}};

// Eight digits and the terminator fill the nine bytes exactly: 255 gives "000000FF".
std::string Hex8(uint32_t number) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", number);
  return text;
}

// A value for a header line: no CR or LF.
std::string HeaderSafe(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// A count of 0 and empty texts mean no such limit and add nothing. The datetime element is opened
// when either end is set, so a start alone is valid input; with nothing set the result is empty.
std::string Constraints(const DRMOptions& o) {
  std::string c;
  if (o.count != 0) c += "<o-dd:count>" + std::to_string(o.count) + "</o-dd:count>";
  if (!o.start.empty() || !o.end.empty()) {
    c += "<o-dd:datetime>";
    if (!o.start.empty()) c += "<o-dd:start>" + HtmlEscape(o.start) + "</o-dd:start>";
    if (!o.end.empty()) c += "<o-dd:end>" + HtmlEscape(o.end) + "</o-dd:end>";
    c += "</o-dd:datetime>";
  }
  if (!o.interval.empty()) c += "<o-dd:interval>" + HtmlEscape(o.interval) + "</o-dd:interval>";
  return c;
}

// Text and SMIL presentations are never packaged.
bool IsPackageable(std::string_view contentType) {
  // A string_view need not end in a NUL, so the prefix test is given a copy.
  return !StartsWithNoCase(std::string(contentType).c_str(), "text/") && !EqualNoCase(contentType, "application/smil");
}

}  // namespace

std::string BuildDRMRightsXML(std::string_view name, uint32_t number, const DRMOptions& options) {
  std::string x = kRightsStart;
  x += "<o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>";
  x += "<o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:" + HtmlEscape(name) + "@" + Hex8(number) +
       "</o-dd:uid></o-ex:context></o-ex:asset>";
  x += "<o-ex:permission>";
  // Built once, because each granted permission repeats the same limits.
  std::string constraints = Constraints(options);
  for (const Permission& p : kPermissions) {
    if (!(options.*p.granted)) continue;
    x += std::string("<o-dd:") + p.element + "><o-ex:constraint>" + constraints + "</o-ex:constraint></o-dd:" +
         p.element + ">";
  }
  x += "</o-ex:permission></o-ex:agreement></o-ex:rights>";
  return x;
}

std::optional<std::string> BuildDRMMessage(std::string_view name, std::string_view contentType,
                                           std::string_view content, uint32_t number, const DRMOptions& options) {
  if (!IsPackageable(contentType)) return std::nullopt;
  // Already carries the two leading hyphens of a delimiter line, so a header naming this boundary
  // would leave them off. The last delimiter gets two more at its end.
  const std::string boundary = "--drm-boundary-" + Hex8(number);
  std::string dm = boundary + "\r\n";
  if (options.includeRights) {
    std::string rights = BuildDRMRightsXML(name, number, options);
    if (!options.rightsAsXML) {
      // File names on this system are UTF-8, so the rights text is read as UTF-8.
      std::vector<uint8_t> buffer(rights.size() * 3 + 64);
      WBXMLOutput out(buffer.data(), buffer.size());
      size_t n = OMADRMCompile(rights.c_str(), out, true, true);
      // Gives up the whole message rather than sending the content without the rights that were
      // asked for.
      if (n == 0) return std::nullopt;
      // Assigned with its length, since WBXML is binary and may contain zero bytes.
      rights.assign(reinterpret_cast<const char*>(buffer.data()), n);
    }
    dm += options.rightsAsXML ? "Content-Type: application/vnd.oma.drm.rights+xml\r\n"
                              : "Content-Type: application/vnd.oma.drm.rights+wbxml\r\n";
    dm += "Content-Transfer-Encoding: binary\r\n\r\n";
    dm += rights;
    // The CR LF before the boundary belongs to the delimiter, not to the rights.
    dm += "\r\n" + boundary + "\r\n";
  }
  // A CR LF within the value would end the header line early and start another, so HeaderSafe
  // drops both characters.
  dm += "Content-Type: " + HeaderSafe(contentType) + "\r\n";
  dm += "Content-Transfer-Encoding: binary\r\n";
  // Needed just with rights, whose "cid:" uid points to it.
  if (options.includeRights) dm += "Content-ID: <" + HeaderSafe(name) + "@" + Hex8(number) + ">\r\n";
  dm += "\r\n";
  dm.append(content);
  dm += "\r\n" + boundary + "--\r\n";
  return dm;
}

bool CreateDRMMessageFile(const std::string& filePath, const DRMOptions& options) {
  uint32_t number = GetNextUID();
  size_t slash = filePath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
  std::string contentType = GetContentTypeForFileName(name.c_str());
  // Tested before the file is read, to spare loading content that BuildDRMMessage would refuse
  // anyway.
  if (!IsPackageable(contentType)) return false;
  std::string content;
  if (!osf::ReadWholeFile(filePath, content)) return false;
  std::optional<std::string> dm = BuildDRMMessage(name, contentType, content, number, options);
  if (!dm) return false;
  // The ending is added, not exchanged: "photo.jpg" gives "photo.jpg.dm", and the source stays.
  return osf::WriteFileAtomic(filePath + ".dm", *dm);
}

}  // namespace gw
