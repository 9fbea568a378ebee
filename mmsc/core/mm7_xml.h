// mm7_xml: the small XML readers of MM7 SOAP documents, shared by the MM7
// server (mmsc/vasp), the MM7 client of the outbound routes and the mail
// rooms: an element finder that ignores namespace prefixes, element text,
// the MM7 recipient list and line-break stripping of compact responses.
//
// Contract:
//  - Not an XML parser: no DTD is read and no entity is expanded here (the
//    callers decode the five named entities and character references with
//    DecodeXMLEntities, nothing more). The request text is only read:
//    nothing is written into it, not even a temporary NUL.
//  - FindXMLElement(path, index, text): the content of an element, or
//    nothing. path is a name or names joined by '/' ("Recipients/To").
//    A tag matches a name when its name is that name (any case), alone or
//    after a prefix of letters and digits and ':' ("mm7:SubmitReq"); a
//    letter or digit right after the name is another name ("Sender" never
//    matches "SenderAddress"). Earlier steps take the first match; on the
//    last step index counts the matches from 0, nested namesakes included.
//    The content starts after the start tag and its white space and ends
//    before the matching end tag (depth counted; comments, processing
//    instructions, CDATA and declarations are skipped, not counted), its
//    trailing white space not included; "<x/>" has empty content. An
//    element without its end tag is not found. Work is linear in the text.
//  - GetXMLElementText(name, stripTags, text, size): the content of the
//    first match (index 0), at most size - 1 bytes; with stripTags every
//    tag is removed with the white space after it ("<Number>+491</Number>"
//    gives "+491"). Nothing when absent; an empty text when present empty.
//  - ParseMM7Recipients(text, list): appends the entries of Recipients/To,
//    /Cc and /Bcc ("TO: ", "CC: ", "BCC: ", and "D-TO: ", "D-CC: " for
//    addresses whose tag says displayOnly="true"; a display-only Bcc is
//    dropped), else of every Recipient element ("TO: "). Each address is
//    a text run (at most 999 bytes) with entities decoded, control
//    characters removed and everything from "/TYPE=" (any case) on
//    removed, so a submitter never chooses a route; "/TYPE=PLMN" is added
//    when it holds no '@'. The list never grows past kMM7MaxRecipients.
//  - StripLineBreaks: every CR or LF is removed with the white space
//    (bytes up to 0x20) after it.
//  - Pure; any thread may call.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

inline constexpr size_t kMM7MaxRecipients = 1000000;
inline constexpr size_t kMM7AddressMax = 999;

std::optional<std::string_view> FindXMLElement(std::string_view path, size_t index, std::string_view text);
std::optional<std::string> GetXMLElementText(std::string_view name, bool stripTags, std::string_view text,
                                             size_t size);
// The first of several element names that is present (see the table of
// values read from a request), else nothing.
std::optional<std::string> GetFirstXMLElementText(std::initializer_list<std::string_view> names, bool stripTags,
                                                  std::string_view text, size_t size);
void ParseMM7Recipients(std::string_view text, std::vector<std::string>& list);
void StripLineBreaks(std::string& text);

// The recipient address form of ParseMM7Recipients: control characters and
// any "/TYPE=" suffix removed, "/TYPE=PLMN" added without '@'.
std::string MM7RecipientAddress(std::string_view address);

}  // namespace mmsc
