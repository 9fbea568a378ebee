// error_queue: the ".ERR" copy of a failed queue file (see error_queue.h).
#include "gateway/delivery/error_queue.h"

#include <unistd.h>

#include <cstdlib>

#include "core/util/fileutil.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

// Copies a failed queue file whole to a sibling named by ErrorQueuePath, where a dot counts as the
// start of an extension only behind the last slash: "/q.d/a" becomes "/q.d/a.ERR".
std::string ErrorQueuePath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ERR";
  return path.substr(0, dot) + ".ERR";
}

void CopyToErrorQueue(osf::File& file, const std::string& path) {
  char days[500];
  SMSIniGetProfileString("KORVEL", "ErrorQRetainDays", "", days, sizeof days);
  if (days[0] == '0' && strtol(days, nullptr, 10) == 0) return;
  if (!file.IsOpen()) return;
  osf::File copy;
  if (osf::OpenFile(ErrorQueuePath(path), osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenAlways,
                    false, copy) != 0)
    return;
  // The position is taken before the rewind and put back even when the copy fails; if lseek itself
  // fails it gives -1 and nothing is restored.
  off_t position = ::lseek(file.Fd(), 0, SEEK_CUR);
  if (file.Seek(0)) CopyRestOfFile(file, copy);
  if (position >= 0) file.Seek(position);
}

}  // namespace gw
