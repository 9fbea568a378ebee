// media_convert: ring tones, pictures and audio converted by outside
// programs: our ring-tone converter `mirtak`, ImageMagick's `identify` and
// `convert` (Debian's IM6) and the AMR/WAV converter (Debian's `ffmpeg`).
// Where they are and how long they may run is the caller's (MediaTools):
// each program hands in its own folders and limit.
//
// Contract:
//  - Every program runs with an argument vector (no shell) for at most
//    tools.timeLimitMs; a program still running then is killed and the
//    operation fails. Work files of the ring-tone and image calls live
//    under <PrivateData>TEMP/ with unique names and are removed before
//    return.
//  - ConvertRingTone: data in the source format (1 RTTTL "rtl", 2 iMelody
//    "imy", else MIDI "mid") becomes the target kind (2 iMelody, 4 or 7
//    Nokia "nok", else MIDI). False (data untouched) when mirtak is
//    missing, fails, exits non-zero, is killed or writes nothing.
//  - GetImageAttributes: width and height of the image's first frame, 0 x 0
//    when they cannot be found. ConvertImage: writes the first frame of
//    the source to target (its format from target's extension), resized
//    when width and height are given, monochrome when colour is false; no
//    result: the caller checks for the target file.
//  - Images are untrusted: only GIF, PNG, JPEG and BMP sources (told by
//    their first octets) are handed to ImageMagick, named with their coder
//    and frame 0 ("gif:<path>[0]"), the target with an explicit coder,
//    under memory and disk limits.
//  - ConvertAudio: WAV to AMR (8000 Hz mono, AMR-NB 10.2 kbit/s) or AMR to
//    WAV (16-bit PCM), source to target. The source is untrusted: its
//    format is forced (never guessed from the data) and only plain files
//    are opened. The error text is empty on success; otherwise it names
//    the cause (converter not installed, not a source file, failed with
//    its exit status, stopped at the time limit, wrote nothing), and no
//    target is left behind.
//  - Any thread may call; calls share nothing.
#pragma once
#include <string>

namespace core {

// Where the outside programs are and how long they may run. Folders end in
// '/' or are completed with it.
struct MediaTools {
  std::string ringToneFolder;                   // mirtak; empty: the program folder
  std::string imageMagickFolder = "/usr/bin/";  // identify, convert
  std::string audioConverter = "/usr/bin/ffmpeg";
  int timeLimitMs = 300 * 1000;
};

bool ConvertRingTone(std::string& data, int inputType, int outputKind, const MediaTools& tools);

struct ImageSize {
  unsigned width = 0;
  unsigned height = 0;
};
ImageSize GetImageAttributes(const std::string& imagePath, const MediaTools& tools);
// The reader of identify's "%wx%h" output: blanks, width, 'x', height;
// 0 x 0 unless both are numbers above 0.
ImageSize ParseImageSize(const std::string& text);
void ConvertImage(const std::string& sourcePath, const std::string& targetPath, bool colour, unsigned width,
                  unsigned height, const MediaTools& tools);

// The ImageMagick coder of an image file told by its first octets ("gif",
// "png", "jpeg", "bmp"), empty when it is none of them.
std::string ImageCoderOfFile(const std::string& path);

enum class AudioConversion { WAVToAMR, AMRToWAV };
// Empty on success, else why nothing was converted.
std::string ConvertAudio(AudioConversion conversion, const std::string& sourcePath, const std::string& targetPath,
                         const MediaTools& tools);

}  // namespace core
