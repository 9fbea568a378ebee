// record_arena: room for records that live as long as the process, taken
// from large blocks instead of one heap allocation each.
//
// Contract:
//  - RecordArena(size, align): Take() gives room for one record of size
//    bytes at align (a power of two, at most 4096), or null when the system
//    gives no memory (or a record would not fit a block); the caller
//    constructs the record in it. GiveBack(p) keeps room that was taken and
//    not kept (a record made, then dropped for another thread's) for the
//    next Take. Nothing is ever unmapped.
//  - Blocks are 2 MiB and aligned to it, so that the system may back each
//    with one large page where it offers them: thousands of records made
//    in a burst touch a few blocks instead of growing the heap a page at a
//    time, a page fault and a change of the process's memory map each.
//  - Any thread may call. The lock is held only to take room; a new block
//    is mapped under it (once per few hundred records).
#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

namespace osf {

class RecordArena {
 public:
  RecordArena(size_t size, size_t align);
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;
  void* Take();
  void GiveBack(void* room);

 private:
  const size_t stride_;
  std::mutex lock_;
  char* next_ = nullptr;
  size_t left_ = 0;  // records' room left in the current block
  std::vector<void*> givenBack_;
};

}  // namespace osf
