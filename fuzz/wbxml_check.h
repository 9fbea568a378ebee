// Checks that a compiled WBXML document is well formed: a complete header
// and string table, every token complete, string-table references inside
// the table, attribute lists and elements each closed by END, nothing left
// open at the end and nothing after the root closes (unless the document
// type allows several top-level elements).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/wap/wbxml_writer.h"
#include "fuzz/fuzz_util.h"

inline size_t ReadUintvarChecked(const uint8_t*& p, const uint8_t* end) {
  size_t value = 0;
  for (int i = 0; i < 5; ++i) {
    FUZZ_CHECK(p < end);
    uint8_t octet = *p++;
    value = (value << 7) | (octet & 0x7F);
    if (!(octet & 0x80)) return value;
  }
  FUZZ_CHECK(!"uintvar longer than five octets");
  return 0;
}

struct WBXMLCheck {
  bool severalRoots = false;       // several top-level elements allowed
  bool tableReferences = true;     // STR_T and LITERAL offsets must lie inside the table
  std::vector<uint8_t>* elements = nullptr;  // element tokens (without flags), in order
};

inline void CheckWellFormedWBXML(const uint8_t* data, size_t size, const WBXMLCheck& check = {}) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  FUZZ_CHECK(p < end);
  ++p;  // version
  bool literalId = ReadUintvarChecked(p, end) == 0;
  size_t literalIdOffset = literalId ? ReadUintvarChecked(p, end) : 0;
  ReadUintvarChecked(p, end);  // charset
  size_t tableSize = ReadUintvarChecked(p, end);
  FUZZ_CHECK(static_cast<size_t>(end - p) >= tableSize);
  FUZZ_CHECK(tableSize == 0 || p[tableSize - 1] == 0);  // entries are NUL-terminated
  p += tableSize;
  auto checkOffset = [&](size_t offset) {
    if (check.tableReferences) FUZZ_CHECK(offset < tableSize);
  };
  if (literalId) checkOffset(literalIdOffset);
  size_t depth = 0;
  bool inAttributes = false;
  bool rootSeen = false;
  while (p < end) {
    if (!check.severalRoots) FUZZ_CHECK(!(rootSeen && depth == 0 && !inAttributes));  // nothing after the root
    uint8_t t = *p++;
    switch (t) {
      case 0x00:  // SWITCH_PAGE
        FUZZ_CHECK(p < end);
        ++p;
        continue;
      case 0x01:  // END
        if (inAttributes) {
          inAttributes = false;
        } else {
          FUZZ_CHECK(depth > 0);
          --depth;
        }
        continue;
      case 0x03:  // STR_I
      case 0x40: case 0x41: case 0x42:  // EXT_I_n
        while (p < end && *p != 0) ++p;
        FUZZ_CHECK(p < end);
        ++p;
        continue;
      case 0x02: case 0x80: case 0x81: case 0x82:  // ENTITY, EXT_T_n
        ReadUintvarChecked(p, end);
        continue;
      case 0x83:  // STR_T
        checkOffset(ReadUintvarChecked(p, end));
        continue;
      case 0xC3: {  // OPAQUE
        size_t length = ReadUintvarChecked(p, end);
        FUZZ_CHECK(static_cast<size_t>(end - p) >= length);
        p += length;
        continue;
      }
      default:
        break;
    }
    if (inAttributes) {
      if (t == 0x04) checkOffset(ReadUintvarChecked(p, end));  // LITERAL attribute name
      continue;                                                 // an attribute start or value token
    }
    if ((t & 0x3F) == 0x04) {
      checkOffset(ReadUintvarChecked(p, end));  // LITERAL element name
    } else {
      FUZZ_CHECK((t & 0x3F) >= 0x05);
    }
    if (check.elements) check.elements->push_back(t & 0x3F);
    rootSeen = true;
    if (t & 0x40) ++depth;
    if (t & 0x80) inAttributes = true;
  }
  FUZZ_CHECK(!inAttributes);
  FUZZ_CHECK(depth == 0);
}

// Compiles the document, checks the output as above, and checks that one
// octet less room gives 0 without a write past that room.
template <typename Compiler>
void CompileAndCheck(Compiler compile, const std::string& doc, bool inputUTF8, bool writeUTF8,
                     const WBXMLCheck& check = {}) {
  std::vector<uint8_t> buffer(doc.size() * 3 + 64);
  core::WBXMLOutput out(buffer.data(), buffer.size());
  size_t n = compile(doc.c_str(), out, inputUTF8, writeUTF8);
  FUZZ_CHECK(n == out.length && n <= buffer.size());
  if (n == 0) return;
  CheckWellFormedWBXML(buffer.data(), n, check);

  const uint8_t guard = 0xA5;
  std::vector<uint8_t> tight(n - 1 + 16, guard);
  core::WBXMLOutput small(tight.data(), n - 1);
  FUZZ_CHECK(compile(doc.c_str(), small, inputUTF8, writeUTF8) == 0);
  for (size_t i = n - 1; i < tight.size(); ++i) FUZZ_CHECK(tight[i] == guard);
}
