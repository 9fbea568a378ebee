// push_queue: what the two push queue threads (PAP: OUTPPGQ/*.req, UDP:
// IPNOTIFY/*.ipn) share: the listing, the reader of one queue file held
// open and locked, its retry lines and their rewrite, and the ERROR/
// folder for files that can never be sent.
//
// Contract:
//  - ListPushQueue: the names in folder (not its subfolders) with the
//    extension (any case), names beginning '.' (being written) skipped,
//    sorted.
//  - OpenPushQueueFile opens read-write with read sharing only (a file its
//    writer or another reader holds is skipped: false) and reads it:
//    "key=value" lines, keys without case, blanks before a value skipped,
//    reading ends at the first empty line; a line longer than
//    kMaxPushQueueLine, or a file longer than kMaxPushQueueFile, marks
//    the file tooLong (its retry lines could never be read back).
//    The retry lines (RetryCount, LastRetryTime, FirstAttemptTime) are
//    read with it; a time that is not 14 digits of a real local date and
//    time from 2000 on counts as not set.
//  - RewriteRetryLines cuts the file at its first retry line (a line whose
//    key the reader takes for RetryCount, LastRetryTime or
//    FirstAttemptTime, so that no older value hides the new ones) or its
//    first empty line, which ends what the reader reads (at its end when
//    neither), ends the last line kept (CR LF, or LF after a lone CR),
//    and appends
//    "RetryCount=%u", "LastRetryTime=" now and "FirstAttemptTime=" (the
//    first attempt's, else now), each "yyyymmddhhmmss" local time and CR
//    LF. Times come through the clock seam.
//  - MoveToErrorFolder moves the file to <folder>ERROR/ (made when
//    missing, never over another file) and reports a warning event once a
//    day per queue (marker <PrivateData><queue>.ERR).
//  - One thread per queue.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/osfile.h"

namespace mmsc {

inline constexpr size_t kMaxPushQueueLine = 64 * 1024;
inline constexpr size_t kMaxPushQueueFile = 1024 * 1024;

struct PushQueueFile {
  std::string path;
  osf::File file;
  std::vector<std::pair<std::string, std::string>> fields;  // in file order
  bool tooLong = false;
  unsigned retryCount = 0;
  std::optional<int64_t> lastRetry;     // seconds since 1970
  std::optional<int64_t> firstAttempt;  // seconds since 1970
  // The first value of key (without case), empty when missing.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
};

std::vector<std::string> ListPushQueue(const std::string& folder, const char* extension);
bool OpenPushQueueFile(const std::string& path, PushQueueFile& out);
bool RewriteRetryLines(PushQueueFile& f, unsigned count, int64_t now);
bool MoveToErrorFolder(PushQueueFile& f, const std::string& folder, const char* queueName, const char* reason);

std::optional<int64_t> ParseRetryTimestamp(std::string_view text);
std::string FormatTimestamp(int64_t seconds);

// The octets of a hexadecimal text: two digits per octet, ending at the
// first character that is no hexadecimal digit; a last lone digit gives
// an octet of its own value when loneDigit, else is ignored.
std::vector<uint8_t> DecodeHexText(std::string_view hex, bool loneDigit, size_t maxOctets);

}  // namespace mmsc
