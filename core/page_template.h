// page_template: the page buffer and the one template engine of the web
// pages of both programs (the gateway's administration pages and inbox,
// mmsc's administration, user and sign-up pages).
//
// Contract:
//  - PageBuffer: the reply text of one page. The first append allocates
//    8192 bytes; growth goes to the greater of the need (text plus one NUL)
//    and 3/2 of the capacity, zero-filled, so the text is always followed
//    by a NUL. When an allocation fails the page built so far is dropped and
//    `failed` set: the page is answered "500" rather than cut short.
//  - LoadPageTemplate(name, folder): <folder>/<name>.HTM (name found without
//    regard to case). folder is the caller's template folder: an absolute
//    path, or the name of a subfolder of the program folder (found without
//    regard to case; the gateway's pages hand "WEBADMIN" or "HTML"). Split
//    into lines (CR LF, LF or CR
//    ends one; a longer line than 999 characters is taken in pieces of
//    999), parsed once and kept; a later call reads it
//    again only when the file's stamp (identity, size, write time) changed,
//    or while it was written in the last two seconds. Null when the file
//    cannot be read. Only names from the pages' fixed table reach it; a
//    name holding '/' or beginning with '.' is refused, and so is a
//    subfolder name of that form. Any thread may call;
//    the parsed template is shared read-only.
//  - RenderTemplate appends the page for the values given, line by line:
//      * a line holding @@BeginNoCrlf@@ / @@EndNoCrlf@@ switches the line
//        ending (CR LF) off / on and is dropped; it starts on;
//      * a line holding @@BeginIfX@@ is dropped, and when condition X is
//        false (or unknown) every line up to and including the first one
//        holding @@EndIfX@@; a line holding an end marker is never output;
//      * a line holding <!@@StartXList@@> begins a block up to the line
//        holding <!@@EndXList@@> (markers dropped); the block's lines are
//        output once per row of block XList with only that row's values
//        put in; a block without rows outputs nothing; without its end
//        marker the block runs to the end of the template;
//        (a block may also open with @@BeginXList@@ and close with
//        @@EndXList@@); a row's lists (rowLists) repeat their lines inside
//        the row as the page's lists do, with their items' own values;
//      * a line holding the placeholder of a list is output once per item
//        (none for an empty list), the page's other values put in too; the
//        selected item's copy gets "<OPTION>" / "<OPTION VALUE=" marked
//        SELECTED; a list may ask for its copies without line ending, and
//        its items may carry more values of their own (itemValues);
//      * any other line gets the page's values and is appended.
//    Placeholders (@@Name@@, found without regard to case) get their value
//    HTML-escaped with the width suffixes :N and :-N; raw values (colour
//    words) go in unescaped and only from a fixed vocabulary chosen by the
//    page; a value may be bound to a companion placeholder that must stand
//    in the same line. @@CheckedIfX@@ and @@SelectedIfX@@ become "CHECKED"
//    / "SELECTED" or empty by condition X. Placeholders the page does not
//    name stay as written. Each line is cut to lineLimit - 1 bytes.
//  - TemplateUses tells whether any line names the placeholder, so a page
//    computes only what its template shows.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct PageBuffer {
  char* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  bool failed = false;

  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();
  std::string_view View() const { return {data ? data : "", length}; }
};

// count 0 or -1: the whole NUL-terminated text.
void AppendPageBuffer(PageBuffer& page, const char* text, long count = -1);
inline void AppendPageBuffer(PageBuffer& page, const std::string& text) {
  if (!text.empty()) AppendPageBuffer(page, text.data(), static_cast<long>(text.size()));
}

struct PageValue {
  std::string name;  // without the @@ marks
  std::string text;
  bool raw = false;        // put in unescaped (colour words, fixed texts)
  std::string onlyWith;    // replaced only in a line that also names this
};

struct PageList {
  std::string name;  // the list placeholder
  std::vector<std::string> items;
  int selected = -1;        // index of the item marked SELECTED
  bool noLineEnd = false;   // copies go out without line ending
  bool raw = false;         // items go in unescaped (the page escaped them)
  // For item k, more values put in that item's copy only (a block row's
  // lists; the page's lists may use PageValues::itemValues instead).
  std::vector<std::vector<PageValue>> itemValues = {};
};

using PageRow = std::vector<PageValue>;

struct PageBlock {
  std::string name;  // "SMSCSentList" for <!@@StartSMSCSentList@@>
  std::vector<PageRow> rows;
  std::vector<std::vector<PageList>> rowLists = {};  // per row, when given
};

struct PageValues {
  std::vector<PageValue> values;
  std::vector<std::pair<std::string, bool>> conditions;
  std::vector<PageList> lists;
  std::vector<PageBlock> blocks;
  // Per list name: for item k, more values put in that item's copy only.
  std::vector<std::pair<std::string, std::vector<PageRow>>> itemValues;

  void Set(const std::string& name, const std::string& text) { values.push_back({name, text, false, {}}); }
  void SetRaw(const std::string& name, const std::string& text, const std::string& onlyWith = "") {
    values.push_back({name, text, true, onlyWith});
  }
  void SetCondition(const std::string& name, bool on) { conditions.emplace_back(name, on); }
};

struct ParsedTemplate;
using TemplateRef = std::shared_ptr<const ParsedTemplate>;

// folder: the template folder (absolute), or a subfolder of the program
// folder by name.
TemplateRef LoadPageTemplate(const std::string& name, const std::string& folder);
// Parses template text (tests and the fuzz target; no file involved).
TemplateRef ParsePageTemplate(const std::string& text);
bool TemplateUses(const ParsedTemplate& tpl, const std::string& placeholder);
void RenderTemplate(const ParsedTemplate& tpl, const PageValues& values, PageBuffer& page, size_t lineLimit = 1024);

// Forgets every kept template (tests).
void ClearPageTemplateCache();

}  // namespace core
