// heap_block: see heap_block.h.
#include "platform/base/heap_block.h"

#include <cstdlib>
#include <cstring>

namespace {

// The allocation size is kept in a header in front of the caller's block,
// so a resize can zero the grown part.
struct BlockHeader {
  size_t size;
  size_t magic;
};
constexpr size_t kBlockMagic = 0x47574d414c4c4f43ull;  // "GWMALLOC"
constexpr size_t kSpare = 64;

// Below this a block is taken with malloc and zeroed here: calloc skips
// the allocator's per-thread cache and, from 1 KiB on, first merges every
// small free chunk of the arena. Large blocks keep calloc, which gets
// fresh zero pages from the system without writing them.
constexpr size_t kZeroHereBelow = 64 * 1024;

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
}

}  // namespace

void* NewHeapBlock(size_t size) {
  size_t total = sizeof(BlockHeader) + size + kSpare;
  if (total < size) return nullptr;
  BlockHeader* h;
  if (total < kZeroHereBelow) {
    // The caller's part only (the header is set below): a whole-block
    // memset after malloc would be folded back into calloc by the compiler.
    h = static_cast<BlockHeader*>(malloc(total));
    if (h) memset(h + 1, 0, total - sizeof(BlockHeader));
  } else {
    h = static_cast<BlockHeader*>(calloc(1, total));
  }
  if (!h) return nullptr;
  h->size = size + kSpare;
  h->magic = kBlockMagic;
  return h + 1;
}

void* ResizeHeapBlock(void* block, size_t size) {
  BlockHeader* h = HeaderOf(block);
  if (h->magic != kBlockMagic) return nullptr;
  size_t oldSize = h->size;
  size_t newSize = size + kSpare;
  auto* n = static_cast<BlockHeader*>(realloc(h, sizeof(BlockHeader) + newSize));
  if (!n) return nullptr;
  if (newSize > oldSize) memset(reinterpret_cast<char*>(n + 1) + oldSize, 0, newSize - oldSize);
  n->size = newSize;
  return n + 1;
}

bool FreeHeapBlock(void* block) {
  if (!block) return false;
  BlockHeader* h = HeaderOf(block);
  if (h->magic != kBlockMagic) return false;  // not one of ours: refuse rather than corrupt the heap
  h->magic = 0;
  free(h);
  return true;
}
