// vasp_route_message: sender in the subject, header recipients (see
// vasp_route_message.h).
#include "mmsc/core/vasp_route_message.h"

#include <strings.h>

#include <atomic>
#include <optional>

#include "core/util/values.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

// Prepares a queued message for an outbound route in two independent ways. EmbedSenderAddress
// strips an older sender tag from the subject, shortens the sender and puts a new tag in front,
// all within a fixed length. CollectMMSHeaderRecipients walks the binary header field by field and
// turns the address fields into prefixed text. Both cut their results with CutUTF8, so a shortened
// text does not end in half a character.
constexpr size_t kSubjectCopy = 149;
constexpr size_t kTagMax = 39;  // before its ')'
constexpr size_t kEmbeddedMax = 40;
constexpr size_t kRecipientMax = 500;

std::atomic<bool> gEnabledNoted{false};

std::string MMSCValue(const char* key, size_t size) {
  char value[512];
  MMSCIniGetProfileString("MMSC", key, "", value, static_cast<int>(size < sizeof value ? size : sizeof value));
  return value;
}

// Once a process: the setting records that the feature is in use.
void NoteFeatureInUse() {
  // The exchange lets exactly one caller through, even when several threads arrive together; the
  // others return at once.
  if (gEnabledNoted.exchange(true, std::memory_order_acq_rel)) return;
  if (!core::IsTrueValue(MMSCValue("EmbedSenderAddressEnabled", 100).c_str()))
    MMSCIniWriteProfileString("MMSC", "EmbedSenderAddressEnabled", "Yes");
}

size_t FindNoCase(std::string_view text, std::string_view what) {
  // Adding on the left avoids the wrap that text.size() - what.size() would give for a text
  // shorter than what.
  for (size_t i = 0; i + what.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, what.data(), what.size()) == 0) return i;
  return std::string_view::npos;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return true;  // an empty view may have no data at all
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The subject without the tag of an earlier pass.
std::string WithoutOldTag(std::string_view subject) {
  size_t tag = FindNoCase(subject, "(FM:");
  if (tag == std::string_view::npos) return std::string(subject);
  std::string_view before = subject.substr(0, tag);
  std::string_view prefix = before;
  while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.remove_suffix(1);
  size_t close = subject.find(')', tag);
  // A tag without its ')' takes the remainder of the subject with it.
  std::string_view rest = close == std::string_view::npos ? std::string_view() : subject.substr(close + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // A reply prefix on both sides of the tag is kept once: "Re: (FM:bob) Re: Lunch" gives "Re:
  // Lunch". With nothing before the tag the prefix is empty and matches, so only the rest is
  // returned.
  if (prefix.size() <= 5 && StartsNoCase(rest, prefix)) return std::string(rest);
  return std::string(before) + std::string(rest);
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  for (unsigned char c : text)
    if (c >= ' ' && c != 0x7F) out += static_cast<char>(c);
  return out;
}

// The address of one To, Cc or Bcc value [v, next); nothing to take.
std::optional<std::string_view> AddressOf(const uint8_t* v, const uint8_t* next) {
  if (v >= next) return std::nullopt;
  const uint8_t* text = v;
  const uint8_t* limit = next;
  if (*v >= 0x80 || *v == 0) return std::nullopt;  // a short integer or an empty text
  if (*v < 0x20) {  // Value-length Charset Text
    const uint8_t* p = v + 1;
    size_t length = *v;
    // 0x1F announces a length in uintvar form; a smaller first octet is the length itself.
    if (*v == 0x1F) {
      std::optional<uint32_t> n = core::DecodeWSPUintvar(p, next);
      if (!n) return std::nullopt;
      length = *n;
    }
    // Compared before it is added, so that limit cannot pass the end of the field.
    if (length > static_cast<size_t>(next - p)) return std::nullopt;
    limit = p + length;
    // Decoded only to move p past the charset to the text; the charset itself is not used.
    if (!core::DecodeWSPIntegerValue(p, limit)) return std::nullopt;
    text = p;
  }
  if (text < limit && *text == 0x7F) ++text;  // a quote before a text of high octets
  const uint8_t* nul = text;
  while (nul < limit && *nul != 0) ++nul;
  // The text must close with a NUL inside its own value, or the view would run into the next
  // field.
  if (nul >= limit || nul == text) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(nul - text));
}

const char* PrefixOf(uint8_t code) {
  switch (code) {
    case 0x97: return "TO:";
    case 0x82: return "CC:";
    case 0x81: return "BCC:";
    default: return nullptr;
  }
}

}  // namespace

void ForgetEmbedSenderNoteForTests() { gEnabledNoted.store(false); }

std::string_view CutUTF8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  auto continuation = [&text](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // Back to the first octet of the character the cut would split (at most
  // three back); stray continuation octets are no character to keep whole.
  size_t cut = max;
  // Example: in the octets 61 C3 A9 with max 2, the octet at 2 is a continuation, so the cut moves
  // back to C3 at 1 and only 61 is kept.
  for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
  if (continuation(cut) || static_cast<unsigned char>(text[cut]) < 0xC0) cut = max;
  return text.substr(0, cut);
}

std::string EmbedSenderAddress(std::string_view sender, std::string_view subject) {
  NoteFeatureInUse();
  std::string cleaned = WithoutOldTag(CutUTF8(subject, kSubjectCopy));
  std::string from = WithoutControls(CutUTF8(sender, kSubjectCopy));
  size_t at = from.find('@');
  if (at != std::string::npos) {
    std::string domain = MMSCValue("EmbedSenderDefaultDomain", 100);
    if (domain.empty()) domain = MMSCValue("DomainName", 100);
    // The whole domain has to match, not just its end, so a subdomain of the default one stays in
    // the tag.
    if (!domain.empty() && strcasecmp(from.c_str() + at + 1, domain.c_str()) == 0) from.resize(at);
  }
  std::string result(CutUTF8("(FM:" + from, kTagMax));
  result += ')';
  // A sender of 20 bytes makes a tag of 25; with the blank that is 26, leaving 14 for the subject.
  // A tag of the full 40 bytes leaves no room and the subject is dropped.
  if (result.size() < kEmbeddedMax) {
    result += ' ';
    result += CutUTF8(cleaned, kEmbeddedMax - result.size());
  }
  return result;
}

std::vector<std::string> CollectMMSHeaderRecipients(const uint8_t* start, const uint8_t* end) {
  std::vector<std::string> out;
  if (!start || !end) return out;
  const uint8_t* p = start;
  while (p < end) {
    uint8_t code = *p;
    if (code == 0x84) break;  // Content-Type: the last header field
    // The field name is skipped as a value too, which also steps over names written as text.
    const uint8_t* value = core::SkipWSPValue(p, end);
    const uint8_t* next = core::SkipWSPValue(value, end);
    // Stops when a skip makes no progress, since the loop would otherwise stay on the same octet
    // forever.
    if (next <= p) break;
    const char* prefix = PrefixOf(code);
    if (prefix) {
      std::optional<std::string_view> address = AddressOf(value, next);
      if (address) {
        std::string_view text = *address;
        size_t type = FindNoCase(text, "/TYPE=");
        // Drops the address type: "+123/TYPE=PLMN" in a To field becomes "TO:+123". An address
        // with nothing before the type is left out.
        if (type != std::string_view::npos) text = text.substr(0, type);
        std::string entry = std::string(prefix) + std::string(text);
        if (!text.empty()) out.emplace_back(CutUTF8(entry, kRecipientMax));
      }
    }
    p = next;
  }
  return out;
}

}  // namespace mmsc
