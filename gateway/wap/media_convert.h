// media_convert: ring tones and pictures converted by outside programs:
// our ring-tone converter `mirtak` from the program folder, and
// ImageMagick's `identify` and `convert` (Debian's IM6) from the folder
// named by ImageMagickFolder of [KORVEL] (default /usr/bin).
//
// Contract:
//  - Every program runs with an argument vector (no shell), its work files
//    under <PrivateData>TEMP/ with unique names, removed before return,
//    and at most MediaConverterTimeLimit seconds ([KORVEL], default 300);
//    a program still running then is killed and the operation fails.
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
//  - Any thread may call; calls share nothing.
#pragma once
#include <string>

namespace gw {

bool ConvertRingTone(std::string& data, int inputType, int outputKind);

struct ImageSize {
  unsigned width = 0;
  unsigned height = 0;
};
ImageSize GetImageAttributes(const std::string& imagePath);
void ConvertImage(const std::string& sourcePath, const std::string& targetPath, bool colour, unsigned width,
                  unsigned height);

// The ImageMagick coder of an image file told by its first octets ("gif",
// "png", "jpeg", "bmp"), empty when it is none of them.
std::string ImageCoderOfFile(const std::string& path);

}  // namespace gw
