// ini: Windows profile (INI) files.
//
// Contract: sections and keys are compared without regard to case; the first
// matching section and the first matching key in it win; values are trimmed
// of blanks; a missing file, section or key yields the default. Lines
// beginning with ';' are comments. CR LF and LF line ends are both read.
// A write rewrites the whole file under an exclusive lock (a lock file
// beside it) into a temporary name and renames it into place, so a reader
// never sees half a file; CR and LF are removed from written keys and
// values.
//
// Cache: each file is read and parsed once per change, not per call. A
// reader trusts what it parsed for up to one recheck interval (1000 ms),
// then compares the file's identity, write time and size (one stat, no
// open) and reads it again only when they moved. Our own writes are seen
// by the next read at once; another program's edit within the interval.
// An editor saving in place is read when its save is done: a read that
// overlaps a change is repeated, and a file emptied less than a second
// ago keeps the settings it had until it has text again or a second has
// passed (an empty file then counts).
// Any thread may read or write; the cache has its own lock. Each thread
// keeps its own copy of the entries it uses (and where the keys it looked
// up are), used exactly while the shared entry would be trusted, so
// readers on many threads do not meet on the cache's lock.
//
// Details: a UTF-8 byte-order mark at the start is skipped (and kept on
// rewrite); blanks around '=' and around section names are dropped; lines
// without '=' are ignored; GetString drops one pair of enclosing quotes
// ("x" or 'x') as GetPrivateProfileString does, GetSection does not. A
// rewrite keeps every other line byte for byte, the file's line end (CR LF
// or LF), adds a missing key after the last non-blank line of its section,
// and appends a missing section at the end. The lock file is "<path>.LCK".
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ini {

bool GetString(const std::string& path, std::string_view section, std::string_view key,
               std::string& value);  // false when the key is missing
std::string GetStringDefault(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& def);
// Key/value pairs of the first matching section, in file order.
std::vector<std::pair<std::string, std::string>> GetSection(const std::string& path,
                                                             const std::string& section);
// The same, read from a file's text already at hand (no cache, no file).
std::vector<std::pair<std::string, std::string>> GetSectionOfText(const std::string& text,
                                                                   std::string_view section);
// Every section of a file's text at hand, in file order, each with its
// key/value pairs as GetSectionOfText gives them; a name that comes twice
// is listed twice (a reader takes the first). One parse, no cache.
using TextSection = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
std::vector<TextSection> GetSectionsOfText(const std::string& text);
bool SectionExists(const std::string& path, const std::string& section);
std::vector<std::string> GetSectionNames(const std::string& path);
// Key names of the first matching section, in file order.
std::vector<std::string> GetKeyNames(const std::string& path, const std::string& section);
// value null deletes the key.
bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const char* value);
// Sets each key of values in the section, in one rewrite, so a reader sees
// all of them changed or none.
bool WriteStrings(const std::string& path, const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values);
// Deletes the first entry of each of keys from the first matching section,
// in one rewrite (many keys of a long section cost one write, not one each).
bool DeleteKeys(const std::string& path, const std::string& section, const std::vector<std::string>& keys);
// Removes the first matching section with its keys.
bool DeleteSection(const std::string& path, const std::string& section);

// Runs work while holding path's write lock, so that a read-change-write
// of several steps is one step to every other writer (thread or program);
// the writes work makes to path take the lock it holds. False when the
// lock cannot be had, else work's result. work must not throw.
bool WithWriteLock(const std::string& path, const std::function<bool()>& work);

// A yes value of a switch: the text begins with 'Y', 'y' or '1', or is
// "TRUE" or "On" (any case). Null is no.
bool IsYesText(const char* text);

// Counts that move when path's content changed: Generation goes up each
// time a re-read finds other text (or the file appears or goes), so a
// caller that remembers it can skip work while the file stands still.
// ReadCount is how often the file was opened and read.
uint64_t Generation(const std::string& path);
uint64_t ReadCount(const std::string& path);
// A number that stays the same while this thread's reads of path give
// the same parsed file and changes (never to come back) when they give
// another, so a caller may keep what it derived from the file under it.
// As cheap as a lookup without its key.
uint64_t DocumentSerial(std::string_view path);
// How long a parsed file is trusted before its stamp is checked. 0 reads
// the file on every call (for tests that rewrite a file in place faster
// than the file system's time stamps move); Generation still counts only
// real changes.
void SetRecheckIntervalMs(unsigned ms);
// The next read of path checks its stamp (after a write made here by other
// means than this module).
void Forget(const std::string& path);

// Copies text into buf of size (size >= 1), cut, NUL-terminated; returns
// the number of characters copied.
int CopyCut(const std::string& text, char* buf, int size);
// Copies items as "a\0b\0\0" into buf of size. When they do not fit, the
// text is cut, ends with two NULs, and the result is size - 2
// (GetPrivateProfileSectionNames); else the length without the last NUL.
int CopyList(const std::vector<std::string>& items, char* buf, int size);

}  // namespace ini
