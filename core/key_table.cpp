// key_table: loader, diff and dump over declarative key tables (see
// key_table.h).
#include "core/key_table.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/version.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/quillet.h"

namespace core {
namespace {

// Fills plain records from text settings as a table of entries describes, and compares, logs,
// dumps and documents such records from the same table. LoadKeys takes the entries in order;
// LoadEntry gets the text from the caller's reader, turns it into the entry's type, applies the
// rule and writes the bytes at the entry's offset. The diff and dump functions read those bytes
// back by the same offset, size and type, so an entry must match its field exactly. Apart from the
// thread-local buffer of ReadSMSIniText, no changing state is kept here between calls.
int32_t ApplyRule(const KeySpec& e, int32_t v) {
  switch (e.rule) {
    case KeyRule::ZeroBecomes:
      return v == 0 ? e.repl : v;
    case KeyRule::BelowBecomes:
      // With limit 10 and repl 60, 9 becomes 60 while 10 stays: the limit itself is accepted, and
      // repl need not equal it.
      return v < e.limit ? e.repl : v;
    case KeyRule::MegabytesToBytes: {
      // A negative size would rotate the log on every line; it is taken as
      // "no limit". Sizes past the 32-bit range are held at its end.
      if (v <= 0) return 0;
      // Widened to 64 bits before the multiplication, which could overflow 32: 2047 gives
      // 2146435072 and fits, 3000 gives 3145728000 and is held at 2147483647.
      int64_t bytes = int64_t{v} * 1048576;
      return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    }
    default:
      return v;
  }
}

// A value that becomes part of file names in the data folder may not name
// another folder: path separators, dots (".." and the hidden-file mark) and
// control characters are removed, and the change is logged.
void KeepToFileName(const char* key, std::string& text) {
  std::string kept;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '/' && c != '\\' && c != '.') kept += c;
  // An unchanged text returns here, so a proper value causes no log line or event at each load.
  if (kept == text) return;
  char line[600];
  snprintf(line, sizeof line, "%s \"%s\" may not hold a folder part or \"..\": using \"%s\"", key,
           WithoutControlChars(text).c_str(), kept.c_str());
  // The result may be empty (".." leaves nothing). The field is then stored empty; the entry's
  // default does not come back.
  text = kept;
  WriteDebugLog("LoadKeys", line);
  ReportEvent(kEventWarning, kEventSource, line);
}

// Cuts to size - 1 characters and terminates the field. The "%s" matters: a percent sign in a
// value must not be taken as a format directive.
void StoreText(char* field, size_t size, const char* value) { snprintf(field, size, "%s", value); }

// Copies the bytes instead of casting the pointer, so no alignment or aliasing rule is broken. The
// field must be at least 4 bytes wide, as it is for Bool and Num.
int32_t Word(const KeySpec& e, const void* record) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(record) + e.offset, sizeof v);
  return v;
}

uint16_t Half(const KeySpec& e, const void* record) {
  uint16_t v;
  std::memcpy(&v, static_cast<const char*>(record) + e.offset, sizeof v);
  return v;
}

const char* TextOf(const KeySpec& e, const void* record) { return static_cast<const char*>(record) + e.offset; }

// The entry's text from the reader, with the empty-value rule applied.
std::string ReadText(const KeySpec& e, const KeyReader& read) {
  // e.def may be null, so the reader must accept that. For EmptyIsDefault just a zero-length text
  // counts as empty; blanks that the reader leaves in are kept.
  std::string value = read(e, e.def);
  if (value.empty() && e.rule == KeyRule::EmptyIsDefault && e.def) value = e.def;
  return value;
}

// Blanks, an optional sign and decimal digits, blanks; empty counts (as 0).
bool IsWholeNumber(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return true;
  if (text[i] == '+' || text[i] == '-') ++i;
  size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // A sign without a digit right after it fails here: "-" and "- 5" are refused, " +12 " passes.
  if (i == digits) return false;
  return text.find_first_not_of(" \t", i) == std::string::npos;
}

// A number entry's text: a value that is not wholly a number ("12x",
// "0x10", "abc") gives the default, with a debug line naming the key.
std::string NumberOrDefault(const KeySpec& e, const std::string& value) {
  if (IsWholeNumber(value)) return value;
  // The default is tested as well, since it may be null or no number itself; the empty text then
  // stands for 0, which is why the log line shows "0".
  const char* def = e.def && IsWholeNumber(e.def) ? e.def : "";
  WriteDebugLogF("LoadKeys", "%s=%s is not a number; the default %s is used", e.key,
                 WithoutControlChars(value).c_str(), def[0] ? def : "0");
  return def;
}

void LoadEntry(const KeySpec& e, char* field, const KeyReader& read) {
  switch (e.type) {
    case KeyType::Bool: {
      // Stored as exactly 1 or 0, so two spellings that IsTrueValue accepts alike do not show up
      // as a change in the byte comparison of Differs.
      int32_t v = IsTrueValue(ReadText(e, read).c_str()) ? 1 : 0;
      std::memcpy(field, &v, sizeof v);
      return;
    }
    case KeyType::Num: {
      std::string value = ReadText(e, read);
      const char* first = SkipBlanks(value.c_str());
      // Looks at the first character after the blanks, so an empty value, "abc" and "-5" all give
      // repl, without ApplyRule. "12x" starts with a digit and goes on to NumberOrDefault, which
      // gives the default instead.
      int32_t v = e.rule == KeyRule::NoDigitsBecomes && (*first < '0' || *first > '9')
                      ? e.repl
                      : ApplyRule(e, ParseIniNumber(NumberOrDefault(e, value).c_str()));
      std::memcpy(field, &v, sizeof v);
      return;
    }
    case KeyType::PortPair: {
      std::string value = ReadText(e, read);
      size_t colon = value.find(':');
      // The first call gets the whole text and relies on the parse stopping at the colon.
      // NumberOrDefault cannot be used here, because the colon would fail its test.
      int32_t pair[2] = {ParseIniNumber(value.c_str()),
                         colon == std::string::npos ? 0 : ParseIniNumber(value.c_str() + colon + 1)};
      std::memcpy(field, pair, sizeof pair);
      return;
    }
    case KeyType::Num16: {
      int32_t v = ApplyRule(e, ParseIniNumber(NumberOrDefault(e, ReadText(e, read)).c_str()));
      // Clamped after the rule, so repl is held to the range too. A plain cast would wrap: 65537
      // would become 1 instead of 65535.
      uint16_t h = static_cast<uint16_t>(v < 0 ? 0 : v > UINT16_MAX ? UINT16_MAX : v);
      std::memcpy(field, &h, sizeof h);
      return;
    }
    case KeyType::Hex16: {
      std::string value = ReadText(e, read);
      int v = e.repl;
      // Index 0 of an empty string and index 1 of a one-character string are the terminator, which
      // is no hexadecimal digit. So "" leaves repl, "7" gives 7 and "1F" gives 1 * 16 + 15 = 31;
      // further characters are ignored.
      if (IsHexDigit(value[0])) {
        int hi = HexDigitValue(value[0]);
        v = IsHexDigit(value[1]) ? hi * 16 + HexDigitValue(value[1]) : hi;
      }
      v = ApplyRule(e, v);  // ZeroBecomes: "00" counts as unset
      uint16_t h = static_cast<uint16_t>(v);
      std::memcpy(field, &h, sizeof h);
      return;
    }
    case KeyType::Text:
    case KeyType::Secret: {
      // Cut to the field first: the rules below only shorten a text.
      std::string value = ReadText(e, read);
      // One byte is left for the terminator: a field of 16 keeps 15 characters. The size must not
      // be 0, or size - 1 would wrap round.
      if (value.size() >= e.size) value.resize(e.size - 1);
      if (e.rule == KeyRule::UnescapeCRLF) {
        UnescapeCRLF(value.data());
        // The unescaping works in place and shortens the text, but the string object still has its
        // old length; it is taken again from the terminator.
        value.resize(std::strlen(value.c_str()));
      }
      if (e.rule == KeyRule::FileNamePart) KeepToFileName(e.key, value);
      StoreText(field, e.size, value.c_str());
      return;
    }
    case KeyType::SmilTag: {
      // The reader gives the value with its fallbacks; def when none has one.
      std::string value = read(e, "");
      if (value.empty() && e.def) value = e.def;
      // Cut an overlong value, not the tag's end, so the tag always closes.
      constexpr int kRoom = 100 - 1 - static_cast<int>(sizeof("<par dur=\"\">") - 1);
      char tag[100];
      // The fixed part of the tag has 12 characters, so the value gets 100 - 1 - 12 = 87; the
      // precision in "%.*s" enforces that.
      snprintf(tag, sizeof tag, "<par dur=\"%.*s\">", kRoom, value.c_str());
      StoreText(field, e.size, tag);
      return;
    }
  }
}

// Compares one entry's field in two records. For Text and SmilTag a change of case alone is no
// difference, so it does not reach DiffKeys or ChangedKeyNames. Other non-secret types are
// compared over e.size bytes, so a port pair differs when either half does.
bool Differs(const KeySpec& e, const void* a, const void* b) {
  switch (e.type) {
    case KeyType::Text:
    case KeyType::SmilTag:
      return strcasecmp(TextOf(e, a), TextOf(e, b)) != 0;
    case KeyType::Secret:  // a password differing only in case is another password
      return std::strcmp(TextOf(e, a), TextOf(e, b)) != 0;
    default:
      return std::memcmp(static_cast<const char*>(a) + e.offset, static_cast<const char*>(b) + e.offset, e.size) != 0;
  }
}

// The mask has a fixed length, so it does not tell how long the hidden text is.
constexpr const char* kMask = "********";

// "scheme://user:pw@host/..." without its user and password.
std::string WithoutUrlCredentials(const char* text) {
  std::string value = text;
  size_t scheme = value.find("://");
  if (scheme == std::string::npos) return value;
  size_t start = scheme + 3;
  size_t end = value.find_first_of("/?#", start);
  size_t at = value.rfind('@', end == std::string::npos ? std::string::npos : end);
  // An '@' before the scheme's "://" belongs to other text and leaves the value as it is.
  if (at == std::string::npos || at < start) return value;
  return value.replace(start, at - start, kMask);
}

// A cell of the reference: Markdown table cells may not hold a bar.
std::string Cell(std::string text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

// The width shown for texts is e.size - 1, the most LoadEntry stores in the field.
std::string TypeText(const KeySpec& e) {
  switch (e.type) {
    case KeyType::Bool:
      return "Yes/No";
    case KeyType::Num:
      return "number";
    case KeyType::Num16:
      return "number, 0 to 65535";
    case KeyType::Hex16:
      return "two hexadecimal digits";
    case KeyType::Text:
      return "text, up to " + std::to_string(e.size - 1) + " characters";
    case KeyType::Secret:
      return "secret, up to " + std::to_string(e.size - 1) + " characters";
    case KeyType::SmilTag:
      return "SMIL duration";
    case KeyType::PortPair:
      return "port[:port]";
  }
  return "";
}

std::string DefaultText(const KeySpec& e) {
  if (!e.def) return "see above";
  // An empty default has no hexadecimal digit, so LoadEntry would use repl; that is what the
  // reference shows. A repl of 31 reads "1F".
  if (!e.def[0] && e.type == KeyType::Hex16) {
    char hex[8];
    snprintf(hex, sizeof hex, "`%02X`", static_cast<unsigned>(e.repl & 0xFF));
    return hex;
  }
  if (!e.def[0]) return "";
  return "`" + Cell(e.def) + "`";
}

// These words are written by hand and not derived from ApplyRule or LoadEntry: a change of a
// rule's effect there must be made here too.
std::string RuleText(const KeySpec& e) {
  switch (e.rule) {
    case KeyRule::None:
      return "";
    case KeyRule::ZeroBecomes:
      return "0 means " + std::to_string(e.repl);
    case KeyRule::BelowBecomes:
      return "below " + std::to_string(e.limit) + " means " + std::to_string(e.repl);
    case KeyRule::MegabytesToBytes:
      return "megabytes; 0 or less: no limit";
    case KeyRule::UnescapeCRLF:
      return "`\\r` and `\\n` stand for CR and LF";
    case KeyRule::LogYesNo:
      return "written to the debug log";
    case KeyRule::EmptyIsDefault:
      return "blank means the default";
    case KeyRule::FileNamePart:
      return "`/`, `\\`, `.` and control characters removed";
    case KeyRule::NoDigitsBecomes:
      return "not a number means " + std::to_string(e.repl);
    case KeyRule::Own:
      return "see above";
  }
  return "";
}

const char* ChangeText(OnChange change) {
  switch (change) {
    case OnChange::Update:
      return "taken";
    case OnChange::Reconnect:
      return "reconnects";
    case OnChange::Manual:
      return "see above";
  }
  return "";
}

}  // namespace

void LoadKeys(const KeyTable& table, void* record, const KeyReader& read) {
  for (size_t i = 0; i < table.count; ++i) {
    const KeySpec& e = table.entries[i];
    // Skipped fields keep whatever the record held before, so the caller must have initialized
    // them.
    if (e.key && e.rule != KeyRule::Own) LoadEntry(e, static_cast<char*>(record) + e.offset, read);
  }
}

// The pointers lead into the table's entry array, which must outlive the result. Entries without a
// key are compared and listed too, so their type and size must be right as well.
std::vector<const KeySpec*> DiffKeys(const KeyTable& table, const void* a, const void* b) {
  std::vector<const KeySpec*> changed;
  for (size_t i = 0; i < table.count; ++i)
    if (Differs(table.entries[i], a, b)) changed.push_back(&table.entries[i]);
  return changed;
}

std::vector<std::string> ChangedKeyNames(const KeyTable& table, const void* a, const void* b) {
  std::vector<std::string> names;
  // A name is compared just with the one before it. Fields that share a key must therefore stand
  // next to each other in the table for the key to be given once.
  for (const KeySpec* e : DiffKeys(table, a, b))
    if (e->key && (names.empty() || names.back() != e->key)) names.push_back(e->key);
  return names;
}

void LogKeys(const KeyTable& table, const void* record) {
  for (size_t i = 0; i < table.count; ++i) {
    const KeySpec& e = table.entries[i];
    // Word reads 4 bytes whatever the entry's type, so LogYesNo belongs on 32-bit fields.
    if (e.key && e.rule == KeyRule::LogYesNo) WriteDebugLog(e.key, Word(e, record) ? "Yes" : "No");
  }
}

std::string KeyValueText(const KeySpec& e, const void* record) {
  switch (e.type) {
    case KeyType::Bool:
    case KeyType::Num:
      return std::to_string(Word(e, record));
    case KeyType::Num16:
    case KeyType::Hex16:
      return std::to_string(Half(e, record));
    case KeyType::PortPair: {
      int32_t pair[2];
      std::memcpy(pair, static_cast<const char*>(record) + e.offset, sizeof pair);
      // A remote port of 0 means that none was given and is left out: 5000 and 0 give "5000", 5000
      // and 5001 give "5000:5001".
      return pair[1] ? std::to_string(pair[0]) + ":" + std::to_string(pair[1]) : std::to_string(pair[0]);
    }
    default:
      return TextOf(e, record);
  }
}

std::string DumpKeys(const KeyTable& table, const void* record) {
  std::string out;
  for (size_t i = 0; i < table.count; ++i) {
    const KeySpec& e = table.entries[i];
    if (!e.key) continue;
    out += e.key;
    out += '=';
    // The type is tested before KeyValueText is reached, because that function returns secrets and
    // URLs in clear.
    if (e.type == KeyType::Secret)
      out += TextOf(e, record)[0] ? kMask : "";
    else if (e.type == KeyType::Text)
      out += WithoutUrlCredentials(TextOf(e, record));
    else
      out += KeyValueText(e, record);
    out += "\r\n";
  }
  return out;
}

std::string KeyReferenceMarkdown(const KeyTable& table, const std::function<std::string(const KeySpec&)>& meaning) {
  std::string out = std::string("## ") + table.title + "\n\n" + table.about + "\n\n";
  // The heading, the separator line and the rows must have the same number of columns, so meaning
  // is tested for each of them.
  out += meaning ? "| Key | Read from | Type | Default | Rule | On reload | Meaning |\n"
                 : "| Key | Read from | Type | Default | Rule | On reload |\n";
  out += meaning ? "| --- | --- | --- | --- | --- | --- | --- |\n" : "| --- | --- | --- | --- | --- | --- |\n";
  for (size_t i = 0; i < table.count; ++i) {
    const KeySpec& e = table.entries[i];
    if (!e.key) continue;
    // e.source indexes table.sources unchecked: the table must supply words for each source value
    // its entries use.
    out += "| `" + std::string(e.key) + "` | " + table.sources[e.source] + " | " + TypeText(e) + " | " +
           DefaultText(e) + " | " + RuleText(e) + " | " + ChangeText(e.change) + " |";
    if (meaning) out += " " + meaning(e) + " |";
    out += "\n";
  }
  return out + "\n";
}

std::string ReadSMSIniText(const char* section, const char* key, const char* def, size_t size) {
  // The buffer grows to the largest size asked for and stays. The call below is still given this
  // call's size, so an earlier larger one does not change the result.
  thread_local std::vector<char> buf;  // kept between calls: no zero-filled buffer per lookup
  if (buf.size() < size + 1) buf.resize(size + 1);
  int n = SMSIniGetProfileString(section, key, def, buf.data(), static_cast<int>(size));
  return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace core
