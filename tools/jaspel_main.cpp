// jaspel: the gateway's MMS composer.
//
//   jaspel [-v] <dir>/<name>.hdr
//
// Reads the MMS header text file and writes the binary MMS <dir>/<name>.MMS
// (under a temporary name in the same folder, renamed into place when
// complete). Exit 0 when it was written; otherwise one line on standard
// error, no .MMS file and exit 1 (the file could not be composed) or 2
// (usage). -v prints what was chosen or left out (the MMS version, parts not
// found) on standard output. Unknown options are reported on standard error
// and ignored. Part files must lie inside the header file's folder.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/mms_encode.h"
#include "platform/base/osfile.h"

int main(int argc, char** argv) {
  bool verbose = false;
  std::string header;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-') {
      if (arg == "-v") {
        verbose = true;
      } else {
        std::fprintf(stderr, "jaspel: unknown option %s ignored\n", arg.c_str());
      }
    } else {
      header = arg;
    }
  }
  if (header.empty()) {
    std::fprintf(stderr, "jaspel: usage: jaspel [-v] <dir>/<name>.hdr\n");
    return 2;
  }
  core::MMSEncodeResult r = core::EncodeMMSHeaderFile(header);
  if (verbose) {
    for (const std::string& note : r.notes) std::printf("jaspel: %s\n", note.c_str());
  }
  if (!r.error.empty()) {
    std::fprintf(stderr, "jaspel: %s: %s\n", header.c_str(), r.error.c_str());
    return 1;
  }
  size_t slash = header.rfind('/');
  size_t dot = header.rfind('.');
  std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? header : header.substr(0, dot);
  const std::string output = stem + ".MMS";
  const std::string dir = slash == std::string::npos ? "" : header.substr(0, slash + 1);
  const std::string temp = dir + ".jaspel-" + std::to_string(getpid()) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f != nullptr;
  if (f) {
    ok = std::fwrite(r.pdu.data(), 1, r.pdu.size(), f) == r.pdu.size();
    ok = std::fclose(f) == 0 && ok;
  }
  if (!ok || std::rename(temp.c_str(), output.c_str()) != 0) {
    std::remove(temp.c_str());
    std::fprintf(stderr, "jaspel: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
