// gwmem: the heap wrappers every long-lived block comes from.
//
// Contract:
//  - GWmalloc gives size + 64 zeroed bytes and counts live blocks
//    (LiveBlockCount); GWrealloc keeps the contents and zeroes the grown
//    part; GWfree refuses (returns 0) a null block or one that is not ours.
//  - Every call may be made from any thread.
#pragma once
#include <atomic>
#include <cstddef>

namespace core {

extern std::atomic<int> LiveBlockCount;

void* GWmalloc(size_t size);
void* GWrealloc(void* block, size_t size);
int GWfree(void* block);

}  // namespace core
