/*
 * Builds the WML and HTML pages that show one multimedia message. BuildMMSViews settles the sender
 * and subject, has the parts read once, and renders the same list into both pages. Rendering first
 * resolves the optional blocks or lines, then cuts the template at its markers, then fills
 * placeholders: the head once, one block for each part, and the remaining pieces last. Values are
 * escaped for their view before they are filled in, as the filling step escapes nothing. Web-push
 * WML whose template cannot be cut is written directly instead.
 */
#include "mmsc/delivery/web_views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/util/text_escape.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/delivery/web_view_parts.h"
#include "mmsc/routing/address_forms.h"
#include "platform/base/osfile.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr size_t kMaxSubject = 250;
constexpr size_t kMaxPhoneInURL = 500;

// These names serve only the log line of CutTemplate; no file is opened by them here.
const char* TemplateName(ViewKind kind, bool wml) {
  if (kind == ViewKind::kCode) return wml ? "MSGTEMPLATE.WML" : "MSGTEMPLATE.HTM";
  return wml ? "MMWAP-TEMPLATE.WML" : "MMWAP-TEMPLATE.HTM";
}

// How a value is written into one view.
struct Escaper {
  bool wml = false;
  // Apply this once to each value: a second pass would escape the entities of the first, and they
  // would show up as text.
  std::string operator()(const std::string& value) const {
    return wml ? XMLEscapeValue(value, 0, true, false).text : core::HtmlEscape(value);
  }
};

using Values = std::vector<std::pair<std::string, std::string>>;  // placeholder name, escaped value

// Every known placeholder of piece filled in one pass: a value is never
// looked at again, so no value can name a placeholder.
std::string Fill(const std::string& piece, const Values& values) {
  if (piece.find("@@") == std::string::npos) return piece;
  size_t longest = 0, marks = 0;
  for (const auto& v : values) longest = std::max(longest, v.second.size());
  for (size_t at = piece.find("@@"); at != std::string::npos; at = piece.find("@@", at + 2)) ++marks;
  // Two marks make one placeholder, so marks / 2 values of the longest length are allowed for,
  // plus one spare. A 40-byte piece with 4 marks and a longest value of 100 gets 40 + 3 * 100 + 1
  // = 341 bytes.
  std::vector<char> buffer(piece.size() + (marks / 2 + 1) * longest + 1, '\0');
  std::memcpy(buffer.data(), piece.data(), piece.size());
  core::ReplaceAllMatches(buffer.data(), buffer.size(), [&](const char* text, size_t from, core::TemplateMatch& m) {
    // After an unknown name the search moves on by one byte, so its closing marks can open the
    // next name: in "@@X@@FROM@@" the FROM is still found. Unknown placeholders stay in the page
    // as written.
    for (const char* open = std::strstr(text + from, "@@"); open; open = std::strstr(open + 1, "@@")) {
      const char* close = std::strstr(open + 2, "@@");
      if (!close) return false;
      std::string_view name(open + 2, static_cast<size_t>(close - open - 2));
      // The first entry with the name wins, so the order in which values are added matters.
      for (const auto& v : values) {
        if (!core::EqualNoCase(v.first, name)) continue;
        m.start = static_cast<size_t>(open - text);
        // The 4 covers the two marks on each side: "@@FROM@@" is 8 characters long.
        m.length = name.size() + 4;
        m.value = v.second;
        return true;
      }
    }
    return false;
  });
  return buffer.data();
}

// A marker and the blanks and line ends after it removed.
size_t AfterMarker(const std::string& text, size_t at, size_t length) {
  at += length;
  while (at < text.size() && std::strchr(" \t\r\n", text[at])) ++at;
  return at;
}

size_t FindMarker(const std::string& text, const char* marker, size_t from = 0) {
  // A start beyond the end, npos included, is moved to the end and finds nothing. The result
  // counts from the start of text, not from the given position.
  const char* found = core::FindStringNoCase(text.c_str() + std::min(from, text.size()), marker);
  return found ? static_cast<size_t>(found - text.c_str()) : std::string::npos;
}

// A @@BEGIN<name>@@ ... @@END<name>@@ block kept without its markers, or
// removed whole.
void ApplyBlock(std::string& text, const std::string& name, bool keep) {
  const std::string begin = "@@BEGIN" + name + "@@", end = "@@END" + name + "@@";
  // Each round removes at least one begin marker, so the loop ends by itself when none is left;
  // the guard bounds it at 1000 blocks.
  for (size_t guard = 0; guard < 1000; ++guard) {
    size_t b = FindMarker(text, begin.c_str());
    if (b == std::string::npos) return;
    size_t e = FindMarker(text, end.c_str(), b);
    // A begin marker without its end marker loses only the marker, whatever keep says; the text
    // after it stays.
    size_t after = e == std::string::npos ? AfterMarker(text, b, begin.size()) : AfterMarker(text, e, end.size());
    if (keep) {
      // In "@@BEGINFROM@@ENDFROM@@" the markers share a pair of '@', so the end is found before
      // the begin is over. The min then gives a length of 0 instead of one that wraps around.
      std::string inner = e == std::string::npos ? "" : text.substr(AfterMarker(text, b, begin.size()),
                                                                     e - std::min(e, AfterMarker(text, b, begin.size())));
      text = text.substr(0, b) + inner + text.substr(after);
    } else {
      text = text.substr(0, b) + text.substr(after);
    }
  }
}

// The line that holds placeholder, removed (code views without a From).
void RemoveLineWith(std::string& text, const char* placeholder) {
  for (size_t at = FindMarker(text, placeholder); at != std::string::npos; at = FindMarker(text, placeholder)) {
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    // The line goes with its line end, and each round shortens the text, so the loop ends once no
    // occurrence is left.
    text.erase(start, end - start);
  }
}

// The cut template: the head, the two blocks and the pieces after them.
struct TemplatePieces {
  bool valid = false;
  std::string head, textBlock, contentBlock;
  std::vector<std::string> rest;
};

// Both begin markers are required and the end markers are optional. From "H
// @@BEGINTEXT@@T@@ENDTEXT@@R@@BEGINCONTENT@@C@@ENDCONTENT@@F" come the head "H ", the blocks "T"
// and "C", and the rest "R" and "F". RenderView writes the rest after all parts, so "R" moves
// behind them.
TemplatePieces CutTemplate(const std::string& text, ViewKind kind, bool wml) {
  TemplatePieces t;
  struct Marker {
    const char* text;
    size_t at;
    int piece;  // 0 text block, 1 content block, 2 remaining piece
  };
  Marker markers[] = {{"@@BEGINTEXT@@", FindMarker(text, "@@BEGINTEXT@@"), 0},
                      {"@@BEGINCONTENT@@", FindMarker(text, "@@BEGINCONTENT@@"), 1},
                      {"@@ENDTEXT@@", std::string::npos, 2},
                      {"@@ENDCONTENT@@", std::string::npos, 2}};
  for (int i = 0; i < 2; ++i) {
    if (markers[i].at != std::string::npos) continue;
    core::WriteDebugLogF(kTag, "Invalid %s file -- no %s marker", TemplateName(kind, wml), markers[i].text);
    return t;
  }
  // An end marker counts only after its begin marker.
  markers[2].at = FindMarker(text, "@@ENDTEXT@@", markers[0].at);
  markers[3].at = FindMarker(text, "@@ENDCONTENT@@", markers[1].at);
  std::vector<Marker> found;
  for (const Marker& m : markers)
    if (m.at != std::string::npos) found.push_back(m);
  // Sorting by position lets the two blocks stand in either order in the template.
  std::sort(found.begin(), found.end(), [](const Marker& a, const Marker& b) { return a.at < b.at; });
  t.head = text.substr(0, found.front().at);
  for (size_t i = 0; i < found.size(); ++i) {
    size_t from = AfterMarker(text, found[i].at, std::strlen(found[i].text));
    // A piece runs to the next marker of any kind, so a block without its end marker stops at the
    // next one or at the end of the text.
    size_t to = i + 1 < found.size() ? found[i + 1].at : text.size();
    std::string piece = from < to ? text.substr(from, to - from) : "";
    if (found[i].piece == 0) t.textBlock = piece;
    else if (found[i].piece == 1) t.contentBlock = piece;
    else t.rest.push_back(piece);
  }
  t.valid = true;
  return t;
}

// "MMWAPTemplate-" values, escaped, for a web-push template read from a
// file. They never stand for the view's own placeholders.
void AddTemplateValues(Values& values, const ViewRequest& r, const ViewTemplate& tpl, const Escaper& esc) {
  // Template values are added ahead of a part's own, and Fill takes the first match, so an option
  // named TEXT would otherwise replace the text of each part.
  static const char* kOwn[] = {"FROM", "SUBJECT", "TEXT", "CONTENTPREVIEW", "CONTENTLINK", "CONTENTURL",
                               "CONTENTFILENAME"};
  if (r.kind != ViewKind::kWebPush || !tpl.fromFile) return;
  for (const auto& [name, value] : r.templateValues) {
    bool own = name.empty();
    for (const char* n : kOwn) own = own || core::EqualNoCase(name, n);
    if (own) continue;
    core::WriteDebugLogF(kTag, "Template option @@%s@@ = %s", core::WithoutControlChars(name).c_str(),
                         core::WithoutControlChars(value).c_str());
    values.emplace_back(name, esc(CleanViewText(value)));
  }
}

std::string URLEncodeView(const std::string& text) {
  // Bytes outside ASCII are encoded one by one. '/' is not in the set and stays as it is.
  return core::UrlEncodeBytes(
      text, [](unsigned char c) { return c <= 0x20 || c >= 0x7F || std::strchr("!\"#%&*+,<>\\?'", c) != nullptr; });
}

struct ViewLinks {
  std::string preview;  // markup, escaped for the view
  std::string link;     // markup, escaped for the view
  std::string url;      // plain
};

// Code views: the file, "?PhoneNumber=", the recipient, "&Code=", the code
// and "&Ref=" with the file again, for the route's web server; web-push
// views: "/<local id>/<file>" in the store.
std::string PartURL(const ViewRequest& r, const std::string& file) {
  std::string name = URLEncodeView(file);
  if (r.kind == ViewKind::kWebPush) return "/" + URLEncodeView(r.localId) + "/" + name;
  char code[16];
  // Always four digits: 42 becomes "0042" and 123456 becomes "3456".
  std::snprintf(code, sizeof code, "%04u", r.code % 10000);
  // The number is cut before it is encoded, so the cut cannot split an escape.
  return name + "?PhoneNumber=" + URLEncodeView(r.phoneNumber.substr(0, kMaxPhoneInURL)) + "&Code=" + code +
         "&Ref=" + name;
}

const std::string& LinkLabel(const ViewRequest& r, const std::string& type) {
  if (core::StartsWithNoCase(type.c_str(), "image/")) return r.words.downloadImage;
  // iMelody is a ringtone format, so it counts as audio although its type begins with "text/".
  if (core::StartsWithNoCase(type.c_str(), "audio/") || core::StartsWithNoCase(type.c_str(), "text/x-imelody"))
    return r.words.downloadAudio;
  if (core::StartsWithNoCase(type.c_str(), "video/")) return r.words.downloadVideo;
  return r.words.downloadFile;
}

ViewLinks PartLinks(const ViewRequest& r, const ViewPart& part, const Escaper& esc) {
  ViewLinks l;
  const bool code = r.kind == ViewKind::kCode;
  l.url = PartURL(r, part.fileName);
  if (!part.previewName.empty())
    l.preview = "<img src=\"" + esc(PartURL(r, part.previewName)) + "\" alt=\"Image\"/>" +
                (code ? "\r\n<br/>\r\n" : "<br/>");
  const std::string& label = LinkLabel(r, part.type);
  // The URL is encoded as a URL first and then escaped for the markup, because the '&' before
  // "Code" and "Ref" must be an entity inside an attribute.
  const std::string a = "<a href=\"" + esc(l.url) + "\">";
  if (core::StartsWithNoCase(part.type.c_str(), "image/"))
    l.link = a + esc(label + " " + part.shownName) + "</a>\r\n<br/>\r\n";
  else if (code)
    l.link = esc(label) + ":  " + a + esc(part.shownName) + "</a>\r\n<br/>\r\n";
  else
    l.link = a + esc(label + "  " + part.shownName) + "</a>";
  return l;
}

struct ViewState {
  const ViewRequest& r;
  std::string from;
  std::string subject;
  // Keeps the difference that subject loses when the message has none and the general wording is
  // used for it.
  bool hadSubject = false;
};

// One view from its template; empty when the template is invalid.
std::string RenderView(ViewState& s, const ViewTemplate& tpl, bool wml, const std::vector<ViewPart>& parts) {
  const ViewRequest& r = s.r;
  Escaper esc{wml};
  std::string text = tpl.text;
  // This must come before the cut, which records positions in the text, and before Fill, which
  // would replace the "@@FROM@@" that RemoveLineWith looks for.
  if (r.kind == ViewKind::kWebPush) {
    ApplyBlock(text, "FROM", !s.from.empty());
    // Without a subject of its own the message loses this block, but a SUBJECT placeholder
    // elsewhere still gets the general wording.
    ApplyBlock(text, "SUBJECT", s.hadSubject);
  } else if (s.from.empty()) {
    RemoveLineWith(text, "@@FROM@@");
  }
  TemplatePieces t = CutTemplate(text, r.kind, wml);
  if (!t.valid) return {};
  Values values = {{"FROM", esc(s.from)}, {"SUBJECT", esc(s.subject)}};
  AddTemplateValues(values, r, tpl, esc);
  std::string view = Fill(t.head, values);
  for (const ViewPart& part : parts) {
    // Checked before each part, so the last one added may take the view over the limit. The
    // remaining pieces are still written after the loop, so the page gets its ending.
    if (view.size() > kMaxViewSize) {
      core::WriteDebugLogF(kTag, "View too large at %zu bytes: the remaining parts are left out", view.size());
      break;
    }
    // A fresh copy for each part keeps one part's text or links from reaching the next.
    Values v = values;
    if (part.isText) {
      v.emplace_back("TEXT", esc(part.text));
      view += Fill(t.textBlock, v);
      continue;
    }
    ViewLinks links = PartLinks(r, part, esc);
    // The preview and link are finished markup with their values escaped already, so they go in as
    // they are; the plain URL and name still need escaping.
    v.emplace_back("CONTENTPREVIEW", links.preview);
    v.emplace_back("CONTENTLINK", links.link);
    v.emplace_back("CONTENTURL", esc(links.url));
    v.emplace_back("CONTENTFILENAME", esc(part.shownName));
    view += Fill(t.contentBlock, v);
  }
  for (const std::string& piece : t.rest) view += Fill(piece, values);
  return view;
}

// The web-push WML written directly, without a template.
std::string FallbackWML(const ViewState& s, const std::vector<ViewPart>& parts) {
  const ViewRequest& r = s.r;
  Escaper esc{true};
  std::string w =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
      "<wml>\r\n<card id=\"message\" title=\"" + esc(s.subject) + "\">\r\n<p>\r\n";
  if (!s.from.empty()) w += "<b>" + esc(r.words.from) + ":</b> " + esc(s.from) + "<br/>\r\n";
  // Left out when the subject equals the general wording, which the card's title shows already.
  if (s.subject != r.words.multimediaMessage)
    w += "<b>" + esc(r.words.subject) + ":</b> " + esc(s.subject) + "<br/>\r\n";
  w += "<br/>\r\n";
  for (const ViewPart& part : parts) {
    // Stops adding parts at the same limit as RenderView; the closing tags below are written in
    // any case.
    if (w.size() > kMaxViewSize) break;
    if (part.isText) {
      w += esc(part.text) + "<br/>\r\n";
      continue;
    }
    ViewLinks links = PartLinks(r, part, esc);
    w += links.preview + links.link + "\r\n";
  }
  return w + "</p>\r\n</card>\r\n</wml>\r\n";
}

std::string ViewFrom(const ViewRequest& r) {
  std::string who = r.sender;
  // A phone that submits over MM1 is its account (its From is inserted);
  // internal accounts ("localsystem-...", "SMS:<user>") are never shown.
  if (who.empty() && (r.kind == ViewKind::kCode || r.vaspAccount || IsPhoneNumber(r.account))) who = r.account;
  // The possible results are the address alone, the display name alone, or both, as in "Shop
  // (+123)". The text is empty when neither is known.
  if (r.displayName.empty()) return CleanViewText(who);
  if (who.empty()) return CleanViewText(r.displayName);
  return CleanViewText(r.displayName + " (" + who + ")");
}

}  // namespace

ViewWords CurrentViewWords() {
  ViewWords w;
  w.multimediaMessage = GetTranslateTextMultimediaMessage();
  w.subject = GetTranslateTextSubject();
  w.from = GetTranslateTextFrom();
  w.downloadImage = GetTranslateTextDownloadImage();
  w.downloadAudio = GetTranslateTextDownloadAudio();
  w.downloadVideo = GetTranslateTextDownloadVideo();
  w.downloadFile = GetTranslateTextDownloadFile();
  return w;
}

ViewTemplate LoadViewTemplate(const std::string& path, BuiltInTemplate builtIn, size_t maxSize, bool emptyIsBuiltIn) {
  ViewTemplate t;
  int64_t size = osf::FileSize(path);
  // A file over the limit is refused here because ReadRegularFile would return its first maxSize
  // bytes, and a template without its end would be used.
  if (size > static_cast<int64_t>(maxSize)) {
    core::WriteDebugLogF(kTag, "Template %s is too large (%lld bytes)", core::WithoutControlChars(path).c_str(),
                         static_cast<long long>(size));
  } else if (size >= 0 && ReadRegularFile(path, maxSize, t.text) && (!t.text.empty() || !emptyIsBuiltIn)) {
    t.fromFile = true;
    return t;
  }
  t.text = BuiltInViewTemplate(builtIn);
  if (builtIn == BuiltInTemplate::kCodeHTM) {
    // The built-in page names itself in the operator's words.
    std::string words = GetTranslateTextMultimediaMessage();
    // Skipped when the operator's words equal the built-in ones. The 18 below is the length of
    // "Multimedia Message".
    for (size_t at = t.text.find("Multimedia Message"); words != "Multimedia Message" && at != std::string::npos;
         at = t.text.find("Multimedia Message", at + words.size()))
      t.text.replace(at, 18, core::HtmlEscape(words));
  }
  // This also turns off the request's template values, which AddTemplateValues takes only for a
  // template read from a file.
  t.fromFile = false;
  return t;
}

BuiltViews BuildMMSViews(const ViewRequest& r) {
  ViewState s{r, ViewFrom(r), {}, false};
  MessageHeaderText hdr = ReadMessageHeaderText(r.hdrPath);
  s.hadSubject = !hdr.subject.empty();
  if (s.hadSubject) {
    std::string decoded = hdr.subject;
    DecodeRFC2047ToUTF8(decoded, decoded.size() * 4 + 64);
    // Cleaning comes after decoding, because encoded words can carry control characters that do
    // not show in the raw header.
    s.subject = CleanViewText(decoded);
  } else {
    s.subject = r.words.multimediaMessage;
  }
  // The cut is made on the plain subject, before escaping lengthens it, so no entity can be split.
  s.subject = s.subject.substr(0, core::Utf8CutLength(s.subject, kMaxSubject));
  // Read once for both views, since reading may rename DRM files and create previews.
  std::vector<ViewPart> parts = ReadViewParts(r, hdr);
  BuiltViews out;
  out.subject = s.subject;
  out.wml = RenderView(s, r.wml, true, parts);
  // Only web-push WML has a fallback; an invalid template leaves any other view empty for the
  // caller to notice.
  if (out.wml.empty() && r.kind == ViewKind::kWebPush) out.wml = FallbackWML(s, parts);
  out.htm = RenderView(s, r.htm, false, parts);
  return out;
}

}  // namespace mmsc
