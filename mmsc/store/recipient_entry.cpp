/*
 * Splits one recipient list entry into its kind, address and routing suffix, and sorts the suffix
 * into a route kind. ParseRecipientEntry takes a prefix off the front and then cuts at the first
 * "/TYPE="; RouteKindOf works on the suffix this leaves. AddressWithoutSuffix makes the same cut
 * but does not look for a prefix. It is all plain text work with no shared state.
 */
#include "mmsc/store/recipient_entry.h"

#include "core/util/strutil.h"

namespace mmsc {

namespace {

struct PrefixInfo {
  const char* text;
  RecipientKind kind;
};

// Longer prefixes first: "D-TO:" before "TO:".
constexpr PrefixInfo kPrefixes[] = {
    {"D-TO:", RecipientKind::kDisplayTo}, {"D-CC:", RecipientKind::kDisplayCc}, {"BCC:", RecipientKind::kBcc},
    {"TO:", RecipientKind::kTo},          {"CC:", RecipientKind::kCc},
};

bool StartsNoCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (core::ToLowerChar(text[i]) != core::ToLowerChar(head[i])) return false;
  return true;
}

size_t FindTypeSuffix(std::string_view address) {
  for (size_t i = 0; i + 6 <= address.size(); ++i)
    if (StartsNoCase(address.substr(i), "/TYPE=")) return i;
  return std::string_view::npos;
}

}  // namespace

std::string AddressWithoutSuffix(std::string_view address) {
  size_t at = FindTypeSuffix(address);
  return std::string(at == std::string_view::npos ? address : address.substr(0, at));
}

RecipientEntry ParseRecipientEntry(std::string_view entry) {
  RecipientEntry r;
  std::string_view rest = entry;
  // At most one prefix is taken off: "TO: CC: x" gives kTo with the text "CC: x". When none
  // matches, kind keeps its default kTo and hasPrefix stays false.
  for (const PrefixInfo& p : kPrefixes) {
    if (StartsNoCase(rest, p.text)) {
      size_t end = std::string_view(p.text).size();
      while (end < rest.size() && rest[end] == ' ') ++end;
      r.kind = p.kind;
      r.hasPrefix = true;
      r.prefix = std::string(rest.substr(0, end));
      rest = rest.substr(end);
      break;
    }
  }
  r.text = std::string(rest);
  size_t at = FindTypeSuffix(rest);
  if (at == std::string_view::npos) {
    r.address = std::string(rest);
  } else {
    r.address = std::string(rest.substr(0, at));
    r.hasSuffix = true;
    // "TO: 123/TYPE=PLMN" ends as address "123" and suffix "PLMN". An entry ending right at
    // "/TYPE=" gets an empty suffix with hasSuffix true, so RouteKindOf answers kOther for it, not
    // kNone.
    r.suffix = std::string(rest.substr(at + 6));
  }
  return r;
}

RecipientRouteKind RouteKindOf(const RecipientEntry& entry) {
  if (!entry.hasSuffix) return RecipientRouteKind::kNone;
  const std::string& s = entry.suffix;
  if (StartsNoCase(s, "PLMN")) return RecipientRouteKind::kPhone;
  if (StartsNoCase(s, "WAPP")) return RecipientRouteKind::kWAPPush;
  if (StartsNoCase(s, "SMSP")) return RecipientRouteKind::kSMSPush;
  // Both colons are needed: "SMS:x" falls through to kOther.
  if (StartsNoCase(s, "SMS::")) return RecipientRouteKind::kSMS;
  if (StartsNoCase(s, "VASP:")) return RecipientRouteKind::kVASP;
  if (StartsNoCase(s, "DENY")) return RecipientRouteKind::kDeny;
  return RecipientRouteKind::kOther;
}

}  // namespace mmsc
