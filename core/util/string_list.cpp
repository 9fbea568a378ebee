// string_list: StringList and ByteBuffer (see string_list.h).
#include "core/util/string_list.h"

#include <cstring>
#include <string_view>

#include "core/util/gwmem.h"
#include "core/util/strutil.h"

namespace core {

namespace {

// Keeps strings or raw bytes in one heap block, a header followed directly by the data, and grows
// it through Resize. Growth may move or free the block, so the adding functions take the pointer
// by reference and can leave it null; pointers into the data do not outlive an add. StringListGet
// stores its position in the header, so even reading changes a list. This limit keeps header plus
// data within 32 bits.
constexpr uint64_t kMaxArea = UINT32_MAX - 64;

// Resizes a container block to header + capacity bytes; on failure frees
// the old block and returns null, so nothing is left behind.
template <typename T>
T* Resize(T* block, uint64_t capacity) {
  // Callers add up sizes in 64 bits, so a total past the limit arrives here unwrapped and is
  // handled like a failed allocation.
  void* grown = capacity <= kMaxArea ? GWrealloc(block, sizeof(T) + static_cast<size_t>(capacity)) : nullptr;
  if (!grown) {
    if (block) GWfree(block);
    return nullptr;
  }
  T* t = static_cast<T*>(grown);
  t->capacity = static_cast<uint32_t>(capacity);
  return t;
}

// The first word of text as the list compares it.
std::string_view FirstWord(const char* text) {
  size_t n = std::strcspn(text, " \t");
  // Words that agree in their first 249 characters count as equal, whatever follows.
  return std::string_view(text, n < 249 ? n : 249);
}

}  // namespace

void StringListAdd(StringList*& list, const char* text) {
  uint64_t len = std::strlen(text);
  if (!list) {
    list = Resize<StringList>(nullptr, len + 256 > 2048 ? len + 256 : 2048);
    if (!list) return;
    list->used = list->count = list->cursorIndex = list->cursorOffset = 0;
    list->Text()[0] = '\0';
  }
  // The 2 covers the text's own NUL and the closing one. With capacity 2048, used 2000 and len 50,
  // 2052 bytes are needed, so the block grows to 3072.
  if (list->capacity < len + list->used + 2) {
    uint64_t grown = static_cast<uint64_t>(list->capacity) * 3 / 2;
    uint64_t needed = static_cast<uint64_t>(list->capacity) + len + 2;
    if (needed > grown) grown = needed;
    list = Resize(list, grown);
    if (!list) return;
  }
  char* at = list->Text() + list->used;
  // text must not point into this list, since the Resize above may already have moved or freed the
  // block.
  std::memcpy(at, text, len + 1);
  list->used += static_cast<uint32_t>(len + 1);
  list->Text()[list->used] = '\0';
  list->count += 1;
}

uint32_t StringListCount(const StringList* list) { return list ? list->count : 0; }

const char* StringListGet(StringList* list, uint32_t index) {
  if (!list || index > list->count) return nullptr;
  uint32_t at = 0, offset = 0;
  // The cursor only helps going forward; a lower index starts again at the front. Adds leave it
  // valid because earlier strings keep their offsets.
  if (list->cursorIndex != 0 && index >= list->cursorIndex) {
    at = list->cursorIndex;
    offset = list->cursorOffset;
  }
  const char* text = list->Text();
  for (; at < index; ++at) offset += static_cast<uint32_t>(std::strlen(text + offset)) + 1;
  list->cursorIndex = index;
  list->cursorOffset = offset;
  return text + offset;
}

bool StringListContainsWord(const StringList* list, const char* text) {
  if (!list) return false;
  std::string_view word = FirstWord(text);
  const char* p = list->Text();
  // The count ends the walk, not an empty string, because an empty string can be an entry.
  for (uint32_t i = 0; i < list->count; ++i) {
    if (EqualNoCase(FirstWord(p), word)) return true;
    p += std::strlen(p) + 1;
  }
  return false;
}

void StringListFree(StringList*& list) {
  if (list) GWfree(list);
  list = nullptr;
}

void StringListClear(StringList*& list, uint32_t keepUpTo) {
  if (!list) return;
  if (list->capacity > keepUpTo) {
    StringListFree(list);
    return;
  }
  // The cursor is reset too; otherwise the next indexed read could start at an offset of the
  // dropped text.
  list->used = list->count = list->cursorIndex = list->cursorOffset = 0;
  list->Text()[0] = '\0';
}

void ByteBufferAppend(ByteBuffer*& buffer, const void* bytes, size_t length) {
  uint64_t n = length;
  if (!buffer) {
    buffer = Resize<ByteBuffer>(nullptr, n + 256 > 4096 ? n + 256 : 4096);
    if (!buffer) return;
    buffer->length = 0;
  }
  if (buffer->capacity < n + buffer->length + 2) {
    uint64_t grown = static_cast<uint64_t>(buffer->capacity) * 3 / 2;
    // For a large append this beats the growth by half: capacity 4096 and n = 10000 give 14352
    // against 6144.
    uint64_t needed = static_cast<uint64_t>(buffer->capacity) + n + 256;
    if (needed > grown) grown = needed;
    buffer = Resize(buffer, grown);
    if (!buffer) return;
  }
  // An empty append copies nothing, yet still creates and terminates the buffer.
  if (n > 0) {
    std::memcpy(buffer->Data() + buffer->length, bytes, length);
    buffer->length += static_cast<uint32_t>(n);
  }
  // This NUL is not counted in length, so the next append overwrites it.
  buffer->Data()[buffer->length] = '\0';
}

void ByteBufferAppendString(ByteBuffer*& buffer, const char* text) {
  ByteBufferAppend(buffer, text, std::strlen(text));
}

void ByteBufferFree(ByteBuffer*& buffer) {
  if (buffer) GWfree(buffer);
  buffer = nullptr;
}

}  // namespace core
