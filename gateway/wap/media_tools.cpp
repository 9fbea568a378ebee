/*
 * Overlays two [KORVEL] values on a default MediaTools: an empty folder or a limit not above 0
 * keeps the default, and 20 seconds become 20000 ms.
 */
#include "gateway/wap/media_tools.h"

#include <cstdlib>

#include "core/key_table.h"

namespace gw {

using namespace core;

MediaTools GatewayMediaTools() {
  MediaTools tools;
  std::string folder = ReadSMSIniText("KORVEL", "ImageMagickFolder", "", 260);
  if (!folder.empty()) tools.imageMagickFolder = folder;
  int seconds = std::atoi(ReadSMSIniText("KORVEL", "MediaConverterTimeLimit", "", 20).c_str());
  if (seconds > 0) tools.timeLimitMs = seconds * 1000;
  return tools;
}

}  // namespace gw
