// web_views: a message rendered as a WML deck and an XHTML page for a phone
// without MMS, from the message's header text file (.HDR and its part
// folder) and two templates.
//
// Contract:
//  - Templates: LoadViewTemplate reads a template file. A missing file (and
//    for code views an empty one) gives the built-in text; a file larger
//    than maxSize gives the debug line "Template %s is too large (%zu
//    bytes)" and the built-in text too. fromFile tells which. The built-in
//    texts are the shipped MMSCDATA/msgtemplate.* and mmwap-template.*.
//  - BuildMMSViews(request) returns both views and the subject it showed.
//    The templates are cut at @@BEGINTEXT@@ / @@ENDTEXT@@ and
//    @@BEGINCONTENT@@ / @@ENDCONTENT@@ (each marker and the blanks and
//    line ends after it removed); the view is the head, one text block per
//    text part and one content block per other part in part order, then
//    the remaining pieces in template order. A template without
//    @@BEGINTEXT@@ or @@BEGINCONTENT@@ gives the debug line "Invalid <NAME>
//    file -- no @@BEGINTEXT@@ marker" and an empty view; a web-push WML
//    view is then written by the built-in fallback deck.
//  - Every value that comes from the message or from a client (From,
//    subject, texts, file names, URLs, "MMWAPTemplate-" values) is escaped
//    for its view (XML with '$' as "$$" in the WML, HTML in the page) and
//    filled in one pass, so no value is ever read as a placeholder or as
//    markup; control characters other than tab, CR and LF are dropped and
//    text that is not UTF-8 is read as Latin-1. Raw markup comes only from
//    template files.
//  - Parts: only the base name of each "X-OrvoMMS-Content-Location:" file
//    is used, inside the part folder beside the .HDR; links, symlinks and
//    other non-regular files are skipped. DRM messages are renamed to end in
//    ".dm" (never over another file) and shown as their inner part; the
//    preview of an inner image is made from a "temp-" file of the inner
//    base name, removed afterwards. Previews "<part without extension>-<n>-
//    small.jpg" (n from 1 per view, at most kMaxViewPreviews) are made in
//    the part folder with request.preview; none without it.
//  - Limits: a text part is read up to kMaxViewText bytes; a view stops
//    taking blocks at kMaxViewSize bytes (debug line).
//  - Files: only the part folder's own files are touched (DRM rename,
//    previews, temp files); the caller writes the views.
//  - Any thread may call; debug tag "DeliverMMSMessage".
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mmsc {

enum class ViewKind { kCode, kWebPush };

inline constexpr size_t kMaxCodeTemplate = 131072;
inline constexpr size_t kMaxWebPushTemplate = 1024 * 1024;
inline constexpr size_t kMaxViewText = 256 * 1024;
inline constexpr size_t kMaxViewSize = 8 * 1024 * 1024;
inline constexpr unsigned kMaxViewPreviews = 100;

enum class BuiltInTemplate { kCodeWML, kCodeHTM, kWebPushWML, kWebPushHTM };
const std::string& BuiltInViewTemplate(BuiltInTemplate which);

struct ViewTemplate {
  std::string text;
  bool fromFile = false;
};
ViewTemplate LoadViewTemplate(const std::string& path, BuiltInTemplate builtIn, size_t maxSize, bool emptyIsBuiltIn);

// The translated words of a view ([TranslateText]).
struct ViewWords {
  std::string multimediaMessage = "Multimedia Message";
  std::string subject = "Subject";
  std::string from = "From";
  std::string downloadImage = "Download image";
  std::string downloadAudio = "Download audio";
  std::string downloadVideo = "Download video";
  std::string downloadFile = "Download file";
};
ViewWords CurrentViewWords();

// Makes preview (a JPEG) from the image at source; the caller checks that
// the preview exists.
using PreviewMaker = std::function<void(const std::string& source, const std::string& preview)>;

struct ViewRequest {
  ViewKind kind = ViewKind::kCode;
  std::string hdrPath;  // parts in the folder of the same name beside it
  ViewTemplate wml;
  ViewTemplate htm;
  std::vector<std::pair<std::string, std::string>> templateValues;  // "MMWAPTemplate-" name, value
  std::string displayName;
  std::string sender;   // without its "/TYPE=" suffix
  std::string account;
  bool vaspAccount = false;
  std::string phoneNumber;  // code views: the recipient
  unsigned code = 0;        // code views
  std::string localId;      // web-push views: the message's local id
  ViewWords words;
  PreviewMaker preview;  // empty: no previews
};

struct BuiltViews {
  std::string wml;
  std::string htm;
  std::string subject;  // as shown (UTF-8)
};
BuiltViews BuildMMSViews(const ViewRequest& request);

// UTF-8 without NULs and control characters other than tab, CR and LF;
// bytes that are not UTF-8 read as Latin-1 (the form of every value a
// view or push text shows).
std::string CleanViewText(std::string_view text);

}  // namespace mmsc
