// key_table: the one declarative scheme for the keys of an INI block (the
// gateway's settings, each connection kind's settings, later MMSC.INI).
//
// Contract:
//  - A block is a plain record and a KeyTable: a const array of KeySpec, one
//    entry per field (its key, where the field lies, its type, default
//    text, rule and what a change of it means to a running reader), with a
//    title and a paragraph for the settings reference. An entry without a
//    key is a field the block's own code derives from others; an entry with
//    the rule Own is a key the block's own code reads. Both still take part
//    in diffs; Own entries are dumped and listed in the reference too.
//  - LoadKeys reads every keyed entry (Own ones excepted) in table order
//    through the caller's reader (which knows the block's section and
//    fallbacks) and stores it with its rule applied. Texts are cut to the
//    field's width - 1 before their rule; a number must be wholly one
//    (blanks, an optional sign, decimal digits, blanks; empty is 0), else
//    the entry's default is used and a debug line names the key and value
//    ("12x", "0x10" and "abc" alike); truth values are IsTrueValue. The
//    record is written, never read, so a fresh record can be published
//    afterwards.
//  - DiffKeys lists the entries whose values differ between two records
//    (texts ignoring case, secrets exactly, numbers by value);
//    ChangedKeyNames gives their keys, once each, derived fields left out.
//  - LogKeys writes the entries marked LogYesNo as debug lines (the caller
//    chooses when: main logs after the debug log took its new options).
//  - DumpKeys gives "Key=Value" lines (CR LF) in table order for the
//    administration pages and the debug log. Secrets are never shown: a
//    Secret is "********" (empty when unset), and the user and password of
//    a URL in any text ("scheme://user:pw@host") are "********" too.
//  - KeyReferenceMarkdown gives the table as a Markdown section (key,
//    source, type, default, rule, reload effect) for the settings reference.
//  - ReadSMSIniText: a value of KORVEL.INI read now (for the keys read at
//    their point of use rather than loaded into a block): at most size - 1
//    characters, def when the key is absent.
//  - Tables are constant data; any thread may use these functions on
//    records it owns or has published read-only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace core {

enum class KeyType : uint8_t {
  Bool,     // 32-bit truth value
  Num,      // 32-bit number
  Num16,    // 16-bit number, held at 0..65535
  Hex16,    // 16-bit, from two hexadecimal digits; repl when the first is not one
  Text,     // char[size]
  Secret,   // char[size], compared exactly, masked in dumps
  SmilTag,  // char[100]: <par dur="value">, ready to write
  PortPair, // "<local>[:<remote>]" into two adjacent 32-bit numbers; remote 0 without a colon
};

enum class KeyRule : uint8_t {
  None,
  ZeroBecomes,       // 0 -> repl
  BelowBecomes,      // value < limit -> repl
  MegabytesToBytes,  // x 1,048,576; 0 or less = 0 (no limit), held at INT32_MAX
  UnescapeCRLF,      // the escapes \r and \n -> CR and LF
  LogYesNo,          // LogKeys writes the value as a debug line under the key
  EmptyIsDefault,    // an empty value (the key present but blank) counts as def
  FileNamePart,      // a part of file names: separators, dots and control
                     // characters removed, the change logged and reported
  NoDigitsBecomes,   // a value not starting (after blanks) with a digit -> repl
  Own,               // read by the block's own code: LoadKeys leaves it alone
};

// What a change of the field means to a reader that holds the old record.
enum class OnChange : uint8_t {
  Update,     // the new value is simply taken
  Reconnect,  // a running connection must be opened again
  Manual,     // the block's own reload code decides
};

struct KeySpec {
  const char* key;  // null: derived by the block's own code
  size_t offset;
  size_t size;
  KeyType type;
  const char* def;  // default text; null: the reader decides (it is passed null)
  KeyRule rule;
  int32_t limit;
  int32_t repl;
  OnChange change;
  uint8_t source;   // the block's own meaning (which section or file)
};

// Entry helper: GW_KEY_FIELD(Record, field) gives the field's place and
// width; GW_KEY_PAIR(Record, first) the place and width of two adjacent
// 32-bit fields starting at first.
#define GW_KEY_FIELD(Record, field) offsetof(Record, field), sizeof(Record::field)
#define GW_KEY_PAIR(Record, first) offsetof(Record, first), 2 * sizeof(uint32_t)

struct KeyTable {
  const char* title;            // the reference's section heading
  const char* about;            // the reference's paragraph under it (Markdown)
  const KeySpec* entries;
  size_t count;
  const char* const* sources;   // the reference's words for each source value
};

// Reads one value as text: entry's key with def as the default.
using KeyReader = std::function<std::string(const KeySpec& entry, const char* def)>;

void LoadKeys(const KeyTable& table, void* record, const KeyReader& read);
std::string ReadSMSIniText(const char* section, const char* key, const char* def = "", size_t size = 500);
std::vector<const KeySpec*> DiffKeys(const KeyTable& table, const void* a, const void* b);
std::vector<std::string> ChangedKeyNames(const KeyTable& table, const void* a, const void* b);
std::string DumpKeys(const KeyTable& table, const void* record);
// With meaning, a last column holds its text for each key.
std::string KeyReferenceMarkdown(const KeyTable& table,
                                 const std::function<std::string(const KeySpec&)>& meaning = nullptr);

// Writes the LogYesNo entries of a record as debug lines ("Yes"/"No").
void LogKeys(const KeyTable& table, const void* record);

// The value of one entry in a record, as text (numbers in decimal, a port
// pair as "local" or "local:remote"), secrets in clear: not for display.
std::string KeyValueText(const KeySpec& entry, const void* record);

// Array forms, for a block whose table has no reference section (yet).
template <size_t N>
void LoadKeys(const KeySpec (&table)[N], void* record, const KeyReader& read) {
  LoadKeys(KeyTable{"", "", table, N, nullptr}, record, read);
}
template <size_t N>
std::vector<const KeySpec*> DiffKeys(const KeySpec (&table)[N], const void* a, const void* b) {
  return DiffKeys(KeyTable{"", "", table, N, nullptr}, a, b);
}
template <size_t N>
std::vector<std::string> ChangedKeyNames(const KeySpec (&table)[N], const void* a, const void* b) {
  return ChangedKeyNames(KeyTable{"", "", table, N, nullptr}, a, b);
}
template <size_t N>
std::string DumpKeys(const KeySpec (&table)[N], const void* record) {
  return DumpKeys(KeyTable{"", "", table, N, nullptr}, record);
}
template <size_t N>
void LogKeys(const KeySpec (&table)[N], const void* record) {
  LogKeys(KeyTable{"", "", table, N, nullptr}, record);
}

// Every entry's field has the width its type stores (for static_assert).
constexpr bool KeyTableFits(const KeySpec* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const KeySpec& e = table[i];
    switch (e.type) {
      case KeyType::Bool:
      case KeyType::Num:
        if (e.size != 4) return false;
        break;
      case KeyType::Num16:
      case KeyType::Hex16:
        if (e.size != 2) return false;
        break;
      case KeyType::SmilTag:
        if (e.size != 100) return false;
        break;
      case KeyType::Text:
      case KeyType::Secret:
        if (e.size < 2) return false;
        break;
      case KeyType::PortPair:
        if (e.size != 8) return false;
        break;
    }
  }
  return true;
}

}  // namespace core
