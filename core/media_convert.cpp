/*
 * Converts ring tones, images and audio, and measures images, by running outside programs. Each
 * public conversion checks that its program is there, settles the formats itself, makes scratch
 * files with NewWorkFile, starts the program through Run and judges the SpawnResult. Scratch files
 * are removed before returning. Failure shows differently in each: ConvertRingTone returns false
 * and leaves data alone, GetImageAttributes returns a zero size, ConvertAudio returns an error
 * text, and ConvertImage returns nothing, so its caller has to look at the target file.
 */
#include "core/media_convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"

namespace core {
namespace {

constexpr size_t kMaxIdentifyOutput = 2048;
constexpr size_t kMaxConverterMessage = 200;

// Ring-tone formats by their codes; anything else is MIDI.
const char* RingToneInputExtension(int type) { return type == 1 ? "rtl" : type == 2 ? "imy" : "mid"; }
const char* RingToneOutputExtension(int kind) { return kind == 2 ? "imy" : kind == 4 || kind == 7 ? "nok" : "mid"; }

// The leading bytes that identify an image format. coder is also the prefix put before the source
// path, which makes ImageMagick read the file as that format.
struct Signature {
  const char* octets;
  size_t length;
  const char* coder;
};
const Signature kSignatures[] = {
    {"GIF87a", 6, "gif"}, {"GIF89a", 6, "gif"}, {"\x89PNG\r\n\x1A\n", 8, "png"}, {"\xFF\xD8\xFF", 3, "jpeg"},
    {"BM", 2, "bmp"},
};

struct TargetCoder {
  const char* extension;
  const char* coder;
};
// The formats ConvertImage can write, chosen by the target's extension. otb and wbmp appear only
// here, so they can be written but are not accepted as sources.
const TargetCoder kTargetCoders[] = {{"otb", "otb"}, {"gif", "gif"},  {"png", "png"},   {"jpg", "jpeg"},
                                     {"jpeg", "jpeg"}, {"bmp", "bmp"}, {"wbmp", "wbmp"}};

// ImageMagick's own limits, so a crafted image cannot take the host's
// memory or disk.
const char* const kLimits[] = {"-limit", "memory", "256MiB", "-limit", "map", "512MiB",
                               "-limit", "disk",   "1GiB",   "-limit", "area", "64MP"};

std::string ImageMagickProgram(const MediaTools& tools, const char* name) {
  const std::string& dir = tools.imageMagickFolder;
  return osf::WithSlash(dir.empty() ? "/usr/bin" : dir) + name;
}

// The program name is appended directly to ProgramDir(), which therefore has to end in a slash; a
// configured folder gets one from WithSlash.
std::string RingToneProgram(const MediaTools& tools) {
  return (tools.ringToneFolder.empty() ? ProgramDir() : osf::WithSlash(tools.ringToneFolder)) + "mirtak";
}

std::string WorkFolder() {
  char privateDir[MAX_PATH];
  GetPrivateDataDirectory(privateDir);
  std::string dir = std::string(privateDir) + "TEMP/";
  osf::MakeDirs(dir);
  return dir;
}

// A fresh name in the work folder with the extension; the file is created
// empty, so the name is ours.
std::string NewWorkFile(const char* extension) {
  // The caller owns the file and must remove it. An empty result means that 100 names in a row
  // could not be created.
  std::string dir = WorkFolder();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X.%s", GetRandomID(), extension);
    std::string path = dir + name;
    osf::File f;
    if (osf::OpenFile(path, osf::kWrite, osf::kShareRead, osf::kCreateNew, false, f) == 0) return path;
  }
  return {};
}

// The extension without its dot. A dot before the last slash belongs to a folder: in /a.b/c the
// dot is at 2 and the slash at 4, so the result is empty.
std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

SpawnResult Run(const char* logTag, const std::vector<std::string>& argv, const std::string& output,
                const MediaTools& tools) {
  // The joined line is only for the log. RunProcess gets the arguments as separate strings, so a
  // blank in a path does not split it.
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  WriteDebugLogF(logTag, "%s", line.c_str());
  // A limit of zero or less becomes 1 ms; it does not mean unlimited.
  SpawnResult r = RunProcess(argv, "", output, output, tools.timeLimitMs > 0 ? tools.timeLimitMs : 1);
  if (r.timedOut) WriteDebugLogF(logTag, "%s did not end in time and was stopped", argv[0].c_str());
  return r;
}

// The converter's argument vector: the source format is forced, never
// guessed from the data (a guessed playlist or concat format would open
// other files or the network), and both paths are plain files ("file:", so
// a name cannot read as an option or a protocol).
std::vector<std::string> AudioArguments(AudioConversion conversion, const std::string& program,
                                        const std::string& source, const std::string& target) {
  // The direction picks both formats: the source is read as wav when AMR is wanted and as amr
  // otherwise. Narrow-band AMR is 8000 Hz mono, hence the rate and channel options.
  const bool toAMR = conversion == AudioConversion::WAVToAMR;
  std::vector<std::string> argv = {program, "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                   "file", "-f", toAMR ? "wav" : "amr", "-i", "file:" + source, "-map_metadata", "-1"};
  if (toAMR)
    argv.insert(argv.end(), {"-ar", "8000", "-ac", "1", "-c:a", "libopencore_amrnb", "-b:a", "10.2k", "-f", "amr"});
  else
    argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-f", "wav"});
  // The target may already exist, and with -nostdin nobody could answer a question about
  // overwriting it.
  argv.insert(argv.end(), {"-y", "file:" + target});
  return argv;
}

// The first line the converter wrote, cut short, for the error text.
std::string FirstLineOf(const std::string& path) {
  // An empty path means no log file could be made. Without a line break find_first_of gives npos,
  // and substr keeps the whole text.
  std::string text;
  if (path.empty() || !osf::ReadWholeFile(path, text)) return {};
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.size() > kMaxConverterMessage) text.resize(kMaxConverterMessage);
  return text;
}

// stat follows symbolic links, so a link to a regular file passes, while folders, pipes and
// devices do not.
bool IsPlainFile(const std::string& path, bool nonEmpty = false) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!nonEmpty || st.st_size > 0);
}

}  // namespace

// "640x480" gives 640 by 480. "640" alone leaves the height 0, and then both are reset, so callers
// never see half a size.
ImageSize ParseImageSize(const std::string& text) {
  ImageSize size;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The limit is tested before each digit is added, so the largest result is 9999999 (999999 * 10
  // + 9), which fits an unsigned. i is shared, so the second call goes on where the first stopped.
  auto number = [&] {
    unsigned long n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000000) n = n * 10 + (text[i++] - '0');
    return static_cast<unsigned>(n);
  };
  size.width = number();
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) ++i;
  size.height = number();
  if (size.width == 0 || size.height == 0) size = {};
  return size;
}

std::string ImageCoderOfFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  unsigned char head[8] = {};
  // A file shorter than 8 bytes is fine: n keeps a signature from being compared beyond what was
  // read.
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  for (const Signature& s : kSignatures)
    if (n >= s.length && std::memcmp(head, s.octets, s.length) == 0) return s.coder;
  return {};
}

bool ConvertRingTone(std::string& data, int inputType, int outputKind, const MediaTools& tools) {
  std::string program = RingToneProgram(tools);
  if (!osf::FileExists(program)) return false;
  std::string in = NewWorkFile(RingToneInputExtension(inputType));
  if (in.empty()) return false;
  // The file exists, empty, before the converter runs, so its presence proves nothing; success
  // needs content in it.
  std::string out = NewWorkFile(RingToneOutputExtension(outputKind));
  bool ok = !out.empty() && osf::WriteFileAtomic(in, data);
  if (ok) {
    SpawnResult r = Run("ConvertRingTone", {program, "snotrag", in, out}, "", tools);
    std::string converted;
    // A converter that failed, was stopped or wrote nothing converted nothing.
    ok = r.started && !r.timedOut && r.exitCode == 0 && osf::ReadWholeFile(out, converted) && !converted.empty();
    // data is replaced only here, after every check has passed, so a failed conversion leaves the
    // caller's ring tone intact.
    if (ok) data = std::move(converted);
  }
  osf::RemoveFile(in);
  if (!out.empty()) osf::RemoveFile(out);
  return ok;
}

ImageSize GetImageAttributes(const std::string& imagePath, const MediaTools& tools) {
  ImageSize size;
  std::string program = ImageMagickProgram(tools, "identify");
  if (!osf::FileExists(program)) return size;
  // The format comes from the file's first bytes, not its name, so a PNG called a.gif is still
  // read as PNG.
  std::string coder = ImageCoderOfFile(imagePath);
  if (coder.empty()) {
    WriteDebugLogF("GetImageAttributes", "%s is not a GIF, PNG, JPEG or BMP image", imagePath.c_str());
    return size;
  }
  std::string output = NewWorkFile("tmp");
  if (output.empty()) return size;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), std::begin(kLimits), std::end(kLimits));
  // "[0]" selects the first frame, so an animated GIF yields one size and not one for each frame.
  argv.insert(argv.end(), {"-format", "%wx%h", coder + ":" + imagePath + "[0]"});
  SpawnResult r = Run("GetImageAttributes", argv, output, tools);
  std::string text;
  if (r.started && !r.timedOut && osf::ReadWholeFile(output, text)) {
    if (text.size() > kMaxIdentifyOutput) text.resize(kMaxIdentifyOutput);
    WriteDebugLogF("GetImageAttributes", "%s", text.c_str());
    size = ParseImageSize(text);
  }
  osf::RemoveFile(output);
  return size;
}

void ConvertImage(const std::string& sourcePath, const std::string& targetPath, bool colour, unsigned width,
                  unsigned height, const MediaTools& tools) {
  std::string program = ImageMagickProgram(tools, "convert");
  if (!osf::FileExists(program)) return;
  std::string coder = ImageCoderOfFile(sourcePath);
  std::string ext = Extension(targetPath);
  const char* targetCoder = nullptr;
  for (const TargetCoder& t : kTargetCoders)
    if (EqualNoCase(ext, t.extension)) targetCoder = t.coder;
  if (coder.empty() || !targetCoder) {
    WriteDebugLogF("ConvertImage", "Cannot convert %s to %s", sourcePath.c_str(), targetPath.c_str());
    return;
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), std::begin(kLimits), std::end(kLimits));
  argv.push_back(coder + ":" + sourcePath + "[0]");
  // Both sides must be given, or the size is left alone. ImageMagick fits the image into the box
  // and keeps its proportions: 200x100 into 100x80 becomes 100x50.
  if (width && height) argv.insert(argv.end(), {"-resize", std::to_string(width) + "x" + std::to_string(height)});
  if (!colour) argv.push_back("-monochrome");
  argv.push_back(std::string(targetCoder) + ":" + targetPath);
  // It only catches what the program prints and is removed unread. If it cannot be made, the
  // conversion still runs with an empty output path.
  std::string log = NewWorkFile("tmp");
  SpawnResult r = Run("ConvertImage", argv, log, tools);
  if (!log.empty()) osf::RemoveFile(log);
  // A conversion that failed or was stopped leaves no half-written target.
  if (!r.started || r.timedOut || r.exitCode != 0) osf::RemoveFile(targetPath);
}

// An empty result means success. Otherwise the text names the first check that failed, and the
// same text goes to the debug log.
std::string ConvertAudio(AudioConversion conversion, const std::string& sourcePath, const std::string& targetPath,
                         const MediaTools& tools) {
  const char* tag = conversion == AudioConversion::WAVToAMR ? "ConvertWAVtoAMR" : "ConvertAMRtoWAV";
  const std::string& program = tools.audioConverter;
  std::string error;
  // access tests whether this process may execute the program, so a file without execute
  // permission is reported as not installed.
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    error = "The AMR/WAV converter " + program + " is not installed";
  } else if (!IsPlainFile(sourcePath)) {
    error = sourcePath + " is not a file";
  } else {
    std::string log = NewWorkFile("log");
    SpawnResult r = Run(tag, AudioArguments(conversion, program, sourcePath, targetPath), log, tools);
    // Read before the log is removed; it is used only when the converter ends with a nonzero exit
    // status.
    std::string said = FirstLineOf(log);
    if (!log.empty()) osf::RemoveFile(log);
    if (!r.started)
      error = "The AMR/WAV converter could not be started: " + std::string(std::strerror(r.error));
    else if (r.timedOut)
      error = "The AMR/WAV converter did not end within " + std::to_string(tools.timeLimitMs / 1000) +
              " s and was stopped";
    else if (r.exitCode != 0)
      error = "The AMR/WAV converter failed with exit status " + std::to_string(r.exitCode) +
              (said.empty() ? "" : ": " + said);
    else if (!IsPlainFile(targetPath, true))
      error = "The AMR/WAV converter wrote nothing";
    // A conversion that failed leaves no half-written target.
    if (!error.empty()) osf::RemoveFile(targetPath);
  }
  if (!error.empty()) WriteDebugLogF(tag, "%s", error.c_str());
  return error;
}

}  // namespace core
