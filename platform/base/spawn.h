// spawn: running outside programs with an argument vector (never a shell).
//
// Contract: RunProcess starts argv[0] (a path) with posix_spawn, standard
// input from stdinPath (or /dev/null when empty), standard output and error
// to the given files (or /dev/null when empty; the same path for both is
// allowed), waits at most timeoutMs (< 0: forever) and kills the process
// group when the time runs out.
#pragma once
#include <string>
#include <vector>

struct SpawnResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;  // exit status, or 128 + signal
  int error = 0;      // errno of a failed start
};

SpawnResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinPath,
                       const std::string& stdoutPath, const std::string& stderrPath,
                       int timeoutMs, const std::string& workDir = "");
