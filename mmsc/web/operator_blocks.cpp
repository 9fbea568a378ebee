// operator_blocks: Operators.ini for the phone settings pages (see
// operator_blocks.h).
#include "mmsc/web/operator_blocks.h"

#include <strings.h>

#include "core/page_files.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

// The text before the first '-' without trailing blanks: "4670 -North" gives "4670". With no '-'
// find returns npos, and the whole name is the prefix. The cast keeps bytes from 0x80 up from
// counting as negative and being trimmed as blanks.
std::string Prefix(const std::string& sectionName) {
  std::string prefix = sectionName.substr(0, sectionName.find('-'));
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) <= 0x20) prefix.pop_back();
  return prefix;
}

// Points into s.keys, so the result holds only while the section stays unchanged. Null tells a
// missing key from one with an empty value.
const std::string* Value(const OperatorSection& s, const char* key) {
  for (const auto& [k, v] : s.keys) {
    if (strcasecmp(k.c_str(), key) == 0) return &v;
  }
  return nullptr;
}

// The default stands in for a missing key only; a key present with an empty value gives "".
std::string ValueOr(const OperatorSection& s, const char* key, const char* def) {
  const std::string* v = Value(s, key);
  return v ? *v : def;
}

bool IsVisible(const std::string& value) { return value.rfind("@@", 0) == 0; }

// Needs a value that passed IsVisible, since it skips two characters unchecked. For
// "@@internet@@note" the second mark is at 10, so 10 - 2 = 8 characters are taken: "internet".
std::string ShownValue(const std::string& value) {
  size_t end = value.find("@@", 2);
  return value.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

OperatorSection ReadSection(const std::string& path, const std::string& name) {
  OperatorSection s{name, {}};
  size_t names = 0;
  for (auto& [key, value] : ini::GetSection(path, name)) {
    if (key.empty()) continue;  // no parameter without a name
    // Counted before the duplicate test, so repeated keys use up the allowance too. The extra 1
    // makes even short names cost something; a total of exactly kOperatorKeyListMax still passes.
    names += key.size() + 1;
    if (names > kOperatorKeyListMax) break;
    if (Value(s, key.c_str())) continue;
    if (value.size() > kOperatorValueMax) value.resize(kOperatorValueMax);
    s.keys.emplace_back(std::move(key), std::move(value));
  }
  return s;
}

// Called twice per section, once for each value of visible, so every key lands in exactly one of
// the two lists. Each key adds an empty entry to items along with its values, which keeps both
// vectors the same length.
core::PageList KeyList(const OperatorSection& s, const char* listName, bool visible) {
  core::PageList list{listName, {}, -1, false};
  for (const auto& [key, value] : s.keys) {
    if (IsVisible(value) != visible) continue;
    list.items.emplace_back();
    list.itemValues.push_back({{"OTANAME", key, false, {}}, {"OTAVALUE", visible ? ShownValue(value) : value, false, {}}});
  }
  return list;
}

}  // namespace

std::string OperatorsIniPath() {
  std::string folder = core::ResolvedPageFolder("MMSCUSER");
  // The empty path is passed on as "no file": ReadOperatorSections answers it with no sections.
  if (folder.empty()) return "";
  return osf::FindFileNoCase(folder, "Operators.ini");
}

std::vector<OperatorSection> ReadOperatorSections(const std::string& path, const std::string& number) {
  std::vector<OperatorSection> out;
  if (path.empty()) return out;
  size_t names = 0;
  for (const std::string& name : ini::GetSectionNames(path)) {
    names += name.size() + 1;
    if (names > kOperatorNamesMax) break;
    std::string prefix = Prefix(name);
    // Only the prefix's length is compared: "4670-North" applies to "46701234567" but not to
    // "467", which ends too early. Matching sections do not exclude each other, so a longer prefix
    // does not replace a shorter one.
    if (prefix.empty() || strncasecmp(number.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    out.push_back(ReadSection(path, name));
  }
  return out;
}

void AddOperatorBlock(core::PageValues& pv, const std::vector<OperatorSection>& sections,
                      const core::PageRow& rowValues) {
  core::PageBlock block{"OperatorList", {}};
  for (const OperatorSection& s : sections) {
    core::PageRow row = rowValues;
    row.push_back({"OperatorCountry", ValueOr(s, "Country", ""), false, {}});
    row.push_back({"OperatorName", ValueOr(s, "Operator", ""), false, {}});
    block.rows.push_back(std::move(row));
    // Pushed once per row, so rowLists[i] belongs to rows[i].
    block.rowLists.push_back({KeyList(s, "IncludeOTAHidden", false), KeyList(s, "IncludeOTAVisible", true)});
  }
  // Added even when no section applied; the block then has no rows.
  pv.blocks.push_back(std::move(block));
}

void AddManualOperatorBlock(core::PageValues& pv, const std::vector<OperatorSection>& sections,
                            const core::PageRow& rowValues) {
  core::PageBlock block{"OperatorList", {}};
  for (const OperatorSection& s : sections) {
    // A section that names no bearer counts as GPRS and is shown.
    if (strcasecmp(ValueOr(s, "OTA_BEARER", "GPRS").c_str(), "GPRS") != 0) continue;
    core::PageRow row = rowValues;
    row.push_back({"OperatorCountry", ValueOr(s, "Country", ""), false, {}});
    row.push_back({"OperatorName", ValueOr(s, "Operator", ""), false, {}});
    row.push_back({"OperatorAPN", ValueOr(s, "OTA_GPRS_ACCESSPOINTNAME", "(blank)"), false, {}});
    row.push_back({"OperatorUserName", ValueOr(s, "OTA_PPP_AUTHNAME", "(blank)"), false, {}});
    row.push_back({"OperatorPassword", ValueOr(s, "OTA_PPP_AUTHSECRET", "(blank)"), false, {}});
    row.push_back({"OperatorWAPGW", ValueOr(s, "OTA_PROXY", ""), false, {}});
    block.rows.push_back(std::move(row));
  }
  pv.blocks.push_back(std::move(block));
}

std::vector<std::string> OTAParameterNames(const std::vector<OperatorSection>& sections) {
  std::vector<std::string> names;
  for (const OperatorSection& s : sections) {
    for (const auto& [key, value] : s.keys) {
      bool seen = false;
      // Compared without regard to case, as Value does; the spelling met first is the one
      // returned.
      for (const std::string& n : names) seen = seen || strcasecmp(n.c_str(), key.c_str()) == 0;
      if (!seen) names.push_back(key);
    }
  }
  return names;
}

}  // namespace mmsc
