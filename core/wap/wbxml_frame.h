// wbxml_frame: the one-pass XML scanner that every XML-to-WBXML compiler
// runs, driven by the compiler's profile (root, header octets, tag table,
// stop rule, attribute rules), and the attribute and date readers the
// compilers share.
//
// Contract:
//  - CompileWBXML returns the WBXML length, or 0 when the document lacks
//    the profile's root, the output did not fit or the string table would
//    pass 16,384 octets (then a debug line under the profile's log tag
//    says so and out.length is 0). The document is a
//    NUL-terminated text that is only read.
//  - Every input ends in time and memory bounded by its size: the scan only
//    moves forward, nesting is held on a heap stack (no recursion), unknown
//    or malformed markup is dropped, and the output is always balanced:
//    every element written gets its END, unclosed ones logged as
//    "Closing incomplete tag -- %s".
//  - State lives in the call; any thread may compile at any time. The push
//    profiles read WAPPushWBXMLVersion and WAPPushUseUTF8 at every call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/wap/wbxml_attributes.h"
#include "core/wap/wbxml_tags.h"
#include "core/wap/wbxml_writer.h"

namespace core {

// What the frame and a compiler's own rules share during one scan.
struct WBXMLScanState {
  WBXMLOutput& out;
  const char* logTag;
  unsigned codePage;  // of the document's text (0: the system code page)
  bool inputUTF8;
  bool writeUTF8;
  std::string table;  // string table: NUL-terminated entries
  uint8_t page = 0;   // current code page (tags and attributes share it)
  bool refused = false;
  // OMA provisioning
  bool provCont12 = false;
  bool disablePageSwitch = false;
  bool disableLiterals = false;

  void SwitchPage(uint8_t newPage);
  // The offset of name in the string table, appended when missing; -1
  // (and the document refused) when it would take the table past
  // kMaxWBXMLStringTable.
  long TableEntry(std::string_view name);
  void AttributeText(std::string text);
};

constexpr size_t kMaxWBXMLStringTable = 16384;

// A compiler's own step before the scan (settings, string table); false
// refuses the document.
using WBXMLPrepare = bool (*)(WBXMLScanState& state, const char* document);
// A compiler's own reader of one attribute at pos (not blank, '/' or '>');
// returns where the attribute list goes on, always past pos.
using WBXMLAttributeReader = const char* (*)(WBXMLScanState& state, const char* pos);

struct WBXMLProfile {
  const char* logTag;
  const char* root;  // searched case-sensitively, with its '<'
  WBXMLDocType tags;
  int version;  // -1: the push setting WAPPushWBXMLVersion
  uint8_t publicId;
  bool pushCharset;      // WAPPushUseUTF8 chooses the charset (else UTF-8)
  const char* stopName;  // null: only an end tag finding no open element stops
  std::span<const WBXMLAttribute> attributes;
  const char* rootAlt = nullptr;      // searched when root is missing
  const char* stopNameAlt = nullptr;  // a second stop name
  // The public identifier as a literal: 0x00 and the offset of this text,
  // the first string-table entry.
  const char* publicIdText = nullptr;
  bool literalTags = false;       // unknown tags written as LITERAL when IsOMAProvisioningLiteralTag allows
  bool emptyElements = false;     // "<x></x>" written as an empty element
  bool opaqueText = false;        // text as OPAQUE, its bytes as they stand
  bool pageZeroAfterEnd = false;  // the code page returns to 0 after every end tag
  WBXMLPrepare prepare = nullptr;
  WBXMLAttributeReader readAttribute = nullptr;  // in place of the attribute table
};

size_t CompileWBXML(const WBXMLProfile& profile, const char* document, WBXMLOutput& out, bool inputUTF8,
                    bool writeUTF8);

// The version octet WAPPushWBXMLVersion gives ("1.3" -> 0x03, "2.0" ->
// 0x10); 0x02 when empty, major 0, or either part above 15 (then a debug
// line under logTag).
uint8_t PushWBXMLVersionOctet(const std::string& setting, const char* logTag);

struct XMLAttributeText {
  std::string text;
  const char* next;  // just after what was read
};
// The value after the '=' at pos (quoted or not), at most maxLength octets.
XMLAttributeText ReadXMLAttributeValue(const char* pos, size_t maxLength);
// The next attribute name at pos, and the position after it and the
// whitespace behind it; an empty name when a value stands there instead.
XMLAttributeText ReadXMLAttributeName(const char* pos, size_t maxLength);

struct PackedDate {
  std::vector<uint8_t> octets;  // every digit pair packed
  size_t count;                 // without trailing zero octets, but at least the first
};
PackedDate EncodeWBXMLDate(std::string_view date);

// Writes SWITCH_PAGE and the new page when it differs from the current one,
// which it becomes.
void SwitchCodePage(uint8_t& currentPage, WBXMLOutput& out, uint8_t newPage);

}  // namespace core
