// ini: Windows profile (INI) files.
//
// Contract: sections and keys are compared without regard to case; the first
// matching section and the first matching key in it win; values are trimmed
// of blanks; a missing file, section or key yields the default. Lines
// beginning with ';' are comments. CR LF and LF line ends are both read.
// A write rewrites the whole file under an exclusive lock (a lock file
// beside it) into a temporary name and renames it into place, so a reader
// never sees half a file; CR and LF are removed from written keys and
// values. Reads cache nothing: every call reads the file.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace ini {

bool GetString(const std::string& path, const std::string& section, const std::string& key,
               std::string& value);  // false when the key is missing
std::string GetStringDefault(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& def);
// Key/value pairs of the first matching section, in file order.
std::vector<std::pair<std::string, std::string>> GetSection(const std::string& path,
                                                             const std::string& section);
bool SectionExists(const std::string& path, const std::string& section);
std::vector<std::string> GetSectionNames(const std::string& path);
// value null deletes the key.
bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const char* value);

// Copies text into buf of size (size >= 1), cut, NUL-terminated; returns
// the number of characters copied.
int CopyCut(const std::string& text, char* buf, int size);

}  // namespace ini
