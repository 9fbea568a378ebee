/*
 * Looks up external media programs on disk and runs WAV/AMR conversions with them. MMSCMediaTools
 * builds a fresh MMSCTools by value for a caller, unless a test override is set; that override is
 * the one piece of shared state and sits behind a mutex. ConvertWAVtoAMR can make two passes, SoX
 * into a scratch file and then the shared converter, and treats the SoX pass as optional. The size
 * and preview helpers at the end stand alone and use neither the tools nor the lock.
 */
#include "mmsc/adapt/media_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"

namespace mmsc {
namespace {

constexpr int kToolLimitMs = 300 * 1000;

// Guards the pointer that Override() returns; hold it for every read or write of that pointer.
// Both live as function statics, so they are built on first use, whatever the start-up order of
// other globals.
std::mutex& OverrideLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<MMSCTools>& Override() {
  static std::unique_ptr<MMSCTools> tools;
  return tools;
}

// A directory with search permission also passes access(X_OK), so directories are ruled out
// separately.
bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0 && !osf::IsDirectory(path); }

// <program folder><sub><name> when it is there, else name on PATH.
std::string FindTool(const std::string& programFolder, const char* sub, const char* name) {
  // The three parts are joined as they are, so programFolder and sub must each end in a slash.
  std::string own = programFolder + sub + name;
  return IsExecutable(own) ? own : core::FindProgramOnPath(name);
}

// Keeps the slash: "/usr/bin/convert" gives "/usr/bin/". A path without a slash, including the
// empty one, gives an empty string, which MMSCMediaTools skips as a candidate.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Returns an empty string when 100 random names in a row could not be created; ConvertWAVtoAMR
// then goes on without SoX.
std::string ScratchFile(const char* extension) {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  std::string folder = osf::WithSlash(dir) + "TEMP/";
  osf::MakeDirs(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X.%s", core::GetRandomID(), extension);
    osf::File f;
    // The name is reserved by creating the file; the tool writes over it.
    if (osf::OpenFile(folder + name, osf::kWrite, osf::kShareRead, osf::kCreateNew, false, f) == 0) return folder + name;
  }
  return {};
}

// ScratchFile has already created the file with no content, so existence proves nothing about the
// SoX run; only a size above zero does.
bool NonEmptyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

MMSCTools MMSCMediaTools() {
  {
    std::lock_guard<std::mutex> lock(OverrideLock());
    // Hands out a copy made under the lock, so a later SetMediaToolsForTests cannot change or free
    // what the caller is using. The block ends here to keep the disk look-up below outside the
    // lock.
    if (Override()) return *Override();
  }
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  std::string program = osf::WithSlash(dir);
  MMSCTools t;
  // identify and convert come from one folder: the first that holds both.
  for (const std::string& folder : {program + "ImageBin/", FolderOf(core::FindProgramOnPath("identify")),
                                    FolderOf(core::FindProgramOnPath("convert")), std::string("/usr/bin/")}) {
    // A folder with only one of the two programs is passed over. If no candidate qualifies,
    // imageMagickFolder keeps its default value.
    if (!folder.empty() && IsExecutable(folder + "identify") && IsExecutable(folder + "convert")) {
      t.media.imageMagickFolder = folder;
      break;
    }
  }
  t.media.audioConverter = FindTool(program, "AudioBin/", "ffmpeg");
  t.media.timeLimitMs = kToolLimitMs;
  t.sox = FindTool(program, "AudioBin/", "sox");
  return t;
}

// Stores its own copy, so the caller's object need not outlive the call.
void SetMediaToolsForTests(const MMSCTools* tools) {
  std::lock_guard<std::mutex> lock(OverrideLock());
  Override() = tools ? std::make_unique<MMSCTools>(*tools) : nullptr;
}

bool ConvertWAVtoAMR(const std::string& sourcePath, const std::string& targetPath) {
  MMSCTools tools = MMSCMediaTools();
  std::string scratch;
  // Checked again because a path from an override or from the PATH look-up has not been through
  // IsExecutable here.
  if (!tools.sox.empty() && IsExecutable(tools.sox)) {
    scratch = ScratchFile("wav");
    if (!scratch.empty()) {
      // SoX applies format options to the file name that follows them: the first "-t wav"
      // describes the source, and the rest up to the scratch name describes the output.
      std::vector<std::string> argv = {tools.sox,        "-t", "wav", sourcePath, "-e", "signed-integer", "-b", "16",
                                       "-r",             "8000", "-c", "1", "-t", "wav", scratch};
      // The joined line is for the log only. The process gets argv itself, so a path with blanks
      // stays one argument.
      std::string line;
      for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
      core::WriteDebugLogF("ConvertWAVtoAMR", "%s", line.c_str());
      SpawnResult r = RunProcess(argv, "", "", "", tools.media.timeLimitMs);
      // Clearing the name after removing the file is the signal for the code below to convert the
      // original source instead. A SoX failure therefore does not fail the whole conversion.
      if (!r.started || r.timedOut || r.exitCode != 0 || !NonEmptyFile(scratch)) {
        osf::RemoveFile(scratch);
        scratch.clear();
      }
    }
  }
  std::string error = core::ConvertAudio(core::AudioConversion::WAVToAMR, scratch.empty() ? sourcePath : scratch,
                                         targetPath, tools.media);
  if (!scratch.empty()) osf::RemoveFile(scratch);
  // The converter reports by error text, and an empty text means success.
  return error.empty();
}

bool ConvertAMRtoWAV(const std::string& sourcePath, const std::string& targetPath) {
  return core::ConvertAudio(core::AudioConversion::AMRToWAV, sourcePath, targetPath, MMSCMediaTools().media).empty();
}

uint32_t GetFileSizeByName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  // A plain name is tried exactly first. If that fails it goes through the folder listing too,
  // which finds a file whose name differs only in case.
  if (pattern.find_first_of("*?") == std::string::npos) {
    int64_t size = osf::FileSize(path);
    if (size >= 0) return static_cast<uint32_t>(size);
  }
  std::vector<std::string> names = osf::ListFolderNoCase(dir, pattern);
  if (names.empty()) return 0;
  int64_t size = osf::FileSize(dir + names.front());
  // An empty file and a missing one both give 0, so callers cannot tell them apart by this result.
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

namespace {
std::string MMSCValue(const char* key) {
  char value[32] = {};
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  return value;
}
// strtoul stops at the first character that is no digit: "120px" gives 120, while "abc" gives 0
// and so 80.
unsigned PreviewSize(const std::string& value) {
  unsigned n = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
  return n ? n : 80;
}
}  // namespace

unsigned GetImagePreviewWidth() { return PreviewSize(MMSCValue("ImagePreviewWidth")); }
unsigned GetImagePreviewHeight() { return PreviewSize(MMSCValue("ImagePreviewHeight")); }

}  // namespace mmsc
