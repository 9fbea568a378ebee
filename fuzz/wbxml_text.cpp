// Fuzz target: the WBXML text writer. The first octet picks the mode, the
// flags and the code page, the second the length of a string table taken
// from the input; the rest is the text. Every inline string must be closed
// and the output must stay within its capacity.
#include <cstdint>
#include <string>
#include <vector>

#include "core/wap/wbxml_writer.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/wbxml_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const unsigned codePages[] = {0, 1252, 932, 936, 950, 1251, 65001, 12345};
  uint8_t mode = data[0];
  size_t tableLength = data[1] % 32;
  data += 2;
  size -= 2;
  if (tableLength > size) tableLength = size;
  std::string table(reinterpret_cast<const char*>(data), tableLength);
  if (!table.empty()) table.back() = '\0';
  std::string text(reinterpret_cast<const char*>(data + tableLength), size - tableLength);

  // A minimal document around the text (header, one element with content)
  // so the checker can walk it.
  std::vector<uint8_t> buffer(text.size() * 4 + 64);
  core::WBXMLOutput out(buffer.data(), buffer.size());
  out.PutBytes("\x03\x01\x6A\x00\x45", 5);
  core::WriteWBXMLText(table, text, out, mode & 1, codePages[(mode >> 3) & 7], mode & 2, mode & 4);
  out.Put(0x01);
  FUZZ_CHECK(!out.overflow);
  // The string table named here is not part of the document.
  CheckWellFormedWBXML(buffer.data(), out.length, {.tableReferences = false});

  const uint8_t guard = 0x5A;
  size_t room = out.length / 2;
  std::vector<uint8_t> tight(room + 16, guard);
  core::WBXMLOutput small(tight.data(), room);
  core::WriteWBXMLText(table, text, small, mode & 1, codePages[(mode >> 3) & 7], mode & 2, mode & 4);
  FUZZ_CHECK(small.length <= room);
  for (size_t i = room; i < tight.size(); ++i) FUZZ_CHECK(tight[i] == guard);
  return 0;
}
