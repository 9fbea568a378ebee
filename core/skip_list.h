// skip_list: the queue files one sender thread has decided not to take,
// so that later scans pass them over without opening them. Both programs'
// senders use it, each with its own shape.
//
// Contract:
//  - One SkipQ per sender thread, no lock. Its shape (a record the owner
//    sets before the first append and never changes) gives the name size
//    and the growth: entries hold a relative queue file name of at most
//    nameSize - 1 characters and a mark; longer names are never kept (such
//    files are simply examined again). nameSize is at most
//    kSkipQMaxNameSize. The gateway's shape: 48, growth 1000, slack 1000;
//    the MMS service centre's: 80, growth 100, slack 200.
//  - The array starts with room for growth entries and grows by growth; a
//    failed allocation empties the queue. Creating or growing logs
//    "Debug:  SkipQSize = %u, SkipQCount = %u" under "SkipQAdd".
//  - A scan: SkipQClearMarks at its start; SkipQFind (binary search over
//    the entries sorted when the last scan began, byte-wise order) marks
//    what it finds; SkipQAppend appends with the mark set; at the end
//    SkipQClean keeps only marked entries (shrinking the array to kept +
//    slack when it is larger, logged under "SkipQClean") and SkipQSort
//    sorts for the next scan. So a file stays only while scans still see
//    it.
#pragma once
#include <cstdint>

namespace core {

struct SkipQShape {
  uint32_t nameSize;  // a name is kept when shorter than this
  uint32_t growth;    // entries added to the array at a time
  uint32_t slack;     // free entries SkipQClean leaves before it shrinks
};
inline constexpr uint32_t kSkipQMaxNameSize = 80;
inline constexpr SkipQShape kGatewaySkipQShape{48, 1000, 1000};
inline constexpr SkipQShape kMMSCSkipQShape{80, 100, 200};

struct SkipQEntry {
  char name[kSkipQMaxNameSize];
  uint32_t mark;
};

struct SkipQ {
  SkipQShape shape = kGatewaySkipQShape;
  SkipQEntry* entries = nullptr;  // GWmalloc block
  uint32_t count = 0;
  uint32_t sortedCount = 0;
  uint32_t capacity = 0;
};

void SkipQAppend(SkipQ& queue, const char* relativeName);
void SkipQSort(SkipQ& queue);
SkipQEntry* SkipQFind(SkipQ& queue, const char* relativeName);
void SkipQClearMarks(SkipQ& queue);
void SkipQClean(SkipQ& queue);
void SkipQFree(SkipQ& queue);

}  // namespace core
