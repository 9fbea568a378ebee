// Replays inputs through a fuzz target without libFuzzer:
//   fuzz_replay_<libraries> <target> <file or folder>...
// feeds the named target every file named, and every file in every folder
// named, once each (a folder in name order). Fails when an input crashes the
// target (the sanitizers of the build report it), when the program holds no
// such target, or when there was nothing to replay.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay_targets.h"

namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const ReplayTarget* target = nullptr;
  for (const ReplayTarget& t : ReplayTargets()) {
    if (argc > 1 && std::string(argv[1]) == t.name) target = &t;
  }
  if (target == nullptr) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
    for (const ReplayTarget& t : ReplayTargets()) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "%s: not found\n", argv[i]);
      return 1;
    }
    if (S_ISDIR(st.st_mode)) {
      std::vector<std::string> in = FilesIn(argv[i]);
      files.insert(files.end(), in.begin(), in.end());
    } else {
      files.push_back(argv[i]);
    }
  }
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A block of exactly the input's size, so a read past its end is caught.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    static uint8_t none;
    target->run(exact.empty() ? &none : exact.data(), exact.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return files.empty() ? 1 : 0;
}
