// program_args: the command line both programs take. "--help" (or "-h")
// prints the help on standard output and "--version" the banner; both end
// the program (0) before anything else runs, so neither touches the data
// folder or a running copy. Any other argument prints the help on standard
// error (2). Without arguments the program runs (-1).
#pragma once

namespace core {

int AnswerProgramArguments(int argc, char** argv, const char* program, const char* help, const char* banner);

}  // namespace core
