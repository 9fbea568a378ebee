// recipient_entry: one entry of the recipient list every accepted message
// carries: a kind prefix ("TO: ", "CC: ", "BCC: ", the display-only
// "D-TO: " and "D-CC: ", or none: To), the address, and the routing suffix
// ("/TYPE=PLMN", "/TYPE=WAPP[:template]", "/TYPE=SMSP[:template]",
// "/TYPE=SMS::route", "/TYPE=VASP:route[:route]", "/TYPE=DENY").
//
// Contract:
//  - ParseRecipientEntry never fails: prefixes and "/TYPE=" are found
//    without regard to case; blanks after the prefix are skipped. prefix
//    is the entry's prefix as written (with its blanks), address the text
//    before "/TYPE=", suffix the text after "/TYPE=" (empty when none).
//  - RouteKindOf reads the suffix on its first 4 or 5 characters.
//  - Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace mmsc {

enum class RecipientKind { kTo, kCc, kBcc, kDisplayTo, kDisplayCc };
enum class RecipientRouteKind { kNone, kPhone, kWAPPush, kSMSPush, kSMS, kVASP, kDeny, kOther };

struct RecipientEntry {
  RecipientKind kind = RecipientKind::kTo;
  bool hasPrefix = false;
  std::string prefix;   // as written, blanks after it included
  std::string text;     // the entry after its prefix (address and suffix as written)
  std::string address;  // without prefix and suffix
  bool hasSuffix = false;
  std::string suffix;   // after "/TYPE="
  bool DisplayOnly() const { return kind == RecipientKind::kDisplayTo || kind == RecipientKind::kDisplayCc; }
  // The address with its suffix, as it stands after the prefix.
  const std::string& AddressWithSuffix() const { return text; }
};

RecipientEntry ParseRecipientEntry(std::string_view entry);
RecipientRouteKind RouteKindOf(const RecipientEntry& entry);
// The address before any "/TYPE=" suffix.
std::string AddressWithoutSuffix(std::string_view address);

}  // namespace mmsc
