// sms_fields: shared message fields of the UCP and CIMD engines (see
// sms_fields.h).
#include "platform/smsclink/sms_fields.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plomet/engine/sms_text.h"

namespace smsclink {
namespace {

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes from 0x80 up can be. The second loop stops at a, so an all-blank text gives an empty one.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Checks neither length nor digits: the caller must have made sure that at and at + 1 both hold a
// digit, as SmscStamp does.
int Two(const std::string& s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

std::string StampText(const Stamp& s) {
  if (!s.known) return "0000000000";
  char buf[16];
  // The remainders keep each part to two digits, so a year of 2026 or 26 prints as "26".
  snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d", s.year % 100, s.month % 100, s.day % 100, s.hour % 100,
           s.minute % 100);
  return buf;
}

}  // namespace

std::string OptionValue(const std::string& options, const char* key) {
  size_t keyLen = strlen(key);
  size_t pos = 0;
  // The last item ends at options.size(), which sets pos one past it and ends the loop.
  while (pos <= options.size()) {
    size_t end = options.find(';', pos);
    if (end == std::string::npos) end = options.size();
    std::string item = Trim(options.substr(pos, end - pos));
    // The size test comes first so that item[keyLen] exists. Requiring '=' right there rejects
    // longer keys with the same beginning, and also "Key =x", since only the ends of the item are
    // trimmed. The first match wins.
    if (item.size() > keyLen && item[keyLen] == '=' && strncasecmp(item.c_str(), key, keyLen) == 0)
      return Trim(item.substr(keyLen + 1));
    pos = end + 1;
  }
  return std::string();
}

unsigned ValidityMinutes(const std::string& validity) {
  std::string v = Trim(validity);
  size_t i = 0;
  while (i < v.size() && isdigit(static_cast<unsigned char>(v[i]))) ++i;
  // At most one character may follow the digits, so "12h" passes while "12 h" and "90min" give 0.
  // The limit of seven digits bounds n before it is multiplied.
  if (i == 0 || i > 7 || i + 1 < v.size()) return 0;
  unsigned long n = strtoul(v.substr(0, i).c_str(), nullptr, 10);
  char unit = i < v.size() ? static_cast<char>(tolower(static_cast<unsigned char>(v[i]))) : 'm';
  unsigned long minutes = unit == 'd' ? n * 1440 : unit == 'h' ? n * 60 : unit == 'm' ? n : 0;
  // Caps long periods at 16777215 minutes: "9999999h" would be 599999940. The cap also keeps the
  // rounding additions in GsmRelativeValidity from wrapping.
  return minutes > 0xFFFFFFu ? 0xFFFFFFu : static_cast<unsigned>(minutes);
}

uint8_t GsmRelativeValidity(unsigned minutes) {
  // Code 0 means five minutes, the shortest period there is. Zero minutes gives it too, so a
  // caller that means "no validity" must decide that before calling.
  if (minutes <= 5) return 0;
  // Steps of five minutes up to 12 hours: 6 minutes becomes code 1 (10 minutes), 720 becomes 143.
  if (minutes <= 720) return static_cast<uint8_t>((minutes + 4) / 5 - 1);
  // Half-hour steps on top of 12 hours: 721 gives 144 (12.5 hours), 1440 gives 167.
  if (minutes <= 1440) return static_cast<uint8_t>(143 + (minutes - 720 + 29) / 30);
  // Whole days from here: 1441 minutes round up to 2 days, code 168, and 30 days give 196.
  if (minutes <= 30u * 1440) return static_cast<uint8_t>(166 + (minutes + 1439) / 1440);
  // Whole weeks: 43201 minutes, just over 30 days, round up to 5 weeks, code 197. From 63 weeks on
  // the code stays at 255, the largest an octet holds.
  unsigned weeks = (minutes + 10079) / 10080;
  return static_cast<uint8_t>(weeks >= 63 ? 255 : 192 + weeks);
}

Stamp SmscStamp(const std::string& digits, StampOrder order) {
  Stamp s;
  // Length and digits are checked before Two reads any position; a text that fails comes back with
  // known still false.
  if (digits.size() != 10 && digits.size() != 12) return s;
  for (char c : digits)
    if (!isdigit(static_cast<unsigned char>(c))) return s;
  // Only the first three pairs depend on the order. "0102261530" read DayFirst is 1 February 26,
  // 15:30, which StampText writes as "2602011530".
  if (order == StampOrder::DayFirst) {
    s.day = Two(digits, 0);
    s.month = Two(digits, 2);
    s.year = Two(digits, 4);
  } else {
    s.year = Two(digits, 0);
    s.month = Two(digits, 2);
    s.day = Two(digits, 4);
  }
  s.hour = Two(digits, 6);
  s.minute = Two(digits, 8);
  s.second = digits.size() == 12 ? Two(digits, 10) : 0;
  // A stamp out of range keeps its parsed parts but is not known, so a receipt shows it as ten
  // zeros.
  s.known = s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= 31 && s.hour < 24 && s.minute < 60;
  return s;
}

std::string ReceiptText(const std::string& id, int flags, const Stamp& submitted, const Stamp& done,
                        unsigned error) {
  bool delivered = flags & kFlagReceiptDelivered;
  // Delivered wins when both flags are set. With neither flag the state is REJECTD, whether or not
  // kFlagReceiptFailed is there.
  const char* stat = delivered ? "DELIVRD" : (flags & kFlagReceiptIntransit) ? "ENROUTE" : "REJECTD";
  char head[200];
  snprintf(head, sizeof head, "id:%s sub:001 dlvrd:%03d submit date:", id.empty() ? "unknown" : id.c_str(),
           delivered ? 1 : 0);
  char tail[64];
  // The mask keeps the error to three hex digits: 0x1234 is written as "234".
  snprintf(tail, sizeof tail, " stat:%s err:%03X", stat, error & 0xFFF);
  return std::string(head) + StampText(submitted) + " done date:" + StampText(done) + tail;
}

Receipt ResolveReceipt(MessageIdLookup lookup, const std::string& connection, const std::string& smscReference,
                       int stateFlags) {
  Receipt r;
  r.flags = kFlagReceipt | stateFlags;
  char local[kLocalIdSize] = "";
  char account[kAccountSize] = "";
  // The look-up is given no buffer sizes, so it must keep to kLocalIdSize and kAccountSize. A hit
  // that leaves the local id empty counts as not found.
  if (lookup && !smscReference.empty() && lookup(connection.c_str(), smscReference.c_str(), local, account) &&
      local[0]) {
    // Ends both texts inside their buffers even if the look-up filled them to the last byte.
    local[kLocalIdSize - 1] = '\0';
    account[kAccountSize - 1] = '\0';
    r.messageId = local;
    if (account[0]) r.extras = "RouteToLocalUser=" + CleanItem(account);
    return r;
  }
  r.messageId = CleanItem(smscReference);
  r.extras = "ResolveReceiptID=Yes";
  return r;
}

std::string TextOf(const char* s) { return s ? std::string(s) : std::string(); }

std::string UserNameOf(const void* settings) {
  if (!settings) return std::string();
  const char* user = static_cast<const char*>(settings);
  // strnlen stops at the end of the field, so a name that fills all 150 bytes without a terminator
  // is not read past.
  return std::string(user, strnlen(user, 150));
}

void RecordReference(MessageIdStore store, const std::string& connection, const std::string& reference,
                     const std::string& options, const std::string& sender, const std::string& recipient) {
  std::string ownId = CleanItem(OptionValue(options, "OurMsgId"));
  // An account is not required: without LocalUser in the options an empty one is stored.
  if (!store || ownId.empty() || reference.empty()) return;
  std::string account = CleanItem(OptionValue(options, "LocalUser"));
  store(connection.c_str(), reference.c_str(), ownId.c_str(), account.c_str(), sender.c_str(), recipient.c_str());
}

bool MakeMessageBody(int dcs, int binary, const std::string& data, size_t udhOctets, MessageBody& out) {
  // Clears what an earlier call left in out. When the hex is bad, only gsm has been set and both
  // texts are empty.
  out = MessageBody();
  plomet::Alphabet alphabet = plomet::AlphabetOf(static_cast<uint32_t>(dcs));
  out.gsm = alphabet == plomet::Alphabet::Gsm7;
  if (binary) {
    std::string octets;
    if (!plomet::HexDecode(data, octets)) return false;
    if (out.gsm)
      out.septets = plomet::UnpackSeptets(octets, udhOctets);
    else
      out.octets = std::move(octets);
  } else if (out.gsm) {
    out.septets = plomet::Utf8ToGsm(data);
  } else if (alphabet == plomet::Alphabet::Ucs2) {
    out.octets = plomet::Utf8ToUcs2(data);
  } else if (alphabet == plomet::Alphabet::Octets) {
    out.octets = data;
  } else {
    out.octets = plomet::Utf8ToLatin1(data);
  }
  return true;
}

std::string CleanItem(const std::string& value) {
  std::string out;
  // Bytes from 0x80 up are kept, so UTF-8 text passes whole; the cast keeps them from comparing as
  // negative. "a;b" becomes "ab".
  for (char c : value)
    if (c != ';' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

}  // namespace smsclink
