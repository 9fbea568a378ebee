// record_arena: see record_arena.h.
#include "platform/base/record_arena.h"

#include <sys/mman.h>

#include <cstdint>

#include <sanitizer/asan_interface.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace osf {

namespace {

constexpr size_t kBlockBytes = size_t{2} << 20;

// A block of kBlockBytes at a kBlockBytes boundary: mapped twice as large,
// the ends cut off.
char* MapBlock() {
  void* p = ::mmap(nullptr, 2 * kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (at + kBlockBytes - 1) & ~(uintptr_t{kBlockBytes} - 1);
  if (aligned > at) ::munmap(p, aligned - at);
  const uintptr_t end = at + 2 * kBlockBytes;
  if (end > aligned + kBlockBytes) ::munmap(reinterpret_cast<void*>(aligned + kBlockBytes), end - aligned - kBlockBytes);
  char* block = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(block, kBlockBytes, MADV_HUGEPAGE);  // a hint: without large pages the block is faulted in as used
#endif
  // Room not yet taken is no record's: a record that overruns its own is
  // caught under the address sanitizer as with heap records.
  ASAN_POISON_MEMORY_REGION(block, kBlockBytes);
#if defined(__SANITIZE_ADDRESS__)
  // What the records hold on the heap is reached through them.
  __lsan_register_root_region(block, kBlockBytes);
#endif
  return block;
}

}  // namespace

RecordArena::RecordArena(size_t size, size_t align) : stride_((size + align - 1) & ~(align - 1)) {}

void* RecordArena::Take() {
  std::lock_guard<std::mutex> g(lock_);
  void* room = nullptr;
  if (!givenBack_.empty()) {
    room = givenBack_.back();
    givenBack_.pop_back();
  } else {
    if (left_ == 0) {
      if (stride_ > kBlockBytes) return nullptr;
      char* block = MapBlock();
      if (!block) return nullptr;
      next_ = block;
      left_ = kBlockBytes / stride_;
    }
    room = next_;
    next_ += stride_;
    --left_;
  }
  ASAN_UNPOISON_MEMORY_REGION(room, stride_);
  return room;
}

void RecordArena::GiveBack(void* room) {
  if (!room) return;
  std::lock_guard<std::mutex> g(lock_);
  ASAN_POISON_MEMORY_REGION(room, stride_);
  givenBack_.push_back(room);
}

}  // namespace osf
