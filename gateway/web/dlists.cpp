// dlists: distribution lists, the address book and their pages (see
// dlists.h).
#include "gateway/web/dlists.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/address_util.h"
#include "core/http_io.h"
#include "core/ip_patterns.h"
#include "core/queue_paths.h"
#include "core/request_params.h"
#include "core/user_state.h"
#include "core/util/file_line.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/util/values.h"
#include "gateway/settings/settings.h"
#include "gateway/web/web_handlers.h"
#include "platform/base/events.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// MemberKey, EntryText and both item parsers cut to this length, so a number stored by one path
// compares equal to the same number cut by another.
constexpr size_t kItemMax = 100;         // recipient items, numbers, names
// Shorter than kHandlerLineMax because the expansion needs just the first word of a line, while
// the pages also show the name and write the lines back.
constexpr size_t kExpandLineMax = 250;   // list lines read by the expansion
constexpr size_t kHandlerLineMax = 1024; // list lines read by the pages
// Caps ListNames and SortedAddressBook, and so the number of lines a repeated placeholder can add
// to a page.
constexpr size_t kMaxPageEntries = 100000;
constexpr size_t kNameValueSize = 1024;  // placeholder results
constexpr size_t kEntryValueSize = 2048;
constexpr const char* kAddressBook = "ADDRESS.LST";

// Guards every read-change-write of a list file or address book.
CriticalSection g_listLock;

// The whole file in memory, so that a change is a read, an edit of lines and a full rewrite.
// exists tells an empty list from one that is not there, and bom lets WriteListFile put the mark
// back.
struct ListFile {
  std::vector<std::string> lines;  // without line ends; empty lines dropped
  bool bom = false;
  bool exists = false;
};

// An empty path, a folder or an unreadable file gives exists false and no lines, so callers may
// pass the empty result of a failed lookup.
ListFile ReadListFile(const std::string& path, size_t lineMax) {
  ListFile f;
  std::string text;
  if (path.empty() || osf::IsDirectory(path) || !osf::ReadWholeFile(path, text)) return f;
  f.exists = true;
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    f.bom = true;
    pos = 3;
  }
  // CR and LF each end a line, and the empty piece between them is dropped. For "12\r\n34" the
  // first round stores "12" and sets pos to 3, the second finds LF at 3 and stores nothing, the
  // third stores "34". What exceeds lineMax is skipped and does not become a line of its own.
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) f.lines.push_back(text.substr(pos, std::min(end - pos, lineMax)));
    pos = end + 1;
  }
  return f;
}

// Replaces the file with exactly the lines of f, so the caller must hold g_listLock since reading
// them; otherwise a change made in between would be overwritten. A default ListFile creates an
// empty list, with its folders.
bool WriteListFile(const std::string& path, const ListFile& f) {
  std::string text = f.bom ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : f.lines) text += line + "\r\n";
  CreatePathDirectories(path);
  return osf::WriteFileAtomic(path, text);
}

// Without a blank, find gives npos and the whole line is the key. A line that begins with a blank
// has an empty key, which is why ImportIntoList trims lines before it compares.
std::string KeyOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// Index of the first line whose key is key (ignoring case), or -1.
long FindKey(const ListFile& f, const std::string& key) {
  // The scan is linear, so an import costs the number of items times the number of lines already
  // present.
  for (size_t i = 0; i < f.lines.size(); ++i)
    if (EqualNoCase(KeyOf(f.lines[i]), key)) return static_cast<long>(i);
  return -1;
}

// A number or name as it may stand in a list line: control characters
// (which would start a new line) become blanks, cut to 100 characters.
std::string EntryText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  if (text.size() > kItemMax) text.resize(kItemMax);
  // Trimmed last, because both the replaced control characters and the cut can leave blanks at the
  // end.
  TrimTrailingWhitespace(text);
  return text;
}

// The number must hold no blank, since KeyOf takes what stands before the first one: "4712" and
// "Bob" give "4712 - Bob", whose key is "4712" again.
std::string MakeEntry(const std::string& number, const std::string& name) {
  return name.empty() ? number : number + " - " + name;
}

// Cleans one recipient: unchanged when it is a dotted IPv4 address.
std::string CleanRecipient(const std::string& item, std::string* portText) {
  // The address check gets a copy, so the cleaning below starts from the item as it was given.
  std::string probe = item;
  if (IsValidIPAddress(probe.data())) return probe.c_str();
  std::string number = item;
  CleanPhoneNumber(number, portText, CurrentSettings()->AllowAlphaRecip != 0);
  return number;
}

// The path of a list of the folder (the existing spelling when found).
std::string ListPath(const std::string& folder, const std::string& name) {
  // Reusing the spelling found on disk keeps "friends" and "Friends" one list even where the file
  // system tells them apart. When nothing is found, the path returned is the one a new list will
  // get.
  std::string found = osf::FindFileNoCase(folder, name + ".TXT");
  return found.empty() ? folder + name + ".TXT" : found;
}

// The book shares the folder with the lists, but its ending keeps it out of the "*.TXT" search in
// ListNames.
std::string AddressBookPath(const std::string& folder) {
  std::string found = osf::FindFileNoCase(folder, kAddressBook);
  return found.empty() ? folder + kAddressBook : found;
}

// Names of the folder's lists (without ".TXT"), in directory order.
std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& file : osf::ListFolderNoCase(folder, "*.TXT")) {
    names.push_back(file.substr(0, file.size() - 4));
    if (names.size() >= kMaxPageEntries) break;
  }
  return names;
}

// The part of an entry after its first blank, blanks, one optional '-'
// and blanks.
const char* SortName(const std::string& entry) {
  // For "4712 - Bob" the blank is at 4, the '-' after it is skipped and "Bob" is left; "4712"
  // alone gives an empty name. The result points into entry and is valid just as long as entry is
  // unchanged.
  size_t blank = entry.find(' ');
  if (blank == std::string::npos) return "";
  const char* p = entry.c_str() + blank;
  while (*p == ' ') ++p;
  if (*p == '-') ++p;
  while (*p == ' ') ++p;
  return p;
}

std::vector<std::string> SortedAddressBook(const std::string& folder) {
  std::vector<std::string> entries = ReadListFile(AddressBookPath(folder), kHandlerLineMax).lines;
  if (entries.size() > kMaxPageEntries) entries.resize(kMaxPageEntries);
  // Entries without a name compare as empty and come first. The stable sort keeps entries with
  // equal names in file order.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(SortName(a), SortName(b)) < 0;
  });
  return entries;
}

// Import data: one item a line: number, separators, name.
std::vector<std::pair<std::string, std::string>> ParseImportItems(const char* data) {
  // "4712;Bob" and "4713 - Ann" on two lines give the pairs 4712/Bob and 4713/Ann. Separators are
  // skipped within the line, so a number without a name does not take the next line as its name.
  std::vector<std::pair<std::string, std::string>> items;
  const char* p = data;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && static_cast<unsigned char>(*p) > 0x20 && *p != ',' && *p != ';') ++p;
    std::string number(start, std::min<size_t>(p - start, kItemMax));
    while (*p == ' ' || *p == '\t') ++p;
    // One separator is skipped here, so a second one becomes the start of the name. A '-' inside
    // the number does not end it, as the loop above stops just at blanks, control characters, ','
    // and ';'.
    if (*p == '-' || *p == ',' || *p == ';') ++p;
    while (*p == ' ' || *p == '\t') ++p;
    start = p;
    while (*p && *p != '\r' && *p != '\n') ++p;
    std::string name = EntryText(std::string(start, p - start));
    CleanPhoneNumber(number, nullptr, CurrentSettings()->AllowAlphaRecip != 0);
    number = EntryText(number);
    // A blank inside the number would make KeyOf see a shorter key, so such an item is dropped, as
    // is one with nothing left after cleaning.
    if (!number.empty() && number.find(' ') == std::string::npos) items.emplace_back(number, name);
  }
  return items;
}

// ---- parameters

std::string Param(WebRequestContext& ctx, const char* name, size_t size) {
  // On the heap because callers ask for sizes that grow with the request, such as its length plus
  // 1024 for import data. A parameter that is absent and one that is empty both come back as "".
  std::vector<char> buf(size + 1, '\0');
  if (!GetRequestParameter(ctx.request.data, name, buf.data(), buf.size())) return "";
  std::string value = buf.data();
  TrimTrailingWhitespace(value);
  return value;
}

std::string LeadingTrimmed(const std::string& text) { return SkipBlanks(text.c_str()); }

// A member as keyed in a list: up to its first blank or control character.
std::string MemberKey(const std::string& text) {
  std::string key = LeadingTrimmed(text);
  size_t end = 0;
  while (end < key.size() && static_cast<unsigned char>(key[end]) > 0x20) ++end;
  // Entries shown on a page can come back whole: "4712 - Bob" is reduced to "4712", the form
  // FindKey compares.
  key.resize(std::min(end, kItemMax));
  return key;
}

// ---- replies

// A page without Content-Length: the connection ends after it.
void SendPage(WebRequestContext& ctx, const char* contentType, const std::string& body) {
  // Cleared before the head is built, since ConnectionHeader is called for it just below. Without
  // a Content-Length the client learns the end of the body from the close.
  ctx.keepAlive = 0;
  std::string head = std::string(ctx.VersionText()) + " 200 OK\r\n" + ctx.ConnectionHeader() +
                     "Content-Type: " + contentType + "\r\n" + kNoCacheLines + "\r\n\r\n";
  SendWebReply(ctx, head, body);
  ctx.handled = 1;
}

// Plain text for programs rather than browsers; callers put an "OK" or "ERROR" line first, except
// when the names of the lists are asked for.
void SendListing(WebRequestContext& ctx, const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += line + "\r\n";
  SendPage(ctx, "text/plain", body);
}

// Works on a copy, so the same template line can be filled again for the next value. The value is
// HTML-escaped, and size bounds the finished line, not just the value.
std::string Replaced(const char* line, const char* placeholder, const std::string& value, size_t size) {
  std::vector<char> buf(std::max(size, std::strlen(line) + 1), '\0');
  std::snprintf(buf.data(), size, "%s", line);
  ReplaceTextHTMLEscaped(buf.data(), placeholder, value.c_str(), size);
  return buf.data();
}

// Holds pointers to the caller's vectors, not copies. A null or empty vector makes the template
// lines with its placeholder disappear from the page.
struct PageValues {
  std::string listName;
  const std::vector<std::string>* listIndex = nullptr;    // @@DListIndex@@
  const std::vector<std::string>* listMembers = nullptr;  // @@DListMembers@@
  const std::vector<std::string>* bookMembers = nullptr;  // @@AddrBookMembers@@
};

// Sends a template of the HTML folder; false when it is missing.
bool SendTemplatePage(WebRequestContext& ctx, const char* templateName, const PageValues& v) {
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  std::string path = osf::FindFileNoCase(std::string(dir) + "HTML/", templateName);
  osf::File file;
  // Nothing has been sent at this point, so after false the caller can still try another template
  // or answer with not found.
  if (path.empty() || osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0)
    return false;
  std::string body;
  char line[4096];
  // Writes the current template line once per value: a line with @@DListIndex@@ and the lists A
  // and B becomes two lines. @@DListName@@ is filled in the same line, so links in a row can carry
  // the list's name.
  auto emitRepeated = [&](const char* placeholder, const std::vector<std::string>* values) {
    if (!values) return;
    for (const std::string& value : *values) {
      std::string out = Replaced(line, placeholder, value, kEntryValueSize);
      body += Replaced(out.c_str(), "@@DListName@@", v.listName, kEntryValueSize) + "\r\n";
    }
  };
  // The first placeholder that matches decides how a line is treated, and the repeating ones are
  // tested before @@DListName@@ because they may share a line with it.
  while (ReadFileLine(file, line, sizeof line)) {
    if (FindStringNoCase(line, "@@DListIndex@@")) {
      emitRepeated("@@DListIndex@@", v.listIndex);
    } else if (FindStringNoCase(line, "@@DListMembers@@")) {
      emitRepeated("@@DListMembers@@", v.listMembers);
    } else if (FindStringNoCase(line, "@@AddrBookMembers@@")) {
      emitRepeated("@@AddrBookMembers@@", v.bookMembers);
    } else if (FindStringNoCase(line, "@@DListName@@")) {
      body += Replaced(line, "@@DListName@@", v.listName, kNameValueSize) + "\r\n";
    } else {
      body += std::string(line) + "\r\n";
    }
  }
  SendPage(ctx, "text/html", body);
  return true;
}

// ---- changes (callers hold g_listLock)

// Adds number (and name) to the list file when its key is not in it yet.
void AddWhenMissing(const std::string& path, const std::string& number, const std::string& name) {
  // A number already present keeps its old name. A missing file reads as an empty list, so adding
  // the first member also creates the list.
  ListFile f = ReadListFile(path, kHandlerLineMax);
  if (FindKey(f, number) >= 0) return;
  f.lines.push_back(MakeEntry(number, name));
  WriteListFile(path, f);
}

// Removes the first line with the key; deletes the file when it is then
// empty.
void RemoveKey(const std::string& path, const std::string& key) {
  ListFile f = ReadListFile(path, kHandlerLineMax);
  if (!f.exists) return;
  long i = FindKey(f, key);
  if (i >= 0) f.lines.erase(f.lines.begin() + i);
  // This also deletes a list that had no lines to begin with, even when the key was not found.
  // When lines remain and nothing matched, the file is not rewritten.
  if (f.lines.empty()) {
    osf::RemoveFile(path);
  } else if (i >= 0) {
    WriteListFile(path, f);
  }
}

// Replaces any line with the number's key and appends the entry.
void PutAddressBookEntry(ListFile& book, const std::string& number, const std::string& name) {
  // Unlike AddWhenMissing, a known number takes the new name here. Its place in the file moves to
  // the end, which the address book page does not show because it sorts.
  long i = FindKey(book, number);
  if (i >= 0) book.lines.erase(book.lines.begin() + i);
  book.lines.push_back(MakeEntry(number, name));
}

// Merges without overwriting: numbers already in the list, or seen earlier in the data, keep their
// first name. With replace the file is removed first, so the read below starts from an empty list.
void ImportIntoList(const std::string& path, const char* data, bool replace) {
  CSLock lock(g_listLock);
  if (replace) osf::RemoveFile(path);
  ListFile f = ReadListFile(path, kHandlerLineMax);
  // A leading blank would give the line an empty key, and the number in it would then be added a
  // second time.
  for (std::string& line : f.lines) line = LeadingTrimmed(line);
  f.lines.erase(std::remove(f.lines.begin(), f.lines.end(), std::string()), f.lines.end());
  bool added = false;
  for (auto& [number, name] : ParseImportItems(data)) {
    if (FindKey(f, number) >= 0) continue;
    f.lines.push_back(MakeEntry(number, name));
    added = true;
  }
  f.bom = false;  // an imported list is written anew
  // When no item was new, an existing file stays as it is and the trimming above is not stored. A
  // list that does not exist is created even if the data held no usable number.
  if (added || !f.exists) WriteListFile(path, f);
}

// Later entries win here: importing 4712 as Bob and then 4712 as Rob leaves one line, for Rob. The
// lock is held from the read to the write so that no other request's change falls in between.
void ImportIntoAddressBook(const std::string& path, const char* data, bool replace) {
  CSLock lock(g_listLock);
  if (replace) osf::RemoveFile(path);
  ListFile book = ReadListFile(path, kHandlerLineMax);
  for (auto& [number, name] : ParseImportItems(data)) PutAddressBookEntry(book, number, name);
  WriteListFile(path, book);
}

}  // namespace

// The result ends in '/', as callers append file names directly. The folder itself is not created
// here; WriteListFile does that with the first list.
std::string GetDistributionListDirectory(const char* user) {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  std::string folder = std::string(dir) + "DLists/";
  if (user && *user) folder += SafeFolderName(user) + "/";
  return folder;
}

// Called before a name from a request is joined to a folder. ServeDistributionLists clears a
// failing name, ExpandDistributionLists takes it as an ordinary recipient, and ServeAddressBook
// passes over it.
bool IsSafeListName(const char* name) {
  if (!name || !*name || *name == '.') return false;
  if (std::strstr(name, "..")) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

// Reads the lists without g_listLock, relying on changes being renamed into place. No duplicates
// are looked for here, so a number in two named lists is passed to StringListAdd twice.
void ExpandDistributionLists(const char* user, const char* text, StringList*& recipients, std::string* portText,
                             UserState* state) {
  if (!text) return;
  // The account's lists folder is looked up first, its answer kept in the
  // account's record: where the account has no lists (no DLists/ at all,
  // or no folder of its own) no recipient is looked up as a list's name,
  // and thousands of accounts' recipients do not crowd the shared lookups.
  const std::string base = GetDistributionListDirectory(nullptr);
  std::string folder = base;
  if (user && *user) {
    folder = osf::FindFileNoCaseCached(base, SafeFolderName(user), state ? &state->listsLookup : nullptr);
    // An empty answer has to stay empty: the test below takes it to mean no lists, while a lone
    // '/' would point at the root folder.
    if (!folder.empty()) folder += '/';
  }
  const char* p = text;
  while (*p) {
    while (*p && (static_cast<unsigned char>(*p) <= 0x20 || *p == ',' || *p == ';')) ++p;
    const char* start = p;
    while (*p && static_cast<unsigned char>(*p) > 0x20 && *p != ',' && *p != ';') ++p;
    // Reached with nothing read when the text ends in separators; the outer loop then stops at the
    // terminator.
    if (p == start) continue;
    std::string item(start, std::min<size_t>(p - start, kItemMax));
    TrimTrailingWhitespace(item);
    if (item.empty()) continue;
    std::string listPath =
        !folder.empty() && IsSafeListName(item.c_str()) ? osf::FindFileNoCaseCached(folder, item + ".TXT") : "";
    // An empty listPath gives exists false, so an item that names no list falls through to the
    // plain recipient below.
    ListFile list = ReadListFile(listPath, kExpandLineMax);
    if (list.exists) {
      for (const std::string& line : list.lines) {
        std::string number = CleanRecipient(KeyOf(line), portText);
        if (!number.empty()) StringListAdd(recipients, number.c_str());
      }
      // Taken for an empty list too, so that its name is not added as a recipient.
      continue;
    }
    std::string number = CleanRecipient(item, portText);
    if (!number.empty()) StringListAdd(recipients, number.c_str());
  }
}

// Carries out the requested change first, then shows the result: the members page when the named
// list exists, otherwise the index. "List" is the exception and answers in plain text at once.
void ServeDistributionLists(WebRequestContext& ctx) {
  std::string folder = GetDistributionListDirectory(ctx.userName);
  std::string name = LeadingTrimmed(Param(ctx, "DListName", kItemMax));
  // From here on an empty name stands for no list, and the branches that touch a list's file test
  // for it.
  if (!IsSafeListName(name.c_str())) name.clear();
  std::string action = Param(ctx, "DListAction", kItemMax);
  std::string member = MemberKey(Param(ctx, "DListMember", kItemMax));
  std::string memberAction = Param(ctx, "DListMemberAction", kItemMax);
  std::string memberName = EntryText(Param(ctx, "DListMemberName", kItemMax));
  std::string listPath = name.empty() ? "" : ListPath(folder, name);

  PageValues values;
  values.listName = name;
  if (EqualNoCase(action, "Import") && !name.empty()) {
    std::string data = Param(ctx, "DListImportData", ctx.request.length + 1024);
    // Import without data asks for the form. If that template is missing, control goes on to the
    // members page with nothing imported.
    if (data.empty()) {
      if (SendTemplatePage(ctx, "DList Import.htm", values)) return;
    } else {
      ImportIntoList(listPath, data.c_str(), IsTrueValue(Param(ctx, "DListImportReplace", 1024).c_str()));
    }
  } else if (EqualNoCase(action, "List")) {
    if (name.empty()) {
      SendListing(ctx, ListNames(folder));
      return;
    }
    ListFile f = ReadListFile(listPath, kHandlerLineMax);
    if (!f.exists) {
      SendListing(ctx, {"ERROR : " + name + " not found"});
      return;
    }
    // Goes into the copy in memory for the reply; the file is not written.
    f.lines.insert(f.lines.begin(), "OK : " + name);
    SendListing(ctx, f.lines);
    return;
  } else if (EqualNoCase(action, "Delete") && !name.empty()) {
    // Without the lock, a request that had already read the list could write it back after the
    // removal.
    CSLock lock(g_listLock);
    osf::RemoveFile(listPath);
  }

  if (!name.empty() && !EqualNoCase(action, "Delete")) {
    // An import has already made its change under its own lock, so member actions are skipped for
    // it.
    if (!EqualNoCase(action, "Import")) {
      CSLock lock(g_listLock);
      if (EqualNoCase(action, "Add")) {
        // Adding a list that exists leaves its members alone. The member action is not looked at
        // in the same request.
        if (!osf::FileExists(listPath)) WriteListFile(listPath, ListFile());
      } else if (EqualNoCase(memberAction, "Add") && !member.empty()) {
        AddWhenMissing(listPath, member, memberName);
        // A number without a name stays out of the address book, and one already there keeps the
        // name it has.
        if (!memberName.empty()) AddWhenMissing(AddressBookPath(folder), member, memberName);
      } else if (EqualNoCase(memberAction, "Delete") && !member.empty()) {
        RemoveKey(listPath, member);
      }
    }
    // Read again after the change, so the page shows what the file holds now, including entries
    // from other requests.
    ListFile f = ReadListFile(listPath, kHandlerLineMax);
    if (f.exists) {
      std::vector<std::string> book = SortedAddressBook(folder);
      values.listMembers = &f.lines;
      values.bookMembers = &book;
      if (SendTemplatePage(ctx, "DList Members.htm", values)) return;
    }
  }
  // Reached without a usable name, after a deletion, for a list that does not exist, or when an
  // earlier template was missing.
  std::vector<std::string> index = ListNames(folder);
  values.listIndex = &index;
  if (SendTemplatePage(ctx, "DList Index.htm", values)) return;
  SendWebNotFound(ctx);
}

void ServeAddressBook(WebRequestContext& ctx) {
  std::string folder = GetDistributionListDirectory(ctx.userName);
  std::string bookPath = AddressBookPath(folder);
  // Sized by the request because a deletion can name many entries, separated by commas.
  std::string members = Param(ctx, "AddrBookMember", ctx.request.length + 1024);
  std::string memberName = EntryText(Param(ctx, "AddrBookMemberName", kItemMax));
  std::string memberAction = Param(ctx, "AddrBookMemberAction", kItemMax);
  std::string action = Param(ctx, "AddrBookAction", kItemMax);
  PageValues values;

  if (EqualNoCase(action, "Import")) {
    std::string data = Param(ctx, "AddrBookImportData", ctx.request.length + 1024);
    if (data.empty()) {
      if (SendTemplatePage(ctx, "Address Book Import.htm", values)) return;
    } else {
      ImportIntoAddressBook(bookPath, data.c_str(), IsTrueValue(Param(ctx, "AddrBookImportReplace", 1024).c_str()));
    }
  } else if (EqualNoCase(memberAction, "List")) {
    ListFile book = ReadListFile(bookPath, kHandlerLineMax);
    if (!book.exists) {
      SendListing(ctx, {"ERROR : ADDRESS.LST not found"});
      return;
    }
    book.lines.insert(book.lines.begin(), "OK : ADDRESS.LST");
    SendListing(ctx, book.lines);
    return;
  } else if (EqualNoCase(memberAction, "Add") && !MemberKey(members).empty()) {
    CSLock lock(g_listLock);
    ListFile book = ReadListFile(bookPath, kHandlerLineMax);
    // An addition takes one number, the first word of the parameter, even if more follows.
    PutAddressBookEntry(book, MemberKey(members), memberName);
    WriteListFile(bookPath, book);
  } else if (EqualNoCase(memberAction, "Delete") && !members.empty()) {
    // Held over the whole loop, as RemoveKey expects its caller to hold it; the entries of one
    // request go without another change in between.
    CSLock lock(g_listLock);
    size_t pos = 0;
    while (pos <= members.size()) {
      size_t comma = members.find(',', pos);
      if (comma == std::string::npos) comma = members.size();
      std::string entry = LeadingTrimmed(members.substr(pos, comma - pos));
      // Moved on before the checks, so an empty piece such as the one in "4712,,4713" is skipped
      // without looping. After the last piece pos is one past the size, which ends the loop.
      pos = comma + 1;
      std::string key = MemberKey(entry);
      if (key.empty()) continue;
      // Both the leading '#' and the mark are required, so a book entry whose key merely begins
      // with '#' is still removed from the book.
      if (entry[0] == '#' && entry.find("[DList]") != std::string::npos) {
        std::string list = key.substr(1);
        if (IsSafeListName(list.c_str())) {
          std::string path = osf::FindFileNoCase(folder, list + ".TXT");
          if (!path.empty()) osf::RemoveFile(path);
        }
      } else {
        RemoveKey(bookPath, key);
      }
    }
  }

  // The lists come first, sorted among themselves, then the address book sorted by name. The "#"
  // and "[DList]" around a list's name are what the deletion above recognises.
  std::vector<std::string> entries;
  for (const std::string& list : ListNames(folder)) entries.push_back("#" + list + " [DList]");
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  std::vector<std::string> book = SortedAddressBook(folder);
  entries.insert(entries.end(), book.begin(), book.end());
  values.bookMembers = &entries;
  if (SendTemplatePage(ctx, "Address Book.htm", values)) return;
  SendWebNotFound(ctx);
}

}  // namespace gw
