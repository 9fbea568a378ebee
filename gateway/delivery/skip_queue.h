// skip_queue: the queue files one sender thread has decided not to take,
// so that later scans pass them over without opening them.
//
// Contract:
//  - One SkipQ per sender thread, no lock. Entries hold a relative queue
//    file name of at most 47 characters and a mark; names of 48 or more
//    characters are never kept (such files are simply examined again).
//  - The array starts with room for 1000 entries and grows by 1000; a
//    failed allocation empties the queue. Creating or growing logs
//    "Debug:  SkipQSize = %u, SkipQCount = %u" under "SkipQAdd".
//  - A scan: SkipQClearMarks at its start; SkipQFind (binary search over
//    the entries sorted when the last scan began, byte-wise order) marks
//    what it finds; SkipQAdd appends with the mark set; at the end
//    SkipQClean keeps only marked entries (shrinking the array to kept +
//    1000 when it is larger, logged under "SkipQClean") and SkipQSort
//    sorts for the next scan. So a file stays only while scans still see
//    it.
//  - Nothing is added while OldRoutingLogic is set.
#pragma once
#include <cstdint>

namespace gw {

inline constexpr uint32_t kSkipQNameSize = 48;
inline constexpr uint32_t kSkipQGrowth = 1000;

struct SkipQEntry {
  char name[kSkipQNameSize];
  uint32_t mark;
};
static_assert(sizeof(SkipQEntry) == 52);

struct SkipQ {
  SkipQEntry* entries = nullptr;  // GWmalloc block
  uint32_t count = 0;
  uint32_t sortedCount = 0;
  uint32_t capacity = 0;
};

void SkipQAdd(SkipQ& queue, const char* relativeName);
void SkipQSort(SkipQ& queue);
SkipQEntry* SkipQFind(SkipQ& queue, const char* relativeName);
void SkipQClearMarks(SkipQ& queue);
void SkipQClean(SkipQ& queue);
void SkipQFree(SkipQ& queue);

}  // namespace gw
