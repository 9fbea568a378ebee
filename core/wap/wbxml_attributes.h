// wbxml_attributes: the attribute-start and attribute-value tokens of every
// document type the gateway compiles, declared once as data beside the tag
// tables. A compiler's profile points at its list; the frame's attribute
// rule reads it (the push, OTA, DRM, ROAP, EMN and push-to-talk lists), and
// the provisioning rule and its string-table pre-scan read the same
// provisioning rows.
//
// Contract:
//  - Constant data; FindProvisioningValue and IsProvisioningTableName only
//    read it. Any thread may call.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace core {

// How a compiler writes one attribute it recognises.
enum class WBXMLAttrKind : uint8_t {
  Choice,          // token chosen by the value; the name alone gives the default
  Date,            // token, then the value packed as an OPAQUE date
  Text,            // token, then the value as a string
  Url,             // token chosen by the value's prefix, which is cut off
  TokenOrText,     // with a value: the value's own token alone, else token and string
  StartThenValue,  // token at once; a value: its value token, else the string
};

struct WBXMLValueToken {
  const char* value;  // Choice, TokenOrText, StartThenValue: the whole value; Url: a prefix
  uint8_t token;
};

struct WBXMLAttribute {
  const char* name;  // compared as a prefix of the text
  WBXMLAttrKind kind;
  uint8_t token;  // Choice: the default; Url: without a known prefix
  std::span<const WBXMLValueToken> values;
  // TokenOrText: the value tokens apply only right after one of these
  // attribute octets (none listed: always).
  std::span<const uint8_t> after = {};
  bool caseSensitive = false;  // the name compared with its case
};

namespace wbxml_attrs {
extern const std::span<const WBXMLAttribute> kSI;
extern const std::span<const WBXMLAttribute> kSL;
extern const std::span<const WBXMLAttribute> kCO;
extern const std::span<const WBXMLAttribute> kOTA;
extern const std::span<const WBXMLAttribute> kPoC;
extern const std::span<const WBXMLAttribute> kDRM;
extern const std::span<const WBXMLAttribute> kROAP;
extern const std::span<const WBXMLAttribute> kEMN;
}  // namespace wbxml_attrs

// ---- OMA client provisioning: the type, name and value tokens

enum class ProvAttr : uint8_t { Type, Name, Value };

// The attribute code page a row's tokens belong to.
enum class ProvPage : uint8_t {
  Zero,        // switch to page 0
  One,         // switch to page 1
  ZeroOrOne,   // keep page 0 or 1, else switch to 0
  CurrentZero  // only while the current page is 0 (no switch)
};

enum class ProvCondition : uint8_t {
  None,
  ProvCont12,      // only in ProvCont 1.2 mode
  PageOne,         // not when DisableOMACodePageSwitch is on
  PageOneAnd12,    // both
};

struct ProvRow {
  ProvAttr attr;
  const char* text;
  ProvPage page;
  uint8_t tokens[2];  // written in order; a second 0 is not written
  ProvCondition condition;
  bool prescanName;  // counts as a table name in the string-table pre-scan
};

// Attribute-start tokens when a value is not in the table.
constexpr uint8_t kProvTypeStart = 0x50;
constexpr uint8_t kProvNameStart = 0x05;
constexpr uint8_t kProvValueStart = 0x06;
constexpr uint8_t kProvVersionStart = 0x45;
constexpr uint8_t kProvVersion10 = 0x46;

struct ProvContext {
  uint8_t currentPage;
  bool provCont12;
  bool disablePageSwitch;
};

// The row for the value of a type, name or value attribute (ignoring
// case) whose condition holds, or null.
const ProvRow* FindProvisioningValue(ProvAttr attr, std::string_view value, const ProvContext& context);
// True when the value is one of the table names of attr that the pre-scan
// keeps out of the string table, whatever the settings.
bool IsProvisioningTableName(ProvAttr attr, std::string_view value);

}  // namespace core
