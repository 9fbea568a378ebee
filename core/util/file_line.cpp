// file_line: line reads from text files (see file_line.h).
#include "core/util/file_line.h"

#include <unistd.h>

#include <cstring>

namespace core {

int ReadFileLine(osf::File& file, char* line, size_t size) {
  if (size == 0) return 0;
  line[0] = '\0';
  if (size < 2) return 0;
  off_t start = ::lseek(file.Fd(), 0, SEEK_CUR);
  if (start < 0) return 0;
  char buf[4096];
  size_t want = size - 1 < 4095 ? size - 1 : 4095;
  size_t got = 0;
  while (got < want) {
    long n = file.Read(buf + got, want - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return 0;
  size_t lineLen = got;   // characters returned
  size_t consumed = got;  // characters taken from the file
  bool ended = false;
  for (size_t i = 0; i < got && !ended; ++i) {
    if (buf[i] == '\r') {
      if (i + 1 < got && buf[i + 1] == '\r') {
        buf[i] = ' ';  // CR CR: the first becomes a blank, the search goes on
        continue;
      }
      lineLen = i;
      consumed = (i + 1 < got && buf[i + 1] == '\n') ? i + 2 : i + 1;
      ended = true;
    } else if (buf[i] == '\n') {
      lineLen = i;
      consumed = i + 1;
      ended = true;
    }
  }
  if (!ended && got == want) {
    // A line longer than the room: break it after its last blank.
    for (size_t i = got; i-- > 0;) {
      if (buf[i] == ' ') {
        lineLen = consumed = i + 1;
        break;
      }
    }
  }
  size_t skip = 0;
  while (skip < lineLen && buf[skip] == 0x1A) ++skip;
  std::memcpy(line, buf + skip, lineLen - skip);
  line[lineLen - skip] = '\0';
  ::lseek(file.Fd(), start + static_cast<off_t>(consumed), SEEK_SET);
  return 1;
}

int64_t SeekFile(osf::File& file, int64_t distance, int method) {
  off_t pos = ::lseek(file.Fd(), static_cast<off_t>(distance), method);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

}  // namespace core
