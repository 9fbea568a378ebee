// media_tools: where the MMS service centre finds its outside media
// programs, and its WAV/AMR conversions on the shared converter
// (core/media_convert.h).
//
// Contract:
//  - MMSCMediaTools(): ImageMagick's identify and convert from the first
//    folder holding both of: the program folder's ImageBin/, the folders
//    PATH gives for identify and for convert, /usr/bin/; the AMR/WAV
//    converter ffmpeg from AudioBin/, else PATH;
//    SoX likewise (empty when none). Each may run 300 s, then it is
//    killed. SetMediaToolsForTests(tools) replaces the answer (null: the
//    real look-up again), so a test can put stand-ins in their place.
//  - ConvertWAVtoAMR(src, dst): when SoX is there, src resampled first
//    ("sox -t wav <src> -e signed-integer -b 16 -r 8000 -c 1 <scratch>.wav"
//    in <PrivateData>TEMP/; an empty or missing scratch file is not used),
//    then the converter to AMR-NB 10.2 kbit/s, 8000 Hz mono. The scratch
//    file is removed. Success is dst existing (the callers test it); a
//    failed conversion leaves no dst.
//  - ConvertAMRtoWAV(src, dst): AMR-NB to 16-bit PCM WAV; same rule.
//  - GetFileSizeByName(path): the size of the first file matching path
//    (its last component may hold * and ?, compared without case), cut
//    to 32 bits; 0 when none.
//  - GetImagePreviewWidth / GetImagePreviewHeight: [MMSC]
//    ImagePreviewWidth / ImagePreviewHeight, read at every call; missing,
//    empty, 0 or no number gives 80.
//  - Any thread may call; conversions block the calling thread.
#pragma once
#include <cstdint>
#include <string>

#include "core/media_convert.h"

namespace mmsc {

struct MMSCTools {
  core::MediaTools media;  // identify, convert, the AMR/WAV converter, time limit
  std::string sox;       // empty: not installed
};

MMSCTools MMSCMediaTools();
void SetMediaToolsForTests(const MMSCTools* tools);

bool ConvertWAVtoAMR(const std::string& sourcePath, const std::string& targetPath);
bool ConvertAMRtoWAV(const std::string& sourcePath, const std::string& targetPath);

uint32_t GetFileSizeByName(const std::string& path);
unsigned GetImagePreviewWidth();
unsigned GetImagePreviewHeight();

}  // namespace mmsc
