// skip_list: a sender thread's list of files to pass over (see
// skip_list.h).
#include "core/skip_list.h"

#include <cstdlib>
#include <cstring>

#include "core/debug_log.h"
#include "core/util/gwmem.h"

namespace core {

namespace {

// Plain strcmp is enough because SkipQAppend and SkipQFind zero the name before copying into it,
// so it is terminated. Sorting and searching must share this order, or lookups miss.
int CompareEntries(const void* a, const void* b) {
  return strcmp(static_cast<const SkipQEntry*>(a)->name, static_cast<const SkipQEntry*>(b)->name);
}

// The longest name kept, plus one.
uint32_t NameSize(const SkipQ& queue) {
  // Clamped to the size of the name field, so a shape with a larger nameSize cannot make
  // SkipQAppend write past it.
  return queue.shape.nameSize < kSkipQMaxNameSize ? queue.shape.nameSize : kSkipQMaxNameSize;
}

void LogSize(const char* tag, const SkipQ& queue) {
  WriteDebugLogF(tag, "Debug:  SkipQSize = %u, SkipQCount = %u", queue.capacity, queue.count);
}

void Empty(SkipQ& queue) {
  if (queue.entries) GWfree(queue.entries);
  queue.entries = nullptr;
  queue.count = queue.sortedCount = queue.capacity = 0;
}

// Gives the list room for capacity entries; when memory runs out the list
// is dropped (its files are simply looked at again) and false returned.
bool Resize(SkipQ& queue, uint32_t capacity, const char* tag) {
  // Held in a local first: on failure queue.entries must still point at the old block so that
  // Empty can free it.
  void* block = GWrealloc(queue.entries, static_cast<size_t>(capacity) * sizeof(SkipQEntry));
  if (!block) {
    Empty(queue);
    return false;
  }
  queue.entries = static_cast<SkipQEntry*>(block);
  queue.capacity = capacity;
  LogSize(tag, queue);
  return true;
}

}  // namespace

// The new entry lies past sortedCount, so SkipQFind does not see it until SkipQSort has run.
// Duplicates are not looked for.
void SkipQAppend(SkipQ& queue, const char* relativeName) {
  if (!relativeName || strlen(relativeName) >= NameSize(queue) || queue.shape.growth == 0) return;
  if (!queue.entries || queue.count >= queue.capacity) {
    // With growth 1000 the first append makes room for 1000 entries and the 1001st raises that to
    // 2000.
    uint32_t capacity = queue.entries ? queue.capacity + queue.shape.growth : queue.shape.growth;
    if (!queue.entries) queue.count = queue.sortedCount = 0;
    if (!Resize(queue, capacity, "SkipQAdd")) return;
  }
  SkipQEntry& entry = queue.entries[queue.count++];
  memset(entry.name, 0, sizeof entry.name);
  memcpy(entry.name, relativeName, strlen(relativeName));
  entry.mark = 1;
}

void SkipQSort(SkipQ& queue) {
  queue.sortedCount = queue.count;
  if (queue.entries && queue.count > 1) qsort(queue.entries, queue.count, sizeof(SkipQEntry), CompareEntries);
}

SkipQEntry* SkipQFind(SkipQ& queue, const char* relativeName) {
  if (!queue.entries || !relativeName || queue.sortedCount == 0) return nullptr;
  if (strlen(relativeName) >= NameSize(queue)) return nullptr;
  SkipQEntry key{};
  memcpy(key.name, relativeName, strlen(relativeName));
  auto* found = static_cast<SkipQEntry*>(
      bsearch(&key, queue.entries, queue.sortedCount, sizeof(SkipQEntry), CompareEntries));
  if (found) found->mark = 1;
  return found;
}

void SkipQClearMarks(SkipQ& queue) {
  for (uint32_t i = 0; i < queue.count; ++i) queue.entries[i].mark = 0;
}

// Marked entries slide down in place. Names appended since the last sort can land among the first
// sortedCount slots, so SkipQSort must run before the next SkipQFind.
void SkipQClean(SkipQ& queue) {
  if (!queue.entries) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < queue.count; ++i)
    if (queue.entries[i].mark) queue.entries[kept++] = queue.entries[i];
  queue.count = kept;
  if (queue.sortedCount > kept) queue.sortedCount = kept;
  // With slack 1000 and capacity 3000, 1500 kept entries shrink the array to 2500, while 2000
  // leave it as it is.
  if (kept + queue.shape.slack < queue.capacity) Resize(queue, kept + queue.shape.slack, "SkipQClean");
}

void SkipQFree(SkipQ& queue) {
  WriteDebugLog("SkipQFree", "Enter");
  Empty(queue);
  WriteDebugLog("SkipQFree", "Exit");
}

}  // namespace core
