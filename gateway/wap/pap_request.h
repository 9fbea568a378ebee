// pap_request: the reader of a PAP 1.0 push submission (an HTTP POST with a
// multipart body: the PAP control document, then the push content with its
// own headers) and the small XML walkers it uses.
//
// Contract:
//  - ParsePAPRequest reads the whole request text (header block and body)
//    and never reads outside it; any input gives either ok with at least
//    one recipient and a content of at least one byte, or ok false with the
//    badmessage reason text. Recipients come from address-value attributes
//    (a leading "wappush=" removed, cut at "@" and at "/TYPE=", any case);
//    the push-id is at most 500 characters.
//  - GetNextXMLTag: from pos, the next element name (at most 100
//    characters, a closing tag's begins with '/'); pos is left on the
//    name. CDATA sections and "<!" declarations and comments are skipped
//    (nested '<' '>' counted). Empty name and pos at the end: none left.
//  - GetXMLTagAttribute: the n-th (from 1) attribute of the element whose
//    name starts at pos; names and values at most 8192 characters,
//    trailing blanks removed; quoted (either quote) or bare values. false
//    when there are fewer attributes.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct PAPRequest {
  bool ok = false;
  std::string reason;  // badmessage-response text when not ok
  std::string pushId;
  std::vector<std::string> recipients;
  std::string contentType;  // 499
  std::string charset, sec, mac;  // 99 each
  std::string applicationId;  // 99
  std::string initiatorURI;   // 249
  int pushFlag = -1;          // -1: none
  std::string content;
};

PAPRequest ParsePAPRequest(std::string_view request);

std::string GetNextXMLTag(std::string_view text, size_t& pos);
bool GetXMLTagAttribute(std::string_view text, size_t pos, int n, std::string& name, std::string& value);

}  // namespace gw
