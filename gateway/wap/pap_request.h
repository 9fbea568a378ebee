// pap_request: the reader of a PAP 1.0 push submission (an HTTP POST with a
// multipart body: the PAP control document, then the push content with its
// own headers). Its XML walkers are core/util/xml_tags.h.
//
// Contract:
//  - ParsePAPRequest reads the whole request text (header block and body)
//    and never reads outside it; any input gives either ok with at least
//    one recipient and a content of at least one byte, or ok false with the
//    badmessage reason text. Recipients come from address-value attributes
//    (a leading "wappush=" removed, cut at "@" and at "/TYPE=", any case);
//    the push-id is at most 500 characters.
//  - IsPushAddress: a recipient the gateway delivers to: an IPv4 address
//    (a datagram) or a phone number of 1 to kMaxPushNumberDigits digits
//    with an optional leading '+' (a binary SMS; 20 is the most an SMSC
//    address field holds). The reader passes recipients on as they are;
//    the handler refuses a push naming any other.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/xml_tags.h"

namespace gw {

using namespace core;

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

inline constexpr size_t kMaxPushNumberDigits = 20;
bool IsPushAddress(const std::string& recipient);


}  // namespace gw
