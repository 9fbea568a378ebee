/*
 * Turns the attributes of an OMA provisioning document into WBXML octets and picks the values
 * worth a string-table entry. PrepareProvisioning has to run first: it sets the switches in the
 * scan state and, when the table is in use, walks the whole text for repeated values.
 * ReadProvisioningAttribute then takes one attribute per call and writes it as row tokens, as a
 * start token with text, or as a literal name. The calls share the code page, string table and
 * ProvCont 1.2 flag in WBXMLScanState, so one attribute can change how later ones are written.
 */
#include "core/wap/wbxml_provisioning.h"

#include <cstring>

#include "core/key_table.h"
#include "core/util/strutil.h"
#include "core/util/values.h"

namespace core {
namespace {

constexpr size_t kMaxAttributeName = 250;
constexpr size_t kMaxAttributeValue = 8192;
// Just holds one value of kMaxCandidate characters with its NUL: 8,191 + 1 = 8,192.
constexpr size_t kMaxSeenOnce = 8192;
constexpr size_t kMinCandidate = 3;
constexpr size_t kMaxCandidate = 8191;
constexpr uint8_t kLiteral = 0x04;

struct ProvAttributeName {
  const char* text;  // as searched by the pre-scan, with its '='
  ProvAttr attr;
};
constexpr ProvAttributeName kPrescanNames[] = {
    {"type=", ProvAttr::Type}, {"name=", ProvAttr::Name}, {"value=", ProvAttr::Value}};

bool ReadSwitch(const char* key, const char* def) {
  return IsTrueValue(ReadSMSIniText("KORVEL", key, def, 100).c_str()) != 0;
}

// Compares whole entries, so "abc" is not found inside an entry "xabc". Each entry in block must
// end in NUL, since the next offset is counted from the NUL just found.
bool HasEntry(std::string_view block, std::string_view text) {
  size_t offset = 0;
  while (offset < block.size()) {
    size_t end = block.find('\0', offset);
    if (block.substr(offset, end - offset) == text) return true;
    offset = end + 1;
  }
  return false;
}

bool IsCandidate(std::string_view value, ProvAttr attr) {
  if (value.size() < kMinCandidate || value.size() > kMaxCandidate) return false;
  for (char c : value)
    if (c == '$' || c == '&' || static_cast<uint8_t>(c) >= 0x80) return false;
  return !IsProvisioningTableName(attr, value);
}

// Repeated attribute values into the string table, before the scan.
void PrescanStringTable(WBXMLScanState& state, const char* document) {
  std::string seenOnce;
  const char* p = document;
  while ((p = FindNextProvisioningAttribute(p)) != nullptr) {
    ProvAttr attr = ProvAttr::Type;
    for (const ProvAttributeName& n : kPrescanNames) {
      if (std::strncmp(p, n.text, std::strlen(n.text)) == 0) {
        attr = n.attr;
        p += std::strlen(n.text);
        break;
      }
    }
    while (*p && static_cast<uint8_t>(*p) <= 0x20) ++p;
    if (*p != '"') continue;
    const char* start = p + 1;
    const char* close = std::strchr(start, '"');
    // The rest of the document holds no further '"', so no later value could qualify.
    if (!close) break;
    std::string_view value(start, static_cast<size_t>(close - start));
    // Going on behind the closing quote keeps a "name=" inside the value from being taken for an
    // attribute.
    p = close + 1;
    if (!IsCandidate(value, attr) || HasEntry(state.table, value)) continue;
    // With "abc" met three times, the first goes into seenOnce, the second into the table, and the
    // third stops at the table check above. A value that no longer fits in seenOnce is not
    // remembered, so its next occurrence counts as a first one again.
    if (HasEntry(seenOnce, value)) {
      if (state.table.size() + value.size() + 1 <= kMaxWBXMLStringTable) {
        state.table.append(value);
        state.table.push_back('\0');
      }
    } else if (seenOnce.size() + value.size() + 1 <= kMaxSeenOnce) {
      seenOnce.append(value);
      seenOnce.push_back('\0');
    }
  }
}

void SwitchForRow(WBXMLScanState& state, ProvPage page) {
  switch (page) {
    case ProvPage::Zero:
      state.SwitchPage(0);
      break;
    case ProvPage::One:
      state.SwitchPage(1);
      break;
    case ProvPage::ZeroOrOne:
      if (state.page > 1) state.SwitchPage(0);
      break;
    case ProvPage::CurrentZero:
      break;
  }
}

// A type, name or value attribute: its row's tokens, or the attribute's
// start token and the value as text.
void WriteTableAttribute(WBXMLScanState& state, ProvAttr attr, std::string value) {
  // The lookup gets the page as it stands before any switch. The tokens follow the switch, because
  // a decoder reads them on the page then current.
  const ProvRow* row = FindProvisioningValue(attr, value, {state.page, state.provCont12, state.disablePageSwitch});
  if (row) {
    SwitchForRow(state, row->page);
    state.out.Put(row->tokens[0]);
    if (row->tokens[1]) state.out.Put(row->tokens[1]);
    return;
  }
  state.SwitchPage(0);
  state.out.Put(attr == ProvAttr::Type ? kProvTypeStart : attr == ProvAttr::Name ? kProvNameStart : kProvValueStart);
  state.AttributeText(std::move(value));
}

}  // namespace

const char* FindNextProvisioningAttribute(const char* text) {
  const char* best = nullptr;
  for (const ProvAttributeName& n : kPrescanNames) {
    const char* at = std::strstr(text, n.text);
    if (at && (!best || at < best)) best = at;
  }
  return best;
}

bool PrepareProvisioning(WBXMLScanState& state, const char* document) {
  state.provCont12 = ReadSwitch("UseOMAProvCont12", "No");
  state.disablePageSwitch = ReadSwitch("DisableOMACodePageSwitch", "No");
  state.disableLiterals = CurrentWBXMLOptions().provisioningLiteralsOff;
  // Has to be done before the scan: the string table stands in the WBXML header, ahead of the
  // body.
  if (ReadSwitch("OTAUseWBXMLStringTable", "Yes")) PrescanStringTable(state, document);
  return true;
}

const char* ReadProvisioningAttribute(WBXMLScanState& state, const char* pos) {
  XMLAttributeText name = ReadXMLAttributeName(pos, kMaxAttributeName);
  const char* next = name.next;
  bool hasValue = *next == '=';
  bool noValue = *next == '/' || *next == '>' || *next == 0;
  std::string value;
  if (hasValue) {
    XMLAttributeText v = ReadXMLAttributeValue(next, kMaxAttributeValue);
    value = std::move(v.text);
    next = v.next;
  }
  if (next == pos) ++next;  // always move on
  if (name.text.empty()) return next;

  // Names match here without regard to case, while the pre-scan is case-sensitive: TYPE="..."
  // still gets its row tokens but does not count as a repeat.
  if (EqualNoCase(name.text, "version")) {
    state.SwitchPage(0);
    if (value == "1.0") {
      state.out.Put(kProvVersion10);
    } else {
      state.out.Put(kProvVersionStart);
      state.AttributeText(value);
    }
    // "1.2" and later turn on the ProvCont 1.2 tokens for the rest of the call.
    if (value.size() >= 3 && value[0] == '1' && value[1] == '.' && value[2] > '1' && value[2] <= '9')
      state.provCont12 = true;
  } else if (EqualNoCase(name.text, "type")) {
    WriteTableAttribute(state, ProvAttr::Type, std::move(value));
  } else if (EqualNoCase(name.text, "name")) {
    WriteTableAttribute(state, ProvAttr::Name, std::move(value));
  } else if (EqualNoCase(name.text, "value")) {
    WriteTableAttribute(state, ProvAttr::Value, std::move(value));
  } else if (!state.disableLiterals) {
    state.SwitchPage(0);
    long offset = state.TableEntry(name.text);
    // TableEntry has refused the document by now; no LITERAL goes out without its offset.
    if (offset < 0) return next;
    state.out.Put(kLiteral);
    state.out.PutUintvar(static_cast<uint32_t>(offset));
    if (!noValue) state.AttributeText(std::move(value));
  }
  return next;
}

}  // namespace core
