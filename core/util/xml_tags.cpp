// xml_tags: element names and attributes (see xml_tags.h).
#include "core/util/xml_tags.h"

namespace core {

namespace {

constexpr size_t kMaxTagName = 100;
// Characters past this limit are still consumed, just not stored, so the walk goes on at the right
// place after an overlong name or value.
constexpr size_t kMaxAttribute = 8192;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void TrimRight(std::string& s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
}

}  // namespace

std::string GetNextXMLTag(std::string_view text, size_t& pos) {
  while (pos < text.size()) {
    size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    // Must come before the '!' branch, which counts brackets: character data may hold a lone '<'
    // or '>', so only "]]>" ends it.
    if (text.substr(lt, 9) == "<![CDATA[") {
      size_t end = text.find("]]>", lt + 9);
      pos = end == std::string_view::npos ? text.size() : end + 3;
      continue;
    }
    if (lt + 1 < text.size() && (text[lt + 1] == '!' || text[lt + 1] == '?')) {
      // The opening '<' makes the depth 1; a declaration with one nested pair goes 1, 2, 1, 0 and
      // ends there. Without a balancing '>' the rest of the text is skipped.
      int depth = 0;
      size_t i = lt;
      for (; i < text.size(); ++i) {
        if (text[i] == '<') ++depth;
        if (text[i] == '>' && --depth == 0) break;
      }
      pos = i < text.size() ? i + 1 : text.size();
      continue;
    }
    size_t at = lt + 1;
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::string name;
    size_t i = at;
    // A '/' ends the name unless it comes first: "br/" gives "br", while "/p" stays "/p".
    while (i < text.size() && name.size() < kMaxTagName && !IsBlank(text[i]) && text[i] != '>' &&
           !(text[i] == '/' && !name.empty())) {
      name += text[i++];
    }
    // Already beyond this element's '<', so the next call does not return the same element again.
    pos = at;
    if (!name.empty()) return name;
    // No name followed the '<'; stepping one past it keeps the loop moving.
    pos = lt + 1;
  }
  pos = text.size();
  return "";
}

// Past the element name at pos: where its attributes begin.
size_t XMLAttributesStart(std::string_view text, size_t pos) {
  while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '>' && text[pos] != '/') ++pos;
  return pos;
}

// The attribute at i (moved past it); false at the end of the element.
bool ReadXMLAttribute(std::string_view text, size_t& i, std::string& name, std::string& value) {
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '/')) ++i;
  // A '<' ends the element as well, so an unclosed tag does not take the next element for
  // attributes.
  if (i >= text.size() || text[i] == '>' || text[i] == '<') return false;
  name.clear();
  value.clear();
  const size_t start = i;
  while (i < text.size() && text[i] != '=' && text[i] != '>' && text[i] != '<' && !IsBlank(text[i])) {
    if (name.size() < kMaxAttribute) name += text[i];
    ++i;
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '=') {
    ++i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      // Only the quote that opened the value closes it, so the other kind may stand inside.
      // Without a closing one the value runs to the end of the text.
      char q = text[i++];
      while (i < text.size() && text[i] != q) {
        if (value.size() < kMaxAttribute) value += text[i];
        ++i;
      }
      if (i < text.size()) ++i;
    } else {
      // A '/' ends a bare value, which keeps the slash of a self-closing tag out of it; a value
      // containing one must be quoted to be read whole.
      while (i < text.size() && !IsBlank(text[i]) && text[i] != '>' && text[i] != '/') {
        if (value.size() < kMaxAttribute) value += text[i];
        ++i;
      }
    }
  }
  if (i == start) ++i;  // never stand still
  TrimRight(name);
  TrimRight(value);
  return true;
}

bool GetXMLTagAttribute(std::string_view text, size_t pos, int n, std::string& name, std::string& value) {
  size_t i = XMLAttributesStart(text, pos);
  // Each call walks from the first attribute again. On false, name and value hold the last
  // attribute read, if there was one, so look at the result first.
  for (int k = 1; ReadXMLAttribute(text, i, name, value); ++k) {
    if (k == n) return true;
  }
  return false;
}

}  // namespace core
