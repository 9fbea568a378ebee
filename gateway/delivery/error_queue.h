// error_queue: the copy a permanently failed queue file leaves behind.
//
// Contract:
//  - CopyToErrorQueue(file, path) writes a byte copy of the whole open
//    queue file to its path with the extension replaced by ".ERR" (".ERR"
//    appended when the name has no dot), opened or created read/write with
//    read sharing, ending the copy where the source ends. The source's
//    position is put back afterwards.
//  - [KORVEL] ErrorQRetainDays beginning with "0" and worth 0 ("0", "00")
//    turns the copy off; an empty value or any other keeps it.
//  - Failures are silent.
#pragma once
#include <string>

#include "platform/base/osfile.h"

namespace gw {

void CopyToErrorQueue(osf::File& file, const std::string& path);
// The ".ERR" path of a queue file path.
std::string ErrorQueuePath(const std::string& path);

}  // namespace gw
