// mirtak: the gateway's ring-tone converter.
//
//   mirtak snotrag <input> <output>
//
// The extensions name the formats: the input rtl (RTTTL), imy (iMelody) or
// mid (standard MIDI file); the output imy, mid (format 0) or nok (Nokia
// Smart Messaging ringing tone as upper-case hexadecimal text). Exit 0
// when the output was written; otherwise 1 (unreadable or malformed input,
// unknown format) or 2 (usage), a message on standard error and an empty
// output file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/ring_tones.h"

namespace {

std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

int Failure(const std::string& output, const std::string& message) {
  std::fprintf(stderr, "mirtak: %s\n", message.c_str());
  std::ofstream(output, std::ios::binary | std::ios::trunc);  // leave it empty
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "Usage: mirtak snotrag <input> <output>\n"
        "Converts a ring tone for the gateway. The extensions name the formats:\n"
        "input .rtl (RTTTL), .imy (iMelody) or .mid (MIDI); output .imy, .mid\n"
        "(format 0) or .nok (Nokia ringing tone as hexadecimal text).\n"
        "Exit status: 0 written, 1 input not read or not understood (the output\n"
        "is left empty), 2 bad command line.\n"
        "Operator's guide: docs/guide.md.\n");
    return 0;
  }
  if (argc != 4 || std::strcmp(argv[1], "snotrag") != 0) {
    std::fprintf(stderr, "usage: mirtak snotrag <input.rtl|.imy|.mid> <output.imy|.mid|.nok>\n");
    return 2;
  }
  const std::string input = argv[2];
  const std::string output = argv[3];
  std::ifstream in(input, std::ios::binary);
  if (!in) return Failure(output, "cannot read " + input);
  std::ostringstream data;
  data << in.rdbuf();
  const std::string bytes = data.str();

  std::string from = Extension(input);
  rt::ReadResult r;
  if (from == "rtl" || from == "rtttl" || from == "rtx")
    r = rt::ReadRTTTL(bytes);
  else if (from == "imy")
    r = rt::ReadIMelody(bytes);
  else if (from == "mid" || from == "midi")
    r = rt::ReadMIDI(bytes);
  else
    return Failure(output, "unknown input format '" + from + "'");
  if (!r.ok) return Failure(output, r.error);

  std::string to = Extension(output);
  std::string converted;
  if (to == "imy")
    converted = rt::WriteIMelody(r.melody);
  else if (to == "mid" || to == "midi")
    converted = rt::WriteMIDI(r.melody);
  else if (to == "nok")
    converted = rt::WriteNokiaHex(r.melody);
  else
    return Failure(output, "unknown output format '" + to + "'");
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out.write(converted.data(), static_cast<std::streamsize>(converted.size())) || !out.flush())
    return Failure(output, "cannot write " + output);
  return 0;
}
