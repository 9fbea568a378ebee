// retrieval_target: the pure readers of a retrieval request: the request
// target to a name below the store and its query, the compact notification
// name, the kind of file a name may be, and the Range header. No files,
// no settings: the retrieval handler does the look-ups.
//
// Contract:
//  - DecodeRetrievalTarget(target, maxName): one leading '/' skipped; the
//    characters above the blank up to maxName, "%" and two hex digits
//    decoded to that octet. A decoded NUL or control character, a DEL
//    (raw or escaped), or a name longer than maxName, makes the target bad
//    (answered as missing) with an empty name and query: nothing of it
//    may reach a file name, a log line or a mail header. A
//    name beginning "URL.DB" (any case) is empty. The name is split at its
//    first '?': the query after it (kept whole in query).
//  - ParseRetrievalQuery(query): "id=" (any case) at the query's start
//    gives the id up to the next '?' or '&'; then "&replytext=" (any case)
//    gives the reply text (the rest). Any other query gives no id.
//  - ExpandCompactName(name, query): for a 13-character compact name
//    (2 hex digits year-2000, 1 hex digit month, day and hour digits of
//    GetBase62DigitValue, 8 hex digits) "yyyymmdd/hh/XXXXXXXX.mms" and the
//    query "id=" + the query with a leading 'I' read as '+'; nothing for
//    any other name, a month outside 1-12, a day outside 1-31 or an hour
//    above 23.
//  - ClassifyStoreName(name): what a name below the store may be:
//    kIndex ("index.htm"), kMessage ("yyyymmdd/hh/XXXXXXXX.MMS", any case),
//    kView (the same with another extension of 1-10 letters or digits,
//    never INI or HDR), kPart (a file "yyyymmdd/hh/XXXXXXXX/<file>" whose
//    name does not begin with '.'), else kNone: records, lock files, the
//    adaptation folder, profiles and everything else are never served.
//  - ParseRangeHeader(value, size): value is the Range header's value.
//    kNone unless it begins "bytes=" (any case). The first run of digits is
//    the start (0 when none), the digits after the next '-' the end (the
//    file's last octet when none). kPartial when size > 0, start < size and
//    end >= start (end cut to size - 1); else kUnsatisfiable. Numbers
//    beyond 2^53 read as too large. Only the first range of a list counts.
//  - Pure; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mmsc {

struct RetrievalTarget {
  bool bad = false;
  std::string name;   // below the store, '/'-separated, decoded
  bool hasQuery = false;
  std::string query;  // after the first '?', decoded
};

RetrievalTarget DecodeRetrievalTarget(std::string_view target, size_t maxName);

struct RetrievalQuery {
  bool hasId = false;
  std::string id;
  bool hasReply = false;
  std::string replyText;
};
RetrievalQuery ParseRetrievalQuery(std::string_view query);

struct CompactExpansion {
  std::string name;
  std::string query;
};
std::optional<CompactExpansion> ExpandCompactName(std::string_view name, std::string_view query);

enum class StoreNameKind { kNone, kIndex, kMessage, kView, kPart };
StoreNameKind ClassifyStoreName(std::string_view name);

struct ByteRange {
  enum Kind { kNone, kPartial, kUnsatisfiable } kind = kNone;
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
};
ByteRange ParseRangeHeader(std::string_view value, uint64_t size);

}  // namespace mmsc
