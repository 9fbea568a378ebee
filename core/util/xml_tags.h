// xml_tags: the two small walkers over XML text that the readers of pushed
// and posted documents use (PAP control documents, OTA and MM7 bodies):
// the next element name and an element's n-th attribute. Not an XML parser:
// no entities, no namespaces, no validation.
//
// Contract:
//  - GetNextXMLTag: from pos, the next element name (at most 100
//    characters, a closing tag's begins with '/'); pos is left on the
//    name. CDATA sections and "<!" declarations and comments are skipped
//    (nested '<' '>' counted). Empty name and pos at the end: none left.
//  - GetXMLTagAttribute: the n-th (from 1) attribute of the element whose
//    name starts at pos; names and values at most 8192 characters,
//    trailing blanks removed; quoted (either quote) or bare values. false
//    when there are fewer attributes.
//  - XMLAttributesStart / ReadXMLAttribute: the same attributes one by one,
//    for a reader that looks at them all in one pass: start at
//    XMLAttributesStart(text, pos), call ReadXMLAttribute until false.
//  - Never reads outside text; pure; any thread may call.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

std::string GetNextXMLTag(std::string_view text, size_t& pos);
bool GetXMLTagAttribute(std::string_view text, size_t pos, int n, std::string& name, std::string& value);
size_t XMLAttributesStart(std::string_view text, size_t pos);
bool ReadXMLAttribute(std::string_view text, size_t& i, std::string& name, std::string& value);

}  // namespace core
