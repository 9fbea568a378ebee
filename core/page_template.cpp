// page_template: page buffer and template engine (see page_template.h).
#include "core/page_template.h"

#include <cstring>
#include <map>
#include <mutex>

#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

constexpr size_t kFirstBlock = 8192;
constexpr size_t kLinePiece = 999;

enum class LineKind { kPlain, kNoCrlfOff, kNoCrlfOn, kBeginIf, kEndIf, kBlockStart, kBlockEnd };

struct Token {
  std::string spelling;  // as written, without the @@ marks
  std::string upper;
};

struct TemplateLine {
  std::string text;
  LineKind kind = LineKind::kPlain;
  std::string markerName;  // upper case: condition or block name
  std::vector<Token> tokens;
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return u;
}

bool StartsUpper(const std::string& upper, const char* prefix) { return upper.rfind(prefix, 0) == 0; }

bool EndsUpper(const std::string& upper, const char* suffix) {
  size_t n = strlen(suffix);
  return upper.size() >= n && upper.compare(upper.size() - n, n, suffix) == 0;
}

bool IsNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// The @@Name@@ tokens of a line and what the line is.
TemplateLine ParseLine(std::string text) {
  TemplateLine line;
  line.text = std::move(text);
  const std::string& t = line.text;
  size_t pos = 0;
  while ((pos = t.find("@@", pos)) != std::string::npos) {
    size_t end = t.find("@@", pos + 2);
    if (end == std::string::npos) break;
    std::string_view name(t.data() + pos + 2, end - pos - 2);
    bool ok = !name.empty();
    for (char c : name) ok = ok && IsNameChar(c);
    // Only the opening marks are skipped here, so the marks that closed a bad name can open the
    // next one: in "a@@ b@@Name@@" the name " b" fails and Name is still found.
    if (!ok) {
      pos += 2;
      continue;
    }
    line.tokens.push_back({std::string(name), Upper(name)});
    pos = end + 2;
  }
  // The first marker token decides the kind, and the line's other tokens no longer matter for it.
  // The order of the tests counts too: BEGINIFUSERLIST is condition USERLIST, not a block, because
  // BEGINIF is tried before the LIST endings.
  for (const Token& tok : line.tokens) {
    const std::string& u = tok.upper;
    if (u == "BEGINNOCRLF") {
      line.kind = LineKind::kNoCrlfOff;
    } else if (u == "ENDNOCRLF") {
      line.kind = LineKind::kNoCrlfOn;
    } else if (StartsUpper(u, "BEGINIF") && u.size() > 7) {
      line.kind = LineKind::kBeginIf;
      line.markerName = u.substr(7);
    } else if (StartsUpper(u, "ENDIF") && u.size() > 5) {
      line.kind = LineKind::kEndIf;
      line.markerName = u.substr(5);
    } else if ((StartsUpper(u, "START") || StartsUpper(u, "BEGIN")) && EndsUpper(u, "LIST") && u.size() > 9) {
      line.kind = LineKind::kBlockStart;
      // START and BEGIN both have five letters, so @@StartUserList@@ gives USERLIST, the same name
      // that substr(3) takes from @@EndUserList@@. The length test leaves a bare STARTLIST (nine
      // letters) as an ordinary token.
      line.markerName = u.substr(5);
    } else if (StartsUpper(u, "END") && EndsUpper(u, "LIST") && u.size() > 7) {
      line.kind = LineKind::kBlockEnd;
      line.markerName = u.substr(3);
    } else {
      continue;
    }
    break;
  }
  return line;
}

}  // namespace

struct ParsedTemplate {
  std::vector<TemplateLine> lines;
};

namespace {

std::shared_ptr<ParsedTemplate> Parse(const std::string& text) {
  auto tpl = std::make_shared<ParsedTemplate>();
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    // An empty line still has to give one TemplateLine, hence p == i. A line of 2000 characters
    // gives pieces of 999, 999 and 2, each with its own tokens and its own line ending.
    for (size_t p = i; p < end || p == i; p += kLinePiece) {
      tpl->lines.push_back(ParseLine(text.substr(p, std::min(kLinePiece, end - p))));
      if (end == i) break;
    }
    // CR LF counts as one ending. The text "a", CR LF, "b", CR LF gives two lines, as nothing is
    // added after a final line ending.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    i = end + 1;
  }
  return tpl;
}

struct CachedTemplate {
  osf::FileStamp stamp;
  TemplateRef parsed;
};

struct TemplateCache {
  std::mutex lock;
  std::map<std::string, CachedTemplate> byPath;
};

TemplateCache& Cache() {
  static TemplateCache c;
  return c;
}

bool ValidName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// The first match wins, so of two values set under one name the earlier counts. The pointer stays
// good only while the vector is unchanged.
const PageValue* FindValue(const std::vector<PageValue>& values, const std::string& upper) {
  for (const PageValue& v : values) {
    if (EqualNoCase(v.name, upper)) return &v;
  }
  return nullptr;
}

const bool* FindCondition(const PageValues& pv, const std::string& upper) {
  for (const auto& c : pv.conditions) {
    if (EqualNoCase(c.first, upper)) return &c.second;
  }
  return nullptr;
}

bool LineNames(const TemplateLine& line, const std::string& upper) {
  for (const Token& t : line.tokens) {
    if (t.upper == upper) return true;
  }
  return false;
}

// Puts the values named in the line into buf (lineLimit bytes): item (a
// list's current item) first, then values.
void FillLine(const TemplateLine& line, const std::vector<PageValue>& values, const PageValues* page,
              std::vector<char>& buf, const PageValue* item = nullptr,
              const std::vector<PageValue>* itemValues = nullptr) {
  size_t limit = buf.size();
  size_t n = std::min(line.text.size(), limit - 1);
  memcpy(buf.data(), line.text.data(), n);
  buf[n] = '\0';
  for (const Token& tok : line.tokens) {
    std::string placeholder = "@@" + tok.spelling + "@@";
    // The item's own name comes first, then the item's further values, then the general ones, so a
    // closer value hides a page value of the same name.
    const PageValue* v = item && EqualNoCase(item->name, tok.upper) ? item : nullptr;
    if (!v && itemValues) v = FindValue(*itemValues, tok.upper);
    if (!v) v = FindValue(values, tok.upper);
    if (v) {
      // LineNames looks at the template line, not at buf, so the companion counts even when its
      // placeholder has already been replaced. Without a companion the placeholder stays as
      // written.
      if (!v->onlyWith.empty() && !LineNames(line, Upper(v->onlyWith))) continue;
      if (v->raw) {
        ReplaceText(buf.data(), placeholder.c_str(), v->text.c_str(), limit);
      } else {
        ReplaceTextHTMLEscaped(buf.data(), placeholder.c_str(), v->text.c_str(), limit);
      }
      continue;
    }
    if (!page) continue;
    bool checked = StartsUpper(tok.upper, "CHECKEDIF");
    bool selected = StartsUpper(tok.upper, "SELECTEDIF");
    if (checked || selected) {
      // CHECKEDIF has 9 letters and SELECTEDIF 10, so CHECKEDIFACTIVE asks for condition ACTIVE.
      const bool* on = FindCondition(*page, tok.upper.substr(checked ? 9 : 10));
      const char* word = on && *on ? (checked ? "CHECKED" : "SELECTED") : "";
      ReplaceText(buf.data(), placeholder.c_str(), word, limit);
    }
  }
}

// The list whose placeholder the line names (the last named wins).
const PageList* NamedList(const TemplateLine& line, const std::vector<PageList>& lists) {
  const PageList* found = nullptr;
  // Last means last in lists, not in the line: with lists A and B, a line naming B and then A
  // still repeats for B.
  for (const PageList& l : lists) {
    if (LineNames(line, Upper(l.name))) found = &l;
  }
  return found;
}

void AppendLine(PageBuffer& page, const char* text, bool lineEnd) {
  AppendPageBuffer(page, text, -1);
  if (lineEnd) AppendPageBuffer(page, "\r\n", 2);
}

void MarkSelected(std::vector<char>& buf) {
  ReplaceText(buf.data(), "<OPTION>", "<OPTION SELECTED>", buf.size());
  ReplaceText(buf.data(), "<OPTION VALUE=", "<OPTION SELECTED VALUE=", buf.size());
}

}  // namespace

PageBuffer::~PageBuffer() {
  if (data) GWfree(data);
}

void AppendPageBuffer(PageBuffer& page, const char* text, long count) {
  if (!text) return;
  if (!page.data) {
    // A page that failed once stays failed: later appends are ignored, so it cannot start afresh
    // in the middle.
    if (page.failed) return;
    page.data = static_cast<char*>(GWmalloc(kFirstBlock));
    page.length = 0;
    page.capacity = page.data ? kFirstBlock : 0;
    if (!page.data) {
      page.failed = true;
      return;
    }
  }
  size_t n = count <= 0 ? strlen(text) : static_cast<size_t>(count);
  if (page.capacity < page.length + n + 1) {
    // With 8000 bytes held and 1000 to add, the need is 9001 and 3/2 of 8192 is 12288, so 12288 is
    // taken; a need of 20000 would win over it.
    size_t grown = std::max(page.length + n + 1, page.capacity * 3 / 2);
    char* bigger = static_cast<char*>(GWrealloc(page.data, grown));
    if (!bigger) {
      GWfree(page.data);
      page.data = nullptr;
      page.capacity = 0;
      // View pairs an empty text with this length, so it must go to zero together with data.
      page.length = 0;
      page.failed = true;
      return;
    }
    page.data = bigger;
    page.capacity = grown;
  }
  // text must not point into the page's own data, which the growth above may have moved.
  memcpy(page.data + page.length, text, n);
  page.length += n;
  page.data[page.length] = '\0';
}

TemplateRef ParsePageTemplate(const std::string& text) { return Parse(text); }

TemplateRef LoadPageTemplate(const std::string& name, const std::string& folder) {
  if (!ValidName(name)) return nullptr;
  std::string dir;
  if (!folder.empty() && folder[0] == '/') {
    dir = folder;
  } else if (ValidName(folder)) {
    char program[MAX_PATH];
    GetRealProgramDirectory(program);
    dir = osf::FindFileNoCase(program, folder);
  }
  if (dir.empty()) return nullptr;
  if (dir.back() == '/') dir.pop_back();
  std::string path = osf::FindFileNoCase(dir + "/", name + ".HTM");
  if (path.empty()) return nullptr;
  // The stamp is taken before the read. If the file changes in between, the kept stamp is the
  // older one and the next call reads again.
  osf::FileStamp stamp;
  if (!osf::StampFile(path, stamp)) return nullptr;
  TemplateCache& c = Cache();
  {
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.byPath.find(path);
    // The caller gets a shared reference, so the template lives on when the entry is replaced or
    // cleared meanwhile.
    if (it != c.byPath.end() && it->second.stamp == stamp) return it->second.parsed;
  }
  // Reading and parsing run without the lock, so a slow read does not hold up other pages. Two
  // threads may parse the same file at once; each returns its own result.
  osf::File file;
  if (osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0)
    return nullptr;
  std::string text;
  if (!file.ReadAll(text)) return nullptr;
  TemplateRef parsed = Parse(text);
  std::lock_guard<std::mutex> g(c.lock);
  // The size check catches a file that grew or shrank between stamp and read. In that case, or
  // when the file is not settled yet, nothing is kept and an older entry goes, but the caller
  // still gets this parse.
  if (osf::IsSettled(stamp) && static_cast<int64_t>(text.size()) == stamp.size) {
    c.byPath[path] = {stamp, parsed};
  } else {
    c.byPath.erase(path);
  }
  return parsed;
}

void ClearPageTemplateCache() {
  TemplateCache& c = Cache();
  std::lock_guard<std::mutex> g(c.lock);
  c.byPath.clear();
}

// Looks at all lines, also those a false condition would skip while rendering. The name is given
// without the @@ marks.
bool TemplateUses(const ParsedTemplate& tpl, const std::string& placeholder) {
  std::string upper = Upper(placeholder);
  for (const TemplateLine& line : tpl.lines) {
    if (LineNames(line, upper)) return true;
  }
  return false;
}

// One pass over the lines, with i moved ahead over skipped conditions and finished blocks. Every
// case except kPlain ends in continue, so only plain lines reach the list and value code after the
// switch.
void RenderTemplate(const ParsedTemplate& tpl, const PageValues& values, PageBuffer& page, size_t lineLimit) {
  if (lineLimit < 2) lineLimit = 2;
  std::vector<char> buf(lineLimit);
  // Holds across lines and blocks: a switch made inside a block's row still applies to the next
  // row and after the block.
  bool lineEnd = true;
  const std::vector<TemplateLine>& lines = tpl.lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TemplateLine& line = lines[i];
    switch (line.kind) {
      case LineKind::kNoCrlfOff:
        lineEnd = false;
        continue;
      case LineKind::kNoCrlfOn:
        lineEnd = true;
        continue;
      case LineKind::kEndIf:
      case LineKind::kBlockEnd:
        continue;
      case LineKind::kBeginIf: {
        const bool* on = FindCondition(values, line.markerName);
        if (on && *on) continue;
        while (i + 1 < lines.size() &&
               !(lines[i + 1].kind == LineKind::kEndIf && lines[i + 1].markerName == line.markerName)) {
          ++i;
        }
        // With BeginIf at 4 and its EndIf at 7, the inner loop stops at 6, this step gives 7 and
        // the for loop goes on at 8. Markers in between are passed over without effect.
        ++i;  // the end marker line (or past the end)
        continue;
      }
      case LineKind::kBlockStart: {
        size_t first = i + 1;
        size_t end = first;
        while (end < lines.size() &&
               !(lines[end].kind == LineKind::kBlockEnd && lines[end].markerName == line.markerName)) {
          ++end;
        }
        const PageBlock* block = nullptr;
        for (const PageBlock& b : values.blocks) {
          if (EqualNoCase(b.name, line.markerName)) block = &b;
        }
        if (block) {
          for (size_t r = 0; r < block->rows.size(); ++r) {
            const PageRow& row = block->rows[r];
            const std::vector<PageList>* rowLists = r < block->rowLists.size() ? &block->rowLists[r] : nullptr;
            for (size_t k = first; k < end; ++k) {
              if (lines[k].kind == LineKind::kNoCrlfOff) {
                lineEnd = false;
                continue;
              }
              if (lines[k].kind == LineKind::kNoCrlfOn) {
                lineEnd = true;
                continue;
              }
              const PageList* list = rowLists ? NamedList(lines[k], *rowLists) : nullptr;
              if (!list) {
                FillLine(lines[k], row, nullptr, buf);
                AppendLine(page, buf.data(), lineEnd);
                continue;
              }
              for (size_t n = 0; n < list->items.size(); ++n) {
                PageValue item{list->name, list->items[n], list->raw, {}};
                FillLine(lines[k], row, nullptr, buf, &item,
                         n < list->itemValues.size() ? &list->itemValues[n] : nullptr);
                AppendLine(page, buf.data(), lineEnd && !list->noLineEnd);
              }
            }
          }
        }
        // end is the end marker itself, and the for loop's own step moves past it; without a
        // marker it equals lines.size() and rendering ends.
        i = end;
        continue;
      }
      case LineKind::kPlain:
        break;
    }
    const PageList* list = NamedList(line, values.lists);
    if (!list) {
      FillLine(line, values.values, &values, buf);
      AppendLine(page, buf.data(), lineEnd);
      continue;
    }
    const std::vector<PageRow>* perItem = nullptr;
    for (const auto& iv : values.itemValues) {
      if (EqualNoCase(iv.first, list->name)) perItem = &iv.second;
    }
    for (size_t k = 0; k < list->items.size(); ++k) {
      PageValue item{list->name, list->items[k], list->raw, {}};
      FillLine(line, values.values, &values, buf, &item, perItem && k < perItem->size() ? &(*perItem)[k] : nullptr);
      // A selected of -1 equals no index, so nothing is marked. The marking comes after FillLine,
      // which copies the line into buf anew and would wipe out an earlier mark.
      if (static_cast<int>(k) == list->selected) MarkSelected(buf);
      AppendLine(page, buf.data(), lineEnd && !list->noLineEnd);
    }
  }
}

}  // namespace core
