// file_line: reading text files line by line (templates, MIME parts).
//
// Contract: ReadFileLine reads the next line from the file's position into
// line (size bytes, size >= 2): at most min(size - 1, 4095) characters. A CR
// LF pair, a lone CR or a lone LF ends a line and is not returned; a CR
// followed by another CR becomes a blank. A longer line is broken after its
// last blank (which stays at the end of the returned part), or at the
// read's end when it has none, and goes on at the next call. Leading
// Ctrl-Z characters are dropped. The file position ends just after what was
// consumed. 1 with a line, 0 at the end of the file (empty line).
// SeekFile moves as lseek does (SEEK_SET, SEEK_CUR, SEEK_END) and returns
// the new position, 0 on failure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/base/osfile.h"

namespace core {

int ReadFileLine(osf::File& file, char* line, size_t size);
int64_t SeekFile(osf::File& file, int64_t distance, int method);

}  // namespace core
