// string_list: the growable StringList and ByteBuffer containers.
//
// Contract:
//  - Each container is one block from GWmalloc, reached through a pointer
//    that starts empty (null); the first append creates the block, and an
//    empty pointer reads as an empty container everywhere. The owner frees
//    it with GWfree, or with StringListFree/ByteBufferFree, which also
//    empty the pointer.
//  - StringList: strings each followed by a NUL, one more NUL after the
//    last (used + 1 <= capacity). Created with capacity max(2048, len+256);
//    grown to capacity*3/2, or capacity+len+2 when that is larger.
//    StringListGet keeps a cursor so reading by rising index costs one step
//    per string; index == count gives the closing empty string.
//  - ByteBuffer: length bytes (NULs allowed) and a NUL after them. Created
//    with capacity max(4096, n+256); grown to capacity*3/2, or
//    capacity+n+256 when that is larger.
//  - When memory runs out, or a container would pass 4 GiB, the block is
//    freed, the pointer becomes empty and the append is lost.
//  - No locks: a container belongs to the code that builds it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace core {

struct StringList {
  uint32_t capacity;      // bytes of the text area
  uint32_t used;          // bytes in use, each string with its NUL
  uint32_t count;         // number of strings
  uint32_t cursorIndex;   // index of the last indexed read, 0 = none
  uint32_t cursorOffset;  // its offset in the text area
  char* Text() { return reinterpret_cast<char*>(this + 1); }
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
};

struct ByteBuffer {
  uint32_t capacity;  // bytes of the data area
  uint32_t length;    // bytes held
  char* Data() { return reinterpret_cast<char*>(this + 1); }
  const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
};

void StringListAdd(StringList*& list, const char* text);
uint32_t StringListCount(const StringList* list);
// The index-th string, valid until the next add; null for an empty pointer
// or an index above the count.
const char* StringListGet(StringList* list, uint32_t index);
// True when a string of the list has the same first word (up to 249
// characters, up to a blank; ignoring case) as text.
bool StringListContainsWord(const StringList* list, const char* text);
void StringListFree(StringList*& list);
// Empties the list and keeps its block for the next adds when its text
// area is at most keepUpTo bytes; frees it (as StringListFree) otherwise.
void StringListClear(StringList*& list, uint32_t keepUpTo);
// How much a list emptied for reuse by the next request on a connection
// or thread keeps (StringListClear's keepUpTo).
inline constexpr uint32_t kKeptStringListBytes = 16 * 1024;
// Owns a list (a thread's kept one, say) and frees it at its end.
struct OwnedStringList {
  StringList* list = nullptr;
  OwnedStringList() = default;
  OwnedStringList(const OwnedStringList&) = delete;
  OwnedStringList& operator=(const OwnedStringList&) = delete;
  ~OwnedStringList() { StringListFree(list); }
};

void ByteBufferAppend(ByteBuffer*& buffer, const void* bytes, size_t length);
void ByteBufferAppendString(ByteBuffer*& buffer, const char* text);
void ByteBufferFree(ByteBuffer*& buffer);

}  // namespace core
