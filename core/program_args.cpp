// program_args: see program_args.h.
#include "core/program_args.h"

#include <cstdio>
#include <cstring>

namespace core {

// Matches the whole command line against a few fixed words and returns the exit code, or -1 to go
// on.
int AnswerProgramArguments(int argc, char** argv, const char* program, const char* help, const char* banner) {
  if (argc <= 1) return -1;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(help, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", banner);
    return 0;
  }
  // Two arguments land here as well, and only the first is named: "--version x" reports
  // '--version'.
  std::fprintf(stderr, "%s: unknown argument '%s'\n%s", program, argv[1], help);
  return 2;
}

}  // namespace core
