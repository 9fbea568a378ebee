/*
 * Compiles an XML document to WBXML in one pass, driven by a profile's data. CompileWBXML finds
 * the root and writes the header, then a Scanner walks the text from the root and writes tokens
 * and strings straight into the output. Names and strings that need the string table gather in the
 * shared scan state meanwhile, so the table is inserted between header and body only at the end.
 * Overflow and refusal are flags that the scan loops test, and either one makes the result 0. The
 * helpers at the end read attribute text, pack dates and keep the table and code page.
 */
#include "core/wap/wbxml_frame.h"

#include <algorithm>
#include <cstring>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/key_table.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/wsp/wsp_int.h"

namespace core {
namespace {

// Longer element content is written as several strings or OPAQUE blocks in a row.
constexpr size_t kMaxTextChunk = 8191;
constexpr size_t kMaxAttributeValue = 8192;
constexpr size_t kMaxElementName = 79;
constexpr size_t kMaxEncodingName = 99;
// The header names charsets by their IANA numbers, 106 for UTF-8 and 4 for ISO-8859-1; both are
// below 128 and so take one uintvar octet.
constexpr uint8_t kCharsetUTF8 = 0x6A;
constexpr uint8_t kCharsetLatin1 = 0x04;
constexpr uint8_t kDefaultPushVersion = 0x02;
// The WBXML LITERAL token: the tag's name is found through a string-table offset written after it.
constexpr uint8_t kLiteral = 0x04;

// NUL is left out so that every skipping loop stops at the end of the document. The cast keeps
// octets from 0x80 up, as in UTF-8 text, from counting as blanks where char is signed.
bool IsSpace(char c) { return c != 0 && static_cast<uint8_t>(c) <= 0x20; }
bool IsControl(char c) { return c != 0 && static_cast<uint8_t>(c) < 0x20; }

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}
const char* SkipPastGt(const char* p) {
  while (*p && *p != '>') ++p;
  return *p ? p + 1 : p;
}
// A run that starts with a line end or tab is dropped whole, while a run that starts with a plain
// blank is kept as part of the text.
const char* SkipSpaceAfterControl(const char* p) { return IsControl(*p) ? SkipSpace(p) : p; }

// Where "encoding" of the declaration names a charset, and whether the
// declaration says UTF-8 anywhere.
struct Declaration {
  unsigned codePage = 0;
  bool utf8 = false;
};

Declaration ReadDeclaration(const char* document, const char* logTag) {
  Declaration d;
  const char* start = std::strstr(document, "<?xml");
  if (!start) return d;
  // Without a '>' the whole rest of the document counts as the declaration.
  const char* end = std::strchr(start, '>');
  std::string decl(start, end ? static_cast<size_t>(end - start) : std::strlen(start));
  d.utf8 = FindStringNoCase(decl.c_str(), "UTF-8") != nullptr;
  const char* p = FindAfterStringNoCase(decl.c_str(), "encoding");
  if (!p) return d;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '=') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  bool quoted = *p == '"';
  if (quoted) ++p;
  std::string name;
  while (*p && *p != '"' && static_cast<uint8_t>(*p) >= 0x20 && !(!quoted && *p == ' ') &&
         name.size() < kMaxEncodingName)
    name += *p++;
  if (!name.empty()) {
    d.codePage = GetCodePageForCharset(name.c_str());
    // An unknown charset does not stop the compile; it goes on with code page 0 and only leaves a
    // log line.
    if (d.codePage == 0 && !d.utf8)
      WriteDebugLogF(logTag, "Unknown encoding %s, text read in the default code page", name.c_str());
  }
  return d;
}

unsigned ReadDecimal(const std::string& text, size_t from, size_t to) {
  unsigned value = 0;
  for (size_t i = from; i < to && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Stopping here keeps the sum from overflowing; the caller turns down anything above 15
    // anyway.
    if (value > 1000) return value;  // far beyond any version part
  }
  return value;
}

// Walks the document once for one compile. Each handler must leave p_ beyond what it consumed,
// since Run's loop would otherwise meet the same character again without end; only refusal and
// overflow may return early, because Run tests both.
class Scanner {
 public:
  Scanner(const WBXMLProfile& profile, WBXMLScanState& state) : pr_(profile), st_(state), out_(state.out) {}

  void Run(const char* p) {
    p_ = p;
    while (*p_ && !done_ && !out_.overflow && !st_.refused) {
      if (*p_ != '<') {
        Text();
        continue;
      }
      const char* q = SkipSpace(p_ + 1);
      if (*q == '!') {
        if (StartsWithNoCase(q, "![CDATA["))
          CData(q + 8);
        else
          Comment(q + 1);
        continue;
      }
      const char* r = q;
      while (*r && *r != '/' && *r != '>' && !IsSpace(*r)) ++r;
      std::string_view name(q, static_cast<size_t>(r - q));
      if (name.empty() && *r == '/') {
        EndTag(r + 1);
      } else if (name.empty()) {
        p_ = SkipSpaceAfterControl(SkipPastGt(r));
      } else {
        StartTag(name, r);
      }
    }
    // Elements still open when the scan ends each get their END, so that a document cut short
    // still gives a balanced body.
    while (!stack_.empty()) {
      WriteDebugLogF(pr_.logTag, "Closing incomplete tag -- %s", stack_.back().c_str());
      out_.Put(wbxml::END);
      stack_.pop_back();
    }
  }

 private:
  // The token, code page and literal form of a tag name; token 0 when the
  // profile neither knows nor may write it.
  struct TagChoice {
    uint8_t token;
    uint8_t page;
    bool literal;
  };
  // Provisioning tags are looked up with the current page. A literal keeps that page, because its
  // name comes from the string table and not from a code page.
  TagChoice FindTag(std::string_view name) const {
    WBXMLTag tag = pr_.tags == WBXMLDocType::OMAProvisioning ? LookupOMAProvisioningTag(name, st_.page)
                                                              : LookupWBXMLTag(pr_.tags, name);
    if (tag.token != 0) return {tag.token, tag.codePage, false};
    if (pr_.literalTags && IsOMAProvisioningLiteralTag(name)) return {kLiteral, st_.page, true};
    return {0, st_.page, false};
  }

  // Closes the innermost open element. The first END of an end tag takes
  // the profile back to code page 0 where it asks for that.
  void CloseInnermost(std::string_view endName, bool mismatch, bool& first) {
    if (mismatch)
      WriteDebugLogF(pr_.logTag, "Closing incomplete tag -- %s (did not expect %.*s)", stack_.back().c_str(),
                     static_cast<int>(endName.size()), endName.data());
    out_.Put(wbxml::END);
    stack_.pop_back();
    // Nothing may follow the root's END, not even a page switch.
    if (first && pr_.pageZeroAfterEnd && !stack_.empty()) st_.SwitchPage(0);
    first = false;
  }

  bool IsStopName(std::string_view name) const {
    return (pr_.stopName && EqualNoCase(name, pr_.stopName)) || (pr_.stopNameAlt && EqualNoCase(name, pr_.stopNameAlt));
  }

  // Unknown names are ignored, as their start tags were. A known name closes its nearest open
  // element and all inside it: with a, b and c open, the end of a writes three END octets. A known
  // name that is not open closes everything and ends the scan.
  void EndTag(const char* q) {
    const char* r = q;
    while (*r && *r != '>' && !IsSpace(*r)) ++r;
    std::string_view endName(q, static_cast<size_t>(r - q));
    if (FindTag(endName).token != 0) {
      if (IsStopName(endName)) done_ = true;
      size_t match = stack_.size();
      for (size_t k = stack_.size(); k > 0; --k) {
        if (EqualNoCase(stack_[k - 1], endName)) {
          match = k - 1;
          break;
        }
      }
      if (match == stack_.size()) {
        bool first = true;
        while (!stack_.empty()) CloseInnermost(endName, true, first);
        done_ = true;
      } else {
        // One END for the element named and one for each inner element
        // left open (all END octets are alike, so the order of the log
        // lines is all that differs).
        size_t inner = stack_.size() - match - 1;
        out_.Put(wbxml::END);
        // The stack still counts the closed element, so a size above 1 means that another END is
        // due and a page switch may stand before it.
        if (pr_.pageZeroAfterEnd && stack_.size() > 1) st_.SwitchPage(0);
        for (size_t k = 0; k < inner; ++k) {
          WriteDebugLogF(pr_.logTag, "Closing incomplete tag -- %s (did not expect %.*s)",
                         stack_[stack_.size() - 1 - k].c_str(), static_cast<int>(endName.size()), endName.data());
          out_.Put(wbxml::END);
        }
        stack_.resize(match);
      }
      if (stack_.empty() && pr_.stopName) done_ = true;  // the root element is complete
    }
    p_ = SkipPastGt(r);
    // Blanks before text belong to the text; line ends and blanks before
    // the next tag do not.
    if (IsControl(*p_)) {
      p_ = SkipSpace(p_);
    } else {
      const char* s = SkipSpace(p_);
      if (*s == '<' || *s == 0) p_ = s;
    }
  }

  void StartTag(std::string_view name, const char* q) {
    TagChoice tag = FindTag(name);
    if (tag.token == 0) {
      // Only the tag itself is skipped; its content is still scanned and lands in the enclosing
      // known element.
      p_ = SkipSpaceAfterControl(SkipPastGt(q));
      return;
    }
    // The switch has to precede the element octet, since a reader takes the token from the page in
    // force.
    if (!tag.literal) st_.SwitchPage(tag.page);
    stack_.emplace_back(name.substr(0, kMaxElementName));
    // The element octet goes first; its flags are known after the
    // attributes, so its place is kept and filled in then.
    size_t elementAt = out_.length;
    out_.Put(0);
    if (tag.literal) {
      long offset = st_.TableEntry(stack_.back());
      if (offset < 0) return;
      out_.PutUintvar(static_cast<uint32_t>(offset));
    }
    // Taken after the literal's offset, so that those octets do not count as attributes.
    size_t attributesAt = out_.length;
    bool selfClosing = false;
    while (*q && !out_.overflow && !st_.refused) {
      q = SkipSpace(q);
      if (*q == 0 || *q == '>') break;
      if (*q == '/') {
        selfClosing = true;
        while (*q && *q != '>') ++q;
        break;
      }
      // The hook replaces the attribute table entirely and must return a later position than it
      // got, or this loop would not end.
      if (pr_.readAttribute) {
        q = pr_.readAttribute(st_, q);
        continue;
      }
      const WBXMLAttribute* attr = nullptr;
      // The first row whose name is a prefix of the text wins, so a longer name must stand before
      // a shorter one that it begins with.
      for (const WBXMLAttribute& a : pr_.attributes) {
        if (a.caseSensitive ? std::strncmp(q, a.name, std::strlen(a.name)) == 0 : StartsWithNoCase(q, a.name)) {
          attr = &a;
          break;
        }
      }
      if (attr) {
        q = Attribute(*attr, q + std::strlen(attr->name), attributesAt);
      } else if (*q == '"' || *q == '\'') {
        // An unknown attribute's quoted value is passed over whole, so that a '/' or '>' inside it
        // does not end the tag.
        const char* close = std::strchr(q + 1, *q);
        q = close ? close + 1 : q + std::strlen(q);
      } else {
        ++q;
      }
    }
    // After an overflow the kept place may lie outside the buffer and must not be filled in.
    if (out_.overflow || st_.refused) return;
    if (*q == '>') ++q;
    bool empty = selfClosing;
    if (!selfClosing && pr_.emptyElements) {
      const char* after = EmptyElementEnd(q, name);
      if (after) {
        empty = true;
        q = after;
      }
    }
    bool hasAttributes = out_.length > attributesAt;
    // 0x80 marks attributes and 0x40 content: token 0x05 with both becomes 0xC5, and stays 0x05
    // with neither.
    out_.data[elementAt] = static_cast<uint8_t>(tag.token | (hasAttributes ? 0x80 : 0) | (empty ? 0 : 0x40));
    if (hasAttributes) out_.Put(wbxml::END);
    if (empty) {
      // No END is written here, because an element without the content flag has none.
      stack_.pop_back();
      // A self-closing root is the whole body (a profile without a stop
      // name takes a sequence of top-level elements).
      if (stack_.empty() && pr_.stopName) done_ = true;
    }
    p_ = SkipSpace(q);
  }

  // Just past "</name>" when it follows at q (blanks allowed between its
  // parts), else null.
  static const char* EmptyElementEnd(const char* q, std::string_view name) {
    q = SkipSpace(q);
    if (*q != '<') return nullptr;
    q = SkipSpace(q + 1);
    if (*q != '/') return nullptr;
    q = SkipSpace(q + 1);
    // Only a prefix is compared; the '>' required after it is what turns down a longer name.
    if (!StartsWithNoCase(q, std::string(name).c_str())) return nullptr;
    q = SkipSpace(q + name.size());
    return *q == '>' ? q + 1 : nullptr;
  }

  // One recognised attribute; q is just after its name. Returns where the
  // attribute scan goes on.
  const char* Attribute(const WBXMLAttribute& a, const char* q, size_t attributesAt) {
    // Written before the value is looked at, so the start token stands even when no value follows.
    if (a.kind == WBXMLAttrKind::StartThenValue) out_.Put(a.token);
    const char* s = SkipSpace(q);
    // A name without a value still gives a Choice its default token; the other kinds write nothing
    // more.
    if (*s == '/' || *s == '>') {
      if (a.kind == WBXMLAttrKind::Choice) out_.Put(a.token);
      return s;
    }
    if (*s != '=') return s;
    XMLAttributeText v = ReadXMLAttributeValue(s, kMaxAttributeValue);
    switch (a.kind) {
      case WBXMLAttrKind::Choice: {
        uint8_t token = a.token;
        for (const WBXMLValueToken& c : a.values)
          if (EqualNoCase(v.text, c.value)) token = c.token;
        out_.Put(token);
        break;
      }
      case WBXMLAttrKind::TokenOrText:
      case WBXMLAttrKind::StartThenValue: {
        const WBXMLValueToken* known = nullptr;
        // The last octet written tells which attribute came just before. The length test makes
        // sure that it belongs to this element's attributes and not to its element octet.
        bool allowed = a.after.empty() ||
                       (out_.length > attributesAt &&
                        std::find(a.after.begin(), a.after.end(), out_.data[out_.length - 1]) != a.after.end());
        for (const WBXMLValueToken& c : a.values) {
          if (allowed && EqualNoCase(v.text, c.value)) {
            known = &c;
            break;
          }
        }
        if (known) {
          out_.Put(known->token);
        } else {
          if (a.kind == WBXMLAttrKind::TokenOrText) out_.Put(a.token);
          st_.AttributeText(std::move(v.text));
        }
        break;
      }
      case WBXMLAttrKind::Date: {
        PackedDate date = EncodeWBXMLDate(v.text);
        // A value without digits drops the attribute, token included.
        if (date.count == 0) break;
        out_.Put(a.token);
        out_.Put(wbxml::OPAQUE);
        out_.PutUintvar(static_cast<uint32_t>(date.count));
        out_.PutBytes(date.octets.data(), date.count);
        break;
      }
      case WBXMLAttrKind::Text:
        out_.Put(a.token);
        st_.AttributeText(std::move(v.text));
        break;
      case WBXMLAttrKind::Url: {
        uint8_t token = a.token;
        size_t cut = 0;
        // The first matching prefix wins, so longer prefixes must be listed first. A value equal
        // to the prefix writes the token alone, with no empty string.
        for (const WBXMLValueToken& c : a.values) {
          if (StartsWithNoCase(v.text.c_str(), c.value)) {
            token = c.token;
            cut = std::strlen(c.value);
            break;
          }
        }
        out_.Put(token);
        if (v.text.size() > cut) st_.AttributeText(v.text.substr(cut));
        break;
      }
    }
    return v.next;
  }

  // One text chunk of element content.
  void ContentText(std::string chunk) {
    // OPAQUE carries its length in front, so the octets go out unchanged and need no terminator.
    if (pr_.opaqueText) {
      out_.Put(wbxml::OPAQUE);
      out_.PutUintvar(static_cast<uint32_t>(chunk.size()));
      out_.PutBytes(chunk.data(), chunk.size());
      return;
    }
    WriteWBXMLContentText(st_.table, std::move(chunk), out_, st_.codePage, st_.inputUTF8, st_.writeUTF8);
  }

  void Text() {
    std::string chunk;
    while (*p_ && *p_ != '<' && chunk.size() < kMaxTextChunk) {
      // A run of blanks that begins with a control character becomes one blank, so a line break
      // with its indentation reads as a word gap.
      if (IsControl(*p_)) {
        p_ = SkipSpace(p_);
        chunk += ' ';
      } else {
        chunk += *p_++;
      }
    }
    // True only when the size limit ended the loop; the next call of Text then takes up the rest.
    bool split = *p_ && *p_ != '<';
    if (split && st_.inputUTF8) KeepUTF8CharWhole(chunk);
    // The body is one element: text outside it (behind an unknown element
    // that the root search matched, "<six>") would make no document.
    if (!stack_.empty()) ContentText(std::move(chunk));
    if (!split) p_ = SkipSpace(p_);
  }

  // A chunk cut at its size limit hands a UTF-8 character that the cut
  // splits to the next chunk whole (the chunk's octets are the document's).
  void KeepUTF8CharWhole(std::string& chunk) {
    size_t k = 0;
    size_t n = chunk.size();
    while (k < 5 && k < n && (static_cast<uint8_t>(chunk[n - 1 - k]) & 0xC0) == 0x80) ++k;
    if (k >= n) return;
    uint8_t lead = static_cast<uint8_t>(chunk[n - 1 - k]);
    // The number of octets that must follow the lead octet. A chunk ending in E2 82 has k = 1 but
    // needs 2, so both octets are cut and p_ steps back by two. The k + 1 < n test keeps the chunk
    // from becoming empty, which would stall the scan.
    size_t need = lead >= 0xFC ? 5 : lead >= 0xF8 ? 4 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (need > k && k + 1 < n) {
      chunk.resize(n - k - 1);
      p_ -= k + 1;
    }
  }

  void CData(const char* q) {
    // Counts open brackets across chunks, so that a pair such as [1] in the data does not end the
    // section; the first ']' at depth 0 does.
    int depth = 0;
    bool closed = false;
    while (*q && !closed && !out_.overflow) {
      std::string chunk;
      while (*q && chunk.size() < kMaxTextChunk) {
        if (*q == '[') {
          ++depth;
        } else if (*q == ']') {
          if (depth == 0) {
            closed = true;
            break;
          }
          --depth;
        }
        chunk += *q++;
      }
      if (!chunk.empty() && !stack_.empty()) ContentText(std::move(chunk));
    }
    while (*q == ']') ++q;
    q = SkipSpace(q);
    if (*q == '>') ++q;
    p_ = SkipSpaceAfterControl(q);
  }

  // A declaration or comment, up to the '>' that balances the '<' met in it.
  void Comment(const char* q) {
    size_t depth = 0;
    while (*q) {
      if (*q == '<') {
        ++depth;
      } else if (*q == '>') {
        if (depth == 0) {
          ++q;
          break;
        }
        --depth;
      }
      ++q;
    }
    p_ = SkipSpaceAfterControl(q);
  }

  const WBXMLProfile& pr_;
  WBXMLScanState& st_;
  WBXMLOutput& out_;
  const char* p_ = nullptr;
  bool done_ = false;
  std::vector<std::string> stack_;  // open known elements, innermost last
};

}  // namespace

// The high half of the octet is major - 1 and the low half is minor: "1.3" gives 0x03 and "2.1"
// gives 0x11. An empty or non-numeric setting reads as major 0 and takes the default.
uint8_t PushWBXMLVersionOctet(const std::string& setting, const char* logTag) {
  size_t dot = setting.find('.');
  unsigned major = ReadDecimal(setting, 0, dot == std::string::npos ? setting.size() : dot);
  unsigned minor = dot == std::string::npos ? 0 : ReadDecimal(setting, dot + 1, setting.size());
  if (major == 0) return kDefaultPushVersion;
  if (major > 15 || minor > 15) {
    WriteDebugLogF(logTag, "WAPPushWBXMLVersion %s has no version octet, using 1.2", setting.c_str());
    return kDefaultPushVersion;
  }
  return static_cast<uint8_t>((major - 1) * 16 + minor);
}

size_t CompileWBXML(const WBXMLProfile& profile, const char* document, WBXMLOutput& out, bool inputUTF8,
                    bool writeUTF8) {
  // Cleared first, so that every early return leaves an empty output.
  out.length = 0;
  out.overflow = false;
  if (!document) return 0;
  const char* rootName = profile.root;
  const char* root = std::strstr(document, rootName);
  if (!root && profile.rootAlt) root = std::strstr(document, rootName = profile.rootAlt);
  if (!root) return 0;
  Declaration decl = ReadDeclaration(document, profile.logTag);
  // The declaration can only turn this on; a caller's true stays whatever it says.
  if (decl.utf8) inputUTF8 = true;

  uint8_t version = static_cast<uint8_t>(profile.version);
  uint8_t charset = kCharsetUTF8;
  if (profile.version < 0)
    version = PushWBXMLVersionOctet(ReadSMSIniText("KORVEL", "WAPPushWBXMLVersion", "", 100), profile.logTag);
  if (profile.pushCharset && !IsTrueValue(ReadSMSIniText("KORVEL", "WAPPushUseUTF8", "Yes", 100).c_str())) {
    charset = kCharsetLatin1;
    writeUTF8 = false;
  }
  WBXMLScanState state{out, profile.logTag, decl.codePage, inputUTF8, writeUTF8, {}};
  out.Put(version);
  if (profile.publicIdText) {
    out.Put(0x00);
    out.PutUintvar(static_cast<uint32_t>(state.TableEntry(profile.publicIdText)));
  } else {
    out.PutUintvar(profile.publicId);
  }
  out.PutUintvar(charset);
  // The body is written from here for now, as the table's size is known only after the scan.
  size_t tableAt = out.length;

  if (!profile.prepare || profile.prepare(state, document)) {
    Scanner scanner(profile, state);
    scanner.Run(root);
  }
  if (state.refused) {
    WriteDebugLogF(profile.logTag, "String table would pass %zu octets, %s document refused", kMaxWBXMLStringTable,
                   rootName + 1);
    out.length = 0;
    return 0;
  }

  // The string table goes between header and body.
  uint8_t length[5];
  size_t lengthSize = 0;
  EncodeWSPUintvar(static_cast<uint32_t>(state.table.size()), length, lengthSize);
  size_t insert = lengthSize + state.table.size();
  if (out.Room(insert)) {
    // The body must move before the table is copied over its old place, and memmove is needed as
    // the ranges may overlap. With a 4-octet header and a 30-octet table the body moves from
    // offset 4 to 35. An empty table still inserts its length octet 0.
    std::memmove(out.data + tableAt + insert, out.data + tableAt, out.length - tableAt);
    std::memcpy(out.data + tableAt, length, lengthSize);
    std::memcpy(out.data + tableAt + lengthSize, state.table.data(), state.table.size());
    out.length += insert;
  }
  if (out.overflow) {
    WriteDebugLogF(profile.logTag, "WBXML output does not fit into %zu octets", out.capacity);
    out.length = 0;
    return 0;
  }
  return out.length;
}

void SwitchCodePage(uint8_t& currentPage, WBXMLOutput& out, uint8_t newPage) {
  if (newPage == currentPage) return;
  out.Put(0x00);
  out.Put(newPage);
  currentPage = newPage;
}

void WBXMLScanState::SwitchPage(uint8_t newPage) { SwitchCodePage(page, out, newPage); }

// Returns the offset of an equal entry or appends one; in "ab" NUL "cd" NUL, "cd" is at 3. Every
// entry must end in NUL: without it find gives npos, the offset wraps to 0 and the loop never
// ends.
long WBXMLScanState::TableEntry(std::string_view name) {
  size_t offset = 0;
  while (offset < table.size()) {
    size_t end = table.find('\0', offset);
    if (std::string_view(table).substr(offset, end - offset) == name) return static_cast<long>(offset);
    offset = end + 1;
  }
  // Tested before anything is appended, counting the NUL, so a refusal leaves the table as it was.
  if (table.size() + name.size() + 1 > kMaxWBXMLStringTable) {
    refused = true;
    return -1;
  }
  table.append(name);
  table.push_back('\0');
  return static_cast<long>(offset);
}

void WBXMLScanState::AttributeText(std::string text) {
  WriteWBXMLAttributeText(table, std::move(text), out, codePage, inputUTF8, writeUTF8);
}

XMLAttributeText ReadXMLAttributeValue(const char* pos, size_t maxLength) {
  XMLAttributeText v;
  const char* q = *pos ? pos + 1 : pos;
  q = SkipSpace(q);
  char quote = (*q == '"' || *q == '\'') ? *q++ : 0;
  while (*q && v.text.size() < maxLength) {
    if (quote ? *q == quote : (*q == '"' || *q == '\'' || *q == '>' || *q == '/')) break;
    v.text += *q++;
  }
  if (quote && *q == quote) ++q;
  v.next = q;
  return v;
}

XMLAttributeText ReadXMLAttributeName(const char* pos, size_t maxLength) {
  const char* q = SkipSpace(pos);
  // A '=' here means that the name is missing: the value is read past and an empty name returned.
  if (*q == '=') {
    XMLAttributeText v = ReadXMLAttributeValue(q, maxLength);
    v.text.clear();
    return v;
  }
  XMLAttributeText n;
  char quote = (*q == '"' || *q == '\'') ? *q++ : 0;
  while (*q && n.text.size() < maxLength) {
    if (quote ? *q == quote
              : (*q == '"' || *q == '\'' || *q == '>' || *q == '/' || *q == '=' || IsSpace(*q)))
      break;
    n.text += *q++;
  }
  if (quote && *q == quote) ++q;
  n.next = SkipSpace(q);
  return n;
}

// Packs the digits two to an octet, high half first, and skips all other characters. An odd last
// digit leaves the low half 0.
PackedDate EncodeWBXMLDate(std::string_view date) {
  PackedDate d{{}, 0};
  bool high = true;
  for (char c : date) {
    if (c < '0' || c > '9') continue;
    uint8_t digit = static_cast<uint8_t>(c - '0');
    if (high)
      d.octets.push_back(static_cast<uint8_t>(digit << 4));
    else
      d.octets.back() |= digit;
    high = !high;
  }
  // Trailing zero octets are left out of the count but stay in octets: digits 123000 pack to 12 30
  // 00 with a count of 2. At least one octet remains, so 0 means that there were no digits.
  d.count = d.octets.size();
  while (d.count > 1 && d.octets[d.count - 1] == 0) --d.count;
  return d;
}

}  // namespace core
