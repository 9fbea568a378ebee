// operator_blocks: the mobile operators' phone settings of Operators.ini
// (MMSCUSER/Operators.ini of the program folder) as the self-service pages
// show and send them.
//
// Contract:
//  - ReadOperatorSections(path, number): the sections that apply to the
//    number, in file order. A section name is a number prefix, optionally
//    followed by "-" and any text (the prefix is the text before the first
//    "-" without trailing blanks; an empty prefix never applies); it
//    applies when the number begins with the prefix (without regard to
//    case). Bounded: section names are read up to 128 KB in all, keys of a
//    section up to 4096 bytes of names, values cut to 4096 bytes; a key
//    given twice counts once (the first).
//  - A key's value that begins with "@@" is a visible field whose shown
//    value is the text up to the next "@@" (to the end when none follows);
//    any other value is a hidden field.
//  - AddOperatorBlock(pv, sections, rowValues): the block OperatorList (the
//    template's @@BeginOperatorList@@ .. @@EndOperatorList@@), one row per
//    section with rowValues and OperatorCountry (Country), OperatorName
//    (Operator), and the row lists IncludeOTAHidden / IncludeOTAVisible,
//    one copy per hidden / visible key with OTANAME and OTAVALUE.
//  - AddManualOperatorBlock: the same block for the sections whose
//    OTA_BEARER (default "GPRS") is "GPRS" (any case), with OperatorAPN
//    (OTA_GPRS_ACCESSPOINTNAME), OperatorUserName (OTA_PPP_AUTHNAME),
//    OperatorPassword (OTA_PPP_AUTHSECRET), each "(blank)" when missing,
//    and OperatorWAPGW (OTA_PROXY).
//  - OTAParameterNames: every key name of the sections, once each (the
//    parameters an over-the-air request may pass on).
//  Any thread.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/page_template.h"

namespace mmsc {

inline constexpr size_t kOperatorNamesMax = 128 * 1024;
inline constexpr size_t kOperatorKeyListMax = 4096;
inline constexpr size_t kOperatorValueMax = 4096;

struct OperatorSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // file order
};

std::string OperatorsIniPath();
std::vector<OperatorSection> ReadOperatorSections(const std::string& path, const std::string& number);
void AddOperatorBlock(core::PageValues& pv, const std::vector<OperatorSection>& sections,
                      const core::PageRow& rowValues);
void AddManualOperatorBlock(core::PageValues& pv, const std::vector<OperatorSection>& sections,
                            const core::PageRow& rowValues);
std::vector<std::string> OTAParameterNames(const std::vector<OperatorSection>& sections);

}  // namespace mmsc
