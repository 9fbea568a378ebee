// gwmem: heap wrappers with a live-block count (see gwmem.h), on the
// block layout of platform/base/heap_block.
#include "core/util/gwmem.h"

#include "core/util/util_log.h"
#include "platform/base/heap_block.h"

namespace core {

// Wraps the heap block functions with an atomic count of live blocks, raised by a successful
// GWmalloc and lowered by a successful GWfree.
std::atomic<int> LiveBlockCount{0};

void* GWmalloc(size_t size) {
  void* block = NewHeapBlock(size);
  if (!block) return nullptr;
  int count = ++LiveBlockCount;
  UtilLogVerboseF("GWmalloc", "Memory blocks = %u", static_cast<unsigned>(count));
  return block;
}

void* GWrealloc(void* block, size_t size) {
  if (!block) return GWmalloc(size);
  // Resizing leaves the count alone, since one live block remains one.
  return ResizeHeapBlock(block, size);
}

int GWfree(void* block) {
  if (!FreeHeapBlock(block)) {
    UtilLog("GWfree", "Error");
    return 0;
  }
  int count = LiveBlockCount.load();
  // A failed exchange reloads count, so the zero test is repeated with the current value and the
  // counter never drops below 0.
  while (count > 0 && !LiveBlockCount.compare_exchange_weak(count, count - 1)) {
  }
  UtilLogVerboseF("GWfree", "Memory blocks = %u", static_cast<unsigned>(LiveBlockCount.load()));
  return 1;
}

}  // namespace core
