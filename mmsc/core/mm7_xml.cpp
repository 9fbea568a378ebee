// mm7_xml: element finder, element text, MM7 recipients, line-break
// stripping (see the header).
#include "mmsc/core/mm7_xml.h"

#include <strings.h>

#include "core/util/strutil.h"
#include "core/util/xml_tags.h"
#include "mmsc/core/mmsc_text_convert.h"

namespace mmsc {

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '-' || u == '_' || u == '.';
}
bool IsAlnum(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

bool StartsNoCase(std::string_view t, size_t at, std::string_view word) {
  return t.size() - at >= word.size() && strncasecmp(t.data() + at, word.data(), word.size()) == 0;
}

// After a comment, processing instruction, CDATA section or declaration
// that starts at t[i] == '<'; npos when none starts there. An unterminated
// one runs to the end.
size_t SkipSpecial(std::string_view t, size_t i) {
  auto past = [&](std::string_view end, size_t from) {
    size_t e = t.find(end, from);
    return e == npos ? t.size() : e + end.size();
  };
  if (i + 1 >= t.size()) return npos;
  if (t[i + 1] == '?') return past("?>", i + 2);
  if (t[i + 1] != '!') return npos;
  if (t.substr(i).starts_with("<!--")) return past("-->", i + 4);
  if (t.substr(i).starts_with("<![CDATA[")) return past("]]>", i + 9);
  // A declaration, with an internal subset in brackets skipped whole.
  size_t gt = t.find('>', i + 2);
  size_t bracket = t.find('[', i + 2);
  if (bracket != npos && (gt == npos || bracket < gt)) return past("]>", bracket + 1);
  return gt == npos ? t.size() : gt + 1;
}

// From inside a tag: the position of the '/' or '>' that ends its
// attributes (quoted values skipped whole), or t.size().
size_t SkipAttributes(std::string_view t, size_t i) {
  while (i < t.size()) {
    char c = t[i];
    if (c == '/' || c == '>') return i;
    if (c == '"' || c == '\'') {
      size_t q = t.find(c, i + 1);
      if (q == npos) return t.size();
      i = q + 1;
      continue;
    }
    ++i;
  }
  return t.size();
}

// The end of a name matching name at p (after an optional prefix), else 0.
size_t MatchName(std::string_view t, size_t p, std::string_view name) {
  size_t q = 0;
  if (StartsNoCase(t, p, name)) {
    q = p + name.size();
  } else {
    size_t r = p;
    while (r < t.size() && IsAlnum(t[r])) ++r;
    if (r == p || r >= t.size() || t[r] != ':' || !StartsNoCase(t, r + 1, name)) return 0;
    q = r + 1 + name.size();
  }
  if (q < t.size() && IsNameChar(t[q])) return 0;
  return q;
}

// Where the content that starts at from ends: the '<' of the end tag that
// closes depth 0, npos when there is none.
size_t FindContentEnd(std::string_view t, size_t from) {
  size_t depth = 0;
  size_t i = from;
  while ((i = t.find('<', i)) != npos) {
    size_t special = SkipSpecial(t, i);
    if (special != npos) {
      i = special;
      continue;
    }
    size_t j = i + 1;
    while (j < t.size() && IsSpace(t[j])) ++j;
    if (j < t.size() && t[j] == '/') {
      if (depth == 0) return i;
      --depth;
      i = j;
      continue;
    }
    size_t k = SkipAttributes(t, j);
    if (k >= t.size()) return npos;
    if (t[k] != '/') ++depth;
    i = k + 1;
  }
  return npos;
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

struct ElementHit {
  size_t tagStart = 0;
  size_t nameEnd = 0;
  size_t end = 0;  // after the content (its end tag still to come)
  std::string_view content;
  bool closed = true;
};

// The next start tag matching name at or after pos. pos is left after the
// tag's name, so a further call also meets nested namesakes.
std::optional<ElementHit> NextElement(std::string_view t, std::string_view name, size_t& pos) {
  size_t i;
  while ((i = t.find('<', pos)) != npos) {
    size_t special = SkipSpecial(t, i);
    if (special != npos) {
      pos = special;
      continue;
    }
    size_t j = i + 1;
    while (j < t.size() && IsSpace(t[j])) ++j;
    size_t q = MatchName(t, j, name);
    pos = q ? q : j;
    if (!q) continue;
    size_t k = SkipAttributes(t, q);
    if (k >= t.size()) return std::nullopt;
    ElementHit hit;
    hit.tagStart = i;
    hit.nameEnd = q;
    if (t[k] == '/') {
      hit.content = t.substr(k, 0);
      hit.end = k;
      return hit;
    }
    size_t c = k + 1;
    while (c < t.size() && IsSpace(t[c])) ++c;
    size_t e = FindContentEnd(t, c);
    if (e == npos) return std::nullopt;
    hit.content = TrimEnd(t.substr(c, e - c));
    hit.end = e;
    return hit;
  }
  return std::nullopt;
}

std::string StripTags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '<') {
      out.push_back(s[i++]);
      continue;
    }
    size_t special = SkipSpecial(s, i);
    if (special != npos) {
      i = special;
    } else {
      size_t k = SkipAttributes(s, i + 1);
      size_t gt = k >= s.size() ? npos : s.find('>', k);
      i = gt == npos ? s.size() : gt + 1;
    }
    while (i < s.size() && IsSpace(s[i])) ++i;
  }
  return out;
}

// Whether the tag whose name starts at pos says displayOnly="true".
bool SaysDisplayOnly(std::string_view tag, size_t pos) {
  size_t i = core::XMLAttributesStart(tag, pos);
  std::string name, value;
  while (core::ReadXMLAttribute(tag, i, name, value)) {
    if (core::EqualNoCase(name, "displayOnly")) return core::EqualNoCase(value, "true");
  }
  return false;
}

struct AddressPass {
  const char* prefix;
  const char* displayPrefix;  // null: display-only addresses are dropped
  bool displayHandling;
};

// The text runs of one element's content as entries; tags between them
// set or clear the display-only mark.
void WalkAddresses(std::string_view t, const AddressPass& pass, std::vector<std::string>& list) {
  bool display = false;
  size_t i = 0;
  while (i < t.size() && IsSpace(t[i])) ++i;
  while (i < t.size() && list.size() < kMM7MaxRecipients) {
    if (t[i] == '<') {
      size_t special = SkipSpecial(t, i);
      size_t end = special;
      if (special == npos) {
        size_t k = SkipAttributes(t, i + 1);
        end = k >= t.size() ? t.size() : t.find('>', k);
        end = end == npos ? t.size() : end + 1;
        if (pass.displayHandling) {
          size_t name = i + 1;
          while (name < end && IsSpace(t[name])) ++name;
          display = SaysDisplayOnly(t.substr(0, end), name);
        }
      }
      i = end;
      while (i < t.size() && IsSpace(t[i])) ++i;
      continue;
    }
    size_t lt = t.find('<', i);
    if (lt == npos) lt = t.size();
    std::string_view run = TrimEnd(t.substr(i, lt - i));
    i = lt;
    if (display && !pass.displayPrefix) continue;
    std::string text(run.substr(0, kMM7AddressMax));
    DecodeXMLEntities(text);
    std::string address = MM7RecipientAddress(text);
    if (address.empty() || address.starts_with("/TYPE=")) continue;
    list.push_back((display ? pass.displayPrefix : pass.prefix) + address);
  }
}

}  // namespace

std::optional<std::string_view> FindXMLElement(std::string_view path, size_t index, std::string_view text) {
  while (true) {
    size_t slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    if (name.empty()) return std::nullopt;
    size_t pos = 0;
    bool last = slash == npos;
    size_t skip = last ? index : 0;
    std::optional<ElementHit> hit;
    while ((hit = NextElement(text, name, pos))) {
      if (skip == 0) break;
      --skip;
    }
    if (!hit) return std::nullopt;
    if (last) return hit->content;
    text = hit->content;
    path = path.substr(slash + 1);
  }
}

std::optional<std::string> GetXMLElementText(std::string_view name, bool stripTags, std::string_view text,
                                             size_t size) {
  std::optional<std::string_view> content = FindXMLElement(name, 0, text);
  if (!content) return std::nullopt;
  std::string value = stripTags ? StripTags(*content) : std::string(*content);
  if (size > 0 && value.size() > size - 1) value.resize(size - 1);
  return value;
}

std::optional<std::string> GetFirstXMLElementText(std::initializer_list<std::string_view> names, bool stripTags,
                                                  std::string_view text, size_t size) {
  for (std::string_view name : names) {
    if (auto v = GetXMLElementText(name, stripTags, text, size)) return v;
  }
  return std::nullopt;
}

std::string MM7RecipientAddress(std::string_view address) {
  std::string out;
  out.reserve(address.size() + 10);
  for (char c : address) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  for (size_t i = 0; i + 6 <= out.size(); ++i) {
    if (strncasecmp(out.data() + i, "/TYPE=", 6) == 0) {
      out.resize(i);
      break;
    }
  }
  if (!out.empty() && out.find('@') == std::string::npos) out += "/TYPE=PLMN";
  return out;
}

void ParseMM7Recipients(std::string_view text, std::vector<std::string>& list) {
  static constexpr struct {
    const char* element;
    AddressPass pass;
  } kPasses[] = {
      {"To", {"TO: ", "D-TO: ", true}},
      {"Cc", {"CC: ", "D-CC: ", true}},
      {"Bcc", {"BCC: ", nullptr, true}},
  };
  size_t before = list.size();
  std::optional<std::string_view> recipients = FindXMLElement("Recipients", 0, text);
  if (recipients) {
    for (const auto& p : kPasses) {
      // Consecutive elements: the search goes on after each one's content,
      // so the work stays linear in the text.
      size_t pos = 0;
      while (list.size() < kMM7MaxRecipients) {
        std::optional<ElementHit> hit = NextElement(*recipients, p.element, pos);
        if (!hit) break;
        WalkAddresses(hit->content, p.pass, list);
        pos = hit->end;
      }
    }
  }
  if (list.size() != before) return;
  static constexpr AddressPass kRecipient{"TO: ", "TO: ", false};
  size_t pos = 0;
  while (list.size() < kMM7MaxRecipients) {
    std::optional<ElementHit> hit = NextElement(text, "Recipient", pos);
    if (!hit) break;
    WalkAddresses(hit->content, kRecipient, list);
    pos = hit->end;
  }
}

void StripLineBreaks(std::string& text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      ++i;
      while (i < text.size() && IsSpace(text[i])) ++i;
      continue;
    }
    text[out++] = c;
    ++i;
  }
  text.resize(out);
}

}  // namespace mmsc
