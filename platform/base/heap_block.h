// heap_block: the layout of the heap blocks the programs hand around
// (core/util/gwmem builds GWmalloc and GWfree on it) and that a
// run-time bound library hands to the program to free with GWfree (the
// replies of Gastrov's WSPRequest): a size and a mark in front of the
// caller's part, and 64 spare zeroed bytes behind it.
//
// Contract:
//  - NewHeapBlock gives size + 64 zeroed bytes, or null. ResizeHeapBlock
//    keeps the contents and zeroes the grown part; null when the block is
//    not one of these (then it is left alone) or memory ran out.
//  - FreeHeapBlock frees a block and returns true; false (and nothing
//    freed) for null or a block without the mark.
//  - Any thread may call.
#pragma once
#include <cstddef>

void* NewHeapBlock(size_t size);
void* ResizeHeapBlock(void* block, size_t size);
bool FreeHeapBlock(void* block);
