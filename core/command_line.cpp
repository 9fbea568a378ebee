/*
 * Prepares a configured command for starting without a shell: one function cuts the line into
 * arguments in a single pass, the other turns a bare program name into a path that can be
 * executed. They share no state.
 */
#include "core/command_line.h"

#include <unistd.h>

#include <cstdlib>

namespace core {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  // inArg is kept apart from cur being empty so that "" still yields an argument: a "" b gives
  // three.
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        cur += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (inArg) out.push_back(cur);
      cur.clear();
      inArg = false;
    } else if (c == '"') {
      // A quote may open in the middle of an argument, so a"b c"d becomes ab cd.
      quoted = inArg = true;
    } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      cur += line[++i];
      inArg = true;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inArg) out.push_back(cur);
  return out;
}

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      // The first PATH folder with an executable entry wins; empty folders are skipped.
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return name;
}

}  // namespace core
