// sender_pool: see sender_pool.h.
#include "mmsc/mail/sender_pool.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/debug_log.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace mmsc {
namespace {

// Picks the sender number for an SMS made from a mail and records the conversation in Tobrin's
// store. SMSEMailTrackSender drives it: it reads the settings, then either records the sender it
// was given or has the pool text split into entries, expanded into candidates and matched one by
// one against the store. No state is kept here between calls; what one call records through Tobrin
// is what later calls look up. Record and LookUp call through Tobrin's function pointers
// unchecked, so TrackingBound must have returned true first.
constexpr const char* kTag = "ThreadRouteSMTPIn";
constexpr size_t kNumberDigitsMax = 18;  // fits 64 bits with room to count on

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// A number of a range: an optional '+', then 1 to 18 digits.
std::optional<uint64_t> RangeNumber(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A value of 18 digits stays below 10^18, so neither the multiplication below nor a loop that
  // counts one past the value can overflow 64 bits.
  if (text.empty() || text.size() > kNumberDigitsMax) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

struct SenderPoolRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

// Nothing means that the entry is no range and is to be used as written: "-5", "100-" and "12-ab"
// all end that way. A reversed range shrinks to its first number, so "105-101" becomes 105 to 105.
std::optional<SenderPoolRange> RangeOf(std::string_view entry) {
  size_t dash = entry.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::optional<uint64_t> a = RangeNumber(entry.substr(0, dash));
  std::optional<uint64_t> b = RangeNumber(entry.substr(dash + 1));
  if (!a || !b) return std::nullopt;
  return SenderPoolRange{*a, *b < *a ? *a : *b};
}

// The pool's entries, trimmed, empty ones left out.
std::vector<std::string_view> Entries(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> out;
  text = text.substr(0, kSenderPoolTextMax);
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = Trimmed(text.substr(0, comma));
    if (!entry.empty()) out.push_back(entry);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The buffer has one byte more than size for the terminating NUL, and is cut back to the C
// string's length so that the padding does not become part of the value.
std::string MMSCValue(const char* key, size_t size) {
  std::string value(size + 1, '\0');
  MMSCIniGetProfileString("MMSC", key, "", value.data(), static_cast<int>(value.size()));
  value.resize(std::strlen(value.c_str()));
  return value;
}

// Loading comes first because the two pointers are tested only once the library is there.
bool TrackingBound() { return LoadTobrinDLL() && Tobrin.sqlSMSEMailTrackGet && Tobrin.sqlSMSEMailTrackAdd; }

void Record(const std::string& sender, const std::string& recipient, const std::string& email,
            const std::string& subject) {
  Tobrin.sqlSMSEMailTrackAdd(sender.c_str(), recipient.c_str(), email.c_str(), subject.c_str());
}

struct TrackedConversation {
  bool exists = false;
  std::string email;
  time_t recorded = 0;
};

TrackedConversation LookUp(const std::string& sender, const std::string& recipient) {
  char email[kSqlTextSize] = "";
  char subject[kSqlTextSize] = "";
  TrackedConversation c;
  c.exists = Tobrin.sqlSMSEMailTrackGet(sender.c_str(), recipient.c_str(), email, subject, &c.recorded) != 0;
  c.email = email;
  return c;
}

// The pool's choice for a new mail from email to recipient; empty when the
// pool offers nothing.
std::string ChooseFromPool(const std::vector<std::string>& candidates, const std::string& recipient,
                           const std::string& email) {
  const char* R = recipient.c_str();
  const char* E = email.c_str();
  std::string oldest;
  // Starting from now keeps out conversations stamped in the future; if all candidates have such
  // stamps, the result is empty. With recorded times 90, 70 and 70, the second candidate wins,
  // since the third is not older.
  time_t oldestTime = WallClockSeconds();
  for (const std::string& candidate : candidates) {
    TrackedConversation c = LookUp(candidate, recipient);
    if (!c.exists) {
      core::WriteDebugLogF(kTag, "Allocated sender address %s for %s to %s", candidate.c_str(), E, R);
      return candidate;
    }
    if (core::EqualNoCase(c.email, email)) {
      core::WriteDebugLogF(kTag, "Reallocated (repeat) sender address %s for %s to %s", candidate.c_str(), E, R);
      return candidate;
    }
    // Not newer than now, and older than any seen: a pool used up within
    // the current second still gives its first number again.
    if (oldest.empty() ? c.recorded <= oldestTime : c.recorded < oldestTime) {
      oldest = candidate;
      oldestTime = c.recorded;
    }
  }
  if (!oldest.empty())
    core::WriteDebugLogF(kTag, "Reallocated (forced) sender address %s for %s to %s", oldest.c_str(), E, R);
  return oldest;
}

}  // namespace

std::vector<std::string> ParseSenderPool(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view entry : Entries(text)) {
    if (out.size() >= kMaxSenderCandidates) break;
    std::optional<SenderPoolRange> range = RangeOf(entry);
    if (!range) {
      out.emplace_back(entry);
      continue;
    }
    // The numbers are rebuilt from their values, so leading zeros are lost: "007-009" gives 7, 8
    // and 9.
    if (range->first == 0) continue;
    for (uint64_t n = range->first; n <= range->last && out.size() < kMaxSenderCandidates; ++n)
      out.push_back(std::to_string(n));
  }
  return out;
}

std::string FirstSenderPoolEntry(const std::string& text) {
  const std::string head = text.substr(0, text.find(','));
  std::vector<std::string_view> entries = Entries(head);
  if (entries.empty()) return "";
  std::optional<SenderPoolRange> range = RangeOf(entries.front());
  return range ? std::to_string(range->first) : std::string(entries.front());
}

// The sender is both input and output: a number passed in is kept, an empty one may be filled in.
// With tracking switched off nothing is recorded, whichever way the sender came about.
void SMSEMailTrackSender(std::string& sender, const std::string& recipient, const std::string& email,
                         const std::string& subject) {
  if (!TrackingBound()) return;
  if (!core::IsTrueValue(MMSCValue("SMSEMailTrackSender", 20).c_str())) {
    if (sender.empty()) sender = FirstSenderPoolEntry(MMSCValue("SMSEMailSender", kSenderPoolTextMax));
    return;
  }
  if (!sender.empty()) {
    Record(sender, recipient, email, subject);
    return;
  }
  std::string pool = MMSCValue("SMSEMailSender", kSenderPoolTextMax);
  if (Trimmed(pool).empty()) {
    Record("", recipient, email, subject);
    return;
  }
  // A pool such as ", ," is not blank but yields no candidates; the sender then stays empty and
  // nothing is recorded.
  sender = ChooseFromPool(ParseSenderPool(pool), recipient, email);
  if (!sender.empty()) Record(sender, recipient, email, subject);
}

}  // namespace mmsc
