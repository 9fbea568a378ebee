// wbxml_frame: the one-pass XML scanner that every XML-to-WBXML compiler
// runs, driven by the compiler's profile (root, header octets, tag table,
// stop rule, attribute rules), and the attribute and date readers the
// compilers share.
//
// Contract:
//  - CompileWBXML returns the WBXML length, or 0 when the document lacks
//    the profile's root or the output did not fit (then a debug line under
//    the profile's log tag says so and out.length is 0). The document is a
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

#include "gateway/wap/wbxml_tags.h"
#include "gateway/wap/wbxml_writer.h"

namespace gw {

// How a compiler writes one attribute it recognises.
enum class WBXMLAttrKind : uint8_t {
  Choice,  // token chosen by the value; the name alone gives the default
  Date,    // token, then the value packed as an OPAQUE date
  Text,    // token, then the value as a string
  Url,     // token chosen by the value's prefix, which is cut off
};

struct WBXMLValueToken {
  const char* value;  // Choice: the whole value; Url: a prefix
  uint8_t token;
};

struct WBXMLAttribute {
  const char* name;
  WBXMLAttrKind kind;
  uint8_t token;  // Choice: the default; Url: without a known prefix
  std::span<const WBXMLValueToken> values;
};

struct WBXMLProfile {
  const char* logTag;
  const char* root;  // searched case-sensitively, with its '<'
  WBXMLDocType tags;
  int version;  // -1: the push setting WAPPushWBXMLVersion
  uint8_t publicId;
  bool pushCharset;      // WAPPushUseUTF8 chooses the charset (else UTF-8)
  const char* stopName;  // null: only an end tag finding no open element stops
  std::span<const WBXMLAttribute> attributes;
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

}  // namespace gw
