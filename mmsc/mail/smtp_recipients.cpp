// smtp_recipients: the RCPT TO steps of the SMTP server (see smtp_session.h).
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/credit.h"
#include "core/debug_log.h"
#include "core/quota.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/mail/mail_login.h"
#include "mmsc/mail/smtp_session.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/phone_numbers.h"
#include "mmsc/routing/recipient_routing.h"
#include "mmsc/routing/route_patterns.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Decides on each recipient a client names and answers with the full SMTP reply line.
// AcceptRecipient splits the address, tries a gateway mailbox, then the local and SMS domains,
// then a remote address, and for an authorised client at last a distribution list. CheckRecipient
// or CheckAccountFor then applies routing, quota, pre-authorisation and credit. The shared state
// is the SMTPSession: its login fields steer the decisions, and accepted addresses are added to
// its recipients with a prefix that tells their kind.
constexpr const char* kTag = "ThreadProcessConnectionSMTP";
constexpr const char* kRefusedUnknown = "550 Recipient unknown or not local";
constexpr const char* kRefusedAuth = "550 Sender not authorised, authentication required";
constexpr const char* kNoMemory = "451 Insufficient Memory";
constexpr unsigned kMaxSenderListEntries = 10000;

// The values index kKindPrefix, so both must keep the same order. kMMS has an empty prefix: a
// number without a prefix in the queue file is an MMS recipient.
enum Kind { kMMS, kSMS, kWAPP, kSMSP, kLocalEMail, kRemoteEMail };

// The prefix each recipient kind carries in the queue file.
constexpr const char* kKindPrefix[] = {"", "SMS:", "WAPP:", "SMSP:", "LOCALEMAIL:", "REMOTEEMAIL:"};

// Reads one key of [MMSC]; an unset key gives an empty string, which the callers treat as "not
// configured".
std::string MMSCText(const char* key) {
  char value[256] = {0};
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  return value;
}

// The keys format(1)..format(last) up to the first empty one: whether any
// equals text (without regard to case).
bool InNumberedKeys(const char* format, unsigned last, std::string_view text) {
  // Numbering must have no gaps: with keys 1 and 3 set and 2 empty, key 3 is not read. The format
  // must hold exactly one %u.
  for (unsigned i = 1; i <= last; ++i) {
    char key[48];
    std::snprintf(key, sizeof key, format, i);
    std::string v = MMSCText(key);
    if (v.empty()) return false;
    if (core::EqualNoCase(v, text)) return true;
  }
  return false;
}

// The test for an empty value keeps an unset name from matching an empty text.
bool SetAndEqual(const std::string& value, std::string_view text) {
  return !value.empty() && core::EqualNoCase(value, text);
}

bool IsLocalMailDomain(std::string_view domain) {
  return SetAndEqual(MMSCText("DomainName"), domain) || InNumberedKeys("DomainNameAlias%u", 10, domain) ||
         SetAndEqual(MMSCText("HostName"), domain);
}

// The SMSEMail switch applies to SMSDomainName only; the numbered aliases count whether it is on
// or not.
bool IsSMSDomain(std::string_view domain) {
  bool smsEMail = core::IsTrueValue(MMSCText("SMSEMail").c_str()) != 0;
  return (smsEMail && SetAndEqual(MMSCText("SMSDomainName"), domain)) ||
         InNumberedKeys("SMSDomainNameAlias%u", 10, domain);
}

// Allows one leading '+' but wants at least one digit after it, so "+12" passes while "+" and ""
// do not.
bool AllDigits(std::string_view a) {
  if (!a.empty() && a[0] == '+') a.remove_prefix(1);
  if (a.empty()) return false;
  for (char c : a)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Cuts a at the first occurrence of word (any case); true when found.
bool CutAt(std::string& a, const char* word) {
  // Everything from the word on is dropped, not just the word: "123.sms/TYPE=PLMN" cut at ".sms"
  // leaves "123". Without a match the text stays as it was.
  size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= a.size(); ++i) {
    if (strncasecmp(a.c_str() + i, word, n) == 0) {
      a.resize(i);
      return true;
    }
  }
  return false;
}

bool DropPrefix(std::string& a, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (a.size() < n || strncasecmp(a.c_str(), prefix, n) != 0) return false;
  a.erase(0, n);
  return true;
}

bool IsMMSCUser(const std::string& number) {
  if (number.empty()) return false;
  MMSCUserRecord rec{};
  return MMSCFindUserRecord(number.c_str(), &rec) != 0;
}

// The MMSC user a local address names, in the order of the rules.
std::optional<std::string> FindMMSCUser(const std::string& a) {
  char number[256] = {0};
  // An alias counts only when the number it leads to is a user; otherwise the search goes on with
  // the address itself.
  if (MMSCFindAlias(a.c_str(), number) && IsMMSCUser(number)) return std::string(number);
  if (IsMMSCUser(a)) return a;
  // A number that already starts with '+' has no further forms to try. Others are tried with '+'
  // in front, so "12345" can find the user "+12345", and then in the form NormalizePhoneNumber
  // gives with the default country code.
  if (a.empty() || a[0] == '+') return std::nullopt;
  if (IsMMSCUser("+" + a)) return "+" + a;
  std::string code = CurrentMMSCSettings()->MSISDNHeaderDefaultCountryCode;
  if (code.empty()) return std::nullopt;
  std::string normalised = NormalizePhoneNumber(*CurrentMMSCSettings(), "+" + code, a);
  if (IsMMSCUser(normalised)) return normalised;
  return std::nullopt;
}

}  // namespace

// Finds a gateway user who may log in over SMTP. A user without that permission counts as not
// found, and account is then left unchanged.
bool FindSmtpLoginUser(const std::string& name, std::string& account) {
  if (name.empty()) return false;
  SMSAccountRecord rec{};
  bool found = FindGatewayUser(name, rec) && rec.smtpLoginEnabled;
  // strnlen bounds the copy in case the name fills its field without a terminator. The name has to
  // be copied before the record is cleared on the next line.
  if (found) account.assign(rec.userName, strnlen(rec.userName, sizeof rec.userName));
  std::memset(&rec, 0, sizeof rec);
  return found;
}

namespace {

void LogRefusal(const SMTPSession& s, const std::string& a) {
  WriteMMSCLog("SMTPIN", s.client.c_str(), s.sender.c_str(), a.c_str(), "REJECTED", "REJECTED", 0);
}

// The checks of an authorised session with an account name, for n more
// recipients.
Verdict CheckAccountFor(const SMTPSession& s, size_t n) {
  std::string error;
  unsigned count = static_cast<unsigned>(n);
  // Checks run in the order quota, pre-authorisation, credit, and the first refusal ends them. Its
  // text becomes part of the reply to the client.
  if (!core::CheckUserQuotaUncached(s.accountName.c_str(), &error, count, true)) return Refused(error);
  Verdict v = SMSAccountingPreAuth("SMSSend", s.accountName.c_str(), nullptr, count);
  if (!v.allowed) return v;
  // Empties the text first, so that nothing left by the quota check can appear as the reason for a
  // credit refusal.
  error.clear();
  if (core::ChargeUserCreditUnits(s.accountName.c_str(), &error, count, core::kCreditCheck) < 0)
    return Refused(error.empty() ? "Insufficient credit" : error);
  return {};
}

// Step 9: routing and the account checks of one accepted recipient.
Verdict CheckRecipient(SMTPSession& s, std::string& a, Kind kind) {
  // Mail to an e-mail address passes no routing and no account check here.
  if (kind == kLocalEMail || kind == kRemoteEMail) return {};
  std::string bare = a.substr(std::strlen(kKindPrefix[kind]));
  if (kind != kSMS && kind != kWAPP) {
    // The routing step may give back a different address. It works on the address without its
    // prefix, so the prefix is put back afterwards; a is the caller's string, and the result is
    // what gets queued. SMS and WAPP recipients skip this step.
    bare = MMSRoutingCallback(*CurrentMMSCSettings(), s.accountName, bare, s.sender, s.senderOverride, 0);
    a = kKindPrefix[kind] + bare;
  }
  // Counts the recipients already taken plus this one, so an account's limits are tested against
  // the mail as a whole: with four accepted, the fifth is checked as 5.
  size_t n = s.recipients.size() + 1;
  std::string plain(WithoutSuffix(bare));
  if (s.authorised && s.serviceProvider) {
    Verdict q = CheckMMSAccountQuota(s.accountName.c_str(), static_cast<uint32_t>(n), true);
    if (!q.allowed) return q;
    return MMSAccountingPreAuth("MMSSend", s.accountName.c_str(), bare.c_str(), static_cast<unsigned>(n), 0,
                                s.sender.c_str(), nullptr);
  }
  if (s.authorised && !s.accountName.empty()) return CheckAccountFor(s, n);
  // An authorised session without an account name has no account to check, so the recipient
  // passes.
  if (s.authorised) return {};
  // Without a login there is no sending account, so the recipient's own quota is tested, for one
  // message and with the suffix taken off the address.
  Verdict q = CheckMMSAccountQuota(plain.c_str(), 1, true);
  if (!q.allowed) return q;
  return MMSAccountingPreAuth("MMSEMail", s.sender.c_str(), bare.c_str(), 1, 0, nullptr, nullptr);
}

// One distribution list entry: the line up to its first blank, digits and
// a leading '+' only.
std::string ListEntry(std::string_view line) {
  size_t blank = line.find_first_of(" \t");
  if (blank != std::string_view::npos) line = line.substr(0, blank);
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if ((c == '+' && i == 0) || std::isdigit(static_cast<unsigned char>(c))) out += c;
  }
  // Other characters are skipped, not refused: "+12-34 office" gives "+1234", and a CR at the line
  // end vanishes. A line that starts with a blank, or holds no digit before one, gives an empty
  // entry, which the caller leaves out.
  return out == "+" ? "" : out;
}

// Takes the address as the name of a list and adds its entries to the session's recipients.
// Entries get the prefix of the kind asked for but do not pass CheckRecipient, so the routing step
// is not applied to them; the account is checked once for all.
std::string ExpandDistributionList(SMTPSession& s, const std::string& list, Kind kind) {
  std::string path = DistributionListPath(s.accountName, list);
  std::string text;
  if (path.empty() || !osf::ReadWholeFile(path, text)) {
    LogRefusal(s, list);
    return kRefusedUnknown;
  }
  // Remembered so that the entries of this list can be counted and, on a refusal, taken out again.
  size_t before = s.recipients.size();
  const char* prefix = kind == kSMS || kind == kWAPP || kind == kSMSP ? kKindPrefix[kind] : "";
  size_t at = 0;
  // Reading stops when the session is full; the reply names the number of entries that were added.
  while (at < text.size() && s.recipients.size() < kMaxRecipients) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string entry = ListEntry(std::string_view(text).substr(at, end - at));
    if (!entry.empty()) s.recipients.push_back(prefix + entry);
    at = end + 1;
  }
  size_t added = s.recipients.size() - before;
  // A list that adds nothing gets the same reply as an unknown one.
  if (added == 0) {
    LogRefusal(s, list);
    return kRefusedUnknown;
  }
  Verdict v = s.accountName.empty() ? Verdict{} : CheckAccountFor(s, s.recipients.size() + 1);
  if (!v.allowed) {
    // Takes out only this list's entries; recipients accepted earlier stay.
    s.recipients.resize(before);
    return "551 " + v.reason;
  }
  // With the name cut to 200 characters the reply needs at most 258 (27 + 200 + 13 + 10 digits +
  // 8), so it fits the buffer.
  char reply[400];
  std::snprintf(reply, sizeof reply, "250 Ok.  Distribution list %s expanded to %u entries",
                core::WithoutControlChars(list).substr(0, 200).c_str(), static_cast<unsigned>(added));
  return reply;
}

// The working state of one address: its form so far, its kind and whether a rule has accepted it.
// Not accepted means only that no rule has matched yet.
struct Classified {
  std::string a;
  Kind kind = kMMS;
  bool accepted = false;
};

// Steps 4 and 5: a local address's forms and the users it may name.
void ClassifyLocal(SMTPSession& s, Classified& c, bool& sms, bool& wapp, bool& smsp) {
  std::string& a = c.a;
  // The markers are removed before any lookup, and the flags stay set even when no user is found.
  // "sms.team" thus becomes "team" with sms set, and a list of that name is later expanded as SMS.
  if (DropPrefix(a, "sms.")) sms = true;
  if (CutAt(a, ".sms")) sms = true;
  DropPrefix(a, "mms.");
  CutAt(a, ".mms");
  std::string probe = a;
  if (CutAt(probe, ".wappush") || CutAt(probe, "/TYPE=WAPP")) {
    a = probe;
    // In a text-only session the marker is still cut off, so the number can be found, but it does
    // not change the kind.
    if (!s.textOnly) wapp = true;
  }
  probe = a;
  if (CutAt(probe, "/TYPE=SMSP")) {
    a = probe;
    if (!s.textOnly) smsp = true;
  }
  CutAt(a, "/TYPE=PLMN");
  // A known user is accepted from any client, and the address is replaced by the user's number as
  // found, for instance with its '+'. The other two cases need an authorised session; one of them
  // lets it send to a number that is no user here.
  if (auto user = FindMMSCUser(a)) {
    a = *user;
    c.accepted = true;
  } else if (IsSystemUserName(a)) {
    // The system user takes mail for delivery to the mail's own
    // recipients: only an authorised client may use it.
    c.accepted = s.authorised;
  } else if (s.authorised && AllDigits(a)) {
    c.accepted = true;
  }
}

}  // namespace

// "system-user" is always such a name; SystemUser1 to SystemUser100 add further ones.
bool IsSystemUserName(std::string_view a) {
  return core::EqualNoCase(a, "system-user") || InNumberedKeys("SystemUser%u", 100, a);
}

// Looks through User1, User2 and so on up to the first empty key; the first matching pattern wins.
// No value means no match, while an empty string means a match without an override, so callers
// must tell the two apart. An entry "<pattern>, 1234" gives the override "1234".
std::optional<std::string> MatchSenderList(const char* section, const std::string& address) {
  for (unsigned i = 1; i <= kMaxSenderListEntries; ++i) {
    char key[24], value[512] = {0};
    std::snprintf(key, sizeof key, "User%u", i);
    MMSCIniGetProfileString(section, key, "", value, sizeof value);
    if (!value[0]) return std::nullopt;
    std::string entry = value;
    size_t comma = entry.find(',');
    // Without a comma the whole entry is the pattern, since substr then runs to the end.
    std::string pattern = entry.substr(0, comma);
    if (!CheckPatternMatch(pattern.c_str(), address.c_str())) continue;
    std::string override;
    if (comma != std::string::npos) {
      override = entry.substr(comma + 1);
      size_t first = override.find_first_not_of(" \t");
      override = first == std::string::npos ? "" : override.substr(first);
    }
    return core::WithoutControlChars(override).substr(0, kSenderOverrideMax);
  }
  return std::nullopt;
}

// Gives the path of a list file, or an empty string when a name is refused or nothing is found.
// Lists of an account lie in a folder of its name below DLists; without an account they lie in
// DLists itself.
std::string DistributionListPath(const std::string& account, const std::string& list) {
  auto refused = [](const std::string& n) {
    // Both names must be a single path component: separators, ':', ".." and NUL would let a name
    // that comes from the client point to another place.
    return n.empty() || n.find_first_of("/\\:") != std::string::npos || n.find("..") != std::string::npos ||
           n.find('\0') != std::string::npos;
  };
  if (refused(list) || (!account.empty() && refused(account))) return "";
  char data[1024] = {0};
  GetProgramDataDirectory(data);
  std::string root = osf::FindFileNoCase(osf::WithSlash(data), "DLists");
  if (root.empty()) return "";
  std::string folder = root + "/";
  if (!account.empty()) {
    std::string sub = osf::FindFileNoCase(folder, account);
    if (sub.empty()) return "";
    folder = sub + "/";
  }
  std::string file = osf::FindFileNoCase(folder, list + ".TXT");
  if (file.empty()) return "";
  // The last step resolves the file against DLists itself, not the account's folder.
  return core::ResolveInside(root, file);
}

std::string AcceptRecipient(SMTPSession& s, std::string_view argument) {
  Classified c;
  // A text-only session starts with sms set, so the numbers it names are queued as SMS without any
  // marker in the address.
  bool sms = s.textOnly, wapp = false, smsp = false, local = false;
  c.a = ExtractEMailAddress(argument);
  // Step 2: a gateway user of a local mail domain.
  size_t at = c.a.find('@');
  // Without '@', substr takes the whole address and the domain is empty, which the tests below
  // treat as local.
  std::string localPart = c.a.substr(0, at);
  std::string domain = at == std::string::npos ? "" : c.a.substr(at + 1);
  std::string account;
  if ((at == std::string::npos || domain.empty() || IsLocalMailDomain(domain)) && FindSmtpLoginUser(localPart, account)) {
    c.a = account;
    c.kind = kLocalEMail;
    c.accepted = true;
  }
  // Step 3.
  if (CurrentMMSCSettings()->SMTPRequireAuth && !s.authorised && c.kind != kLocalEMail) {
    // A local mailbox has been recognised before this point, so it still takes mail from clients
    // without a login.
    LogRefusal(s, c.a);
    return kRefusedAuth;
  }
  if (c.kind != kLocalEMail) {
    // Step 4.
    if (at == std::string::npos || domain.empty() || IsLocalMailDomain(domain)) {
      local = true;
    } else if (IsSMSDomain(domain)) {
      local = true;
      sms = true;
    }
    if (local) {
      // Only the part before '@' is classified. From here on, an '@' in c.a shows that the domain
      // was not local, which step 6 relies on.
      c.a = localPart;
      ClassifyLocal(s, c, sms, wapp, smsp);
    }
    // Step 6.
    if (!c.accepted && s.authorised && !s.accountName.empty() && !s.serviceProvider &&
        c.a.find('@') != std::string::npos) {
      // Mail to other domains is open only to a logged-in account that is no service provider.
      c.accepted = true;
      c.kind = kRemoteEMail;
    }
    // When several markers were found, SMS wins over WAPP and WAPP over SMSP. The e-mail kinds set
    // earlier are kept.
    if (c.accepted && c.kind == kMMS) c.kind = sms ? kSMS : wapp ? kWAPP : smsp ? kSMSP : kMMS;
  }
  // Step 7.
  if (!c.accepted) {
    // For an authorised client an address that fits no rule may still be the name of a list; the
    // kind is worked out from the flags because c.kind was set only for accepted addresses.
    if (s.authorised) return ExpandDistributionList(s, c.a, sms ? kSMS : wapp ? kWAPP : smsp ? kSMSP : kMMS);
    LogRefusal(s, c.a);
    return kRefusedUnknown;
  }
  // Steps 8 to 10.
  std::string a = kKindPrefix[c.kind] + c.a;
  // Passed by reference: routing may rewrite the address, and the rewritten form is queued below.
  Verdict v = CheckRecipient(s, a, c.kind);
  if (!v.allowed) return "551 " + v.reason;
  if (s.recipients.size() >= kMaxRecipients) return kNoMemory;
  s.recipients.push_back(std::move(a));
  return "250 Ok";
}

}  // namespace mmsc
