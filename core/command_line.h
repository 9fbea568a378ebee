// command_line: a configured program command line made into an argument
// vector, and the program found on PATH, for the programs both programs
// start (2-way commands, administration commands, the received-MMS
// callback). Never a shell.
//
// Contract:
//  - SplitCommandLine: blanks separate arguments, double quotes group them
//    (the quotes are removed), and a backslash before a double quote or a
//    backslash inside quotes stands for that character. An unclosed quote
//    runs to the end.
//  - FindInPath: a name without '/' looked up in PATH (unchanged when not
//    found there); a name with '/' as it is.
//  - Pure; any thread.
#pragma once
#include <string>
#include <vector>

namespace core {

std::vector<std::string> SplitCommandLine(const std::string& line);
std::string FindInPath(const std::string& name);

}  // namespace core
