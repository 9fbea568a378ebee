// media_tools: where the gateway's outside media converters are and how
// long they may run, from [KORVEL] of KORVEL.INI, for core/media_convert.
//
// Contract:
//  - GatewayMediaTools reads at every call: ImageMagickFolder (default and
//    when empty /usr/bin) and MediaConverterTimeLimit (seconds, default
//    and when not above 0: 300). mirtak is found in the program folder and
//    the AMR/WAV converter is Debian's /usr/bin/ffmpeg.
//  - Any thread may call.
#pragma once
#include "core/media_convert.h"

namespace gw {

using namespace core;

MediaTools GatewayMediaTools();

}  // namespace gw
