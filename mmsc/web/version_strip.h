// version_strip: a stored m-retrieve-conf sent in the MMS version of the
// handset that fetches it. The stored file is never changed.
//
// Contract:
//  - EditFirstBlock(block, length, fileSize, version): walks the header
//    fields at the block's start up to Content-Type (0x84). A field whose
//    code is not one an m-retrieve-conf may carry, or lies above the
//    version's last code (1.0: 0x98, 1.1: 0xA1, 1.2: 0xB3, any: 0xBF), is
//    cut out of the block, but only when it lies wholly inside it (a field
//    that runs to the block's end of a longer file is kept). Fields named
//    by text are kept. Then an X-Mms-MMS-Version (0x8D) with a short
//    integer value is set to the version. Version 0 changes nothing.
//    Returns the octets removed; length is the block's new length.
//  - SendMMSFileSetVersion(sock, session, file, header, version): header
//    holds the answer's lines without Content-Length and without the
//    empty line; this adds "Content-Length: <file size less what was
//    removed>" and the empty line, sends them with the first (edited)
//    block in one piece and streams the rest of the file in 16 KB blocks,
//    never more than the size it announced. True when everything was
//    sent. Debug tag "SendMMSFileSetVersion"; a send error is logged
//    under "SendAFile". VersionedFileSize: that Content-Length alone.
//  - Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/osfile.h"
#include "platform/sarvek/sarvek.h"

namespace mmsc {

inline constexpr size_t kVersionBlockSize = 16384;

size_t EditFirstBlock(uint8_t* block, size_t& length, uint64_t fileSize, uint8_t version);
bool SendMMSFileSetVersion(int sock, SSLSession session, osf::File& file, const std::string& header,
                           uint8_t version);
// The Content-Length SendMMSFileSetVersion would announce (for HEAD);
// the file is rewound.
uint64_t VersionedFileSize(osf::File& file, uint8_t version);

}  // namespace mmsc
