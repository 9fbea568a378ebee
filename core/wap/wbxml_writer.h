// wbxml_writer: XML text (element content or an attribute value) to WBXML
// string tokens, and the checked output buffer every compiler writes into.
//
// Contract:
//  - WBXMLOutput writes into the caller's buffer and never past capacity:
//    a write that does not fit writes nothing more and sets overflow, which
//    stays set (the compilers then report 0).
//  - WriteWBXMLContentText / WriteWBXMLAttributeText write one text: inline
//    strings (STR_I), string-table references (STR_T), entities (content
//    mode only) and WML variables ($name, $(name:conv): EXT_I_n or EXT_T_n),
//    converting characters from the text's code page (0 = the system code
//    page), or UTF-8 when inputUTF8, to UTF-8 or, when !writeUTF8, the code
//    page. The string table is the block of NUL-terminated entries (empty
//    when none). An open inline string is always closed.
//  - No result: malformed references are written as text, failed
//    conversions as the low octet. Any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

namespace wbxml {
constexpr uint8_t END = 0x01;
constexpr uint8_t ENTITY = 0x02;
constexpr uint8_t STR_I = 0x03;
constexpr uint8_t EXT_I_0 = 0x40;
constexpr uint8_t EXT_T_0 = 0x80;
constexpr uint8_t STR_T = 0x83;
constexpr uint8_t OPAQUE = 0xC3;
}  // namespace wbxml

struct WBXMLOutput {
  uint8_t* data;
  size_t capacity;
  size_t length = 0;
  bool overflow = false;

  WBXMLOutput(uint8_t* buffer, size_t size) : data(buffer), capacity(size) {}
  bool Room(size_t n) {
    if (overflow || capacity - length < n) {
      overflow = true;
      return false;
    }
    return true;
  }
  void Put(uint8_t octet) {
    if (Room(1)) data[length++] = octet;
  }
  void PutBytes(const void* bytes, size_t n);
  void PutUintvar(uint32_t value);
};

void WriteWBXMLText(std::string_view stringTable, std::string text, WBXMLOutput& out, bool attributeMode,
                    unsigned codePage, bool inputUTF8, bool writeUTF8);
void WriteWBXMLContentText(std::string_view stringTable, std::string text, WBXMLOutput& out, unsigned codePage,
                           bool inputUTF8, bool writeUTF8);
void WriteWBXMLAttributeText(std::string_view stringTable, std::string text, WBXMLOutput& out, unsigned codePage,
                             bool inputUTF8, bool writeUTF8);

}  // namespace core
