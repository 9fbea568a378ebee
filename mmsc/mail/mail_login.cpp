// mail_login: see mail_login.h.
#include "mmsc/mail/mail_login.h"

#include <algorithm>
#include <cstring>

#include "core/ip_patterns.h"
#include "core/login_throttle.h"
#include "core/passwords.h"
#include "core/util/md5.h"
#include "core/util/strutil.h"
#include "core/wait_knobs.h"
#include "mmsc/core/vasp_login.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr unsigned kTextOnly = 177;

// One table for the password and APOP checks, so failures in either count against the same client
// and name. It is never destroyed, so threads still running at exit can use it.
core::LoginThrottle& Throttle() {
  static auto* t = new core::LoginThrottle({.unitMs = &core::Waits().failedLoginDelayUnitMs});
  return *t;
}

// Record fields have a fixed width and may fill it without a closing NUL; strnlen stops at the
// width, so nothing beyond the field is read.
std::string Field(const char* f, size_t width) { return std::string(f, strnlen(f, width)); }

// An empty list sets no restriction.
bool AddressAllowed(const std::string& list, const std::string& client) {
  return list.empty() || core::IsIPAddressInList(client.c_str(), list.c_str());
}

// The throttle around one check: a held login is refused at once,
// unchecked.
template <typename Check>
MailLogin Throttled(const std::string& name, const std::string& client, Check check) {
  MailLogin r;
  // The same key must be used for admission and for the result, or the count would land on another
  // entry.
  std::string key = core::LoginThrottleName(name.c_str());
  core::LoginTicket ticket;
  if (core::AdmitLoginCheck(Throttle(), client, key, ticket) != 0) {
    r.held = true;
    return r;
  }
  r = check();
  if (r.ok) {
    core::RecordLoginSuccess(Throttle(), client, key, ticket);
  } else {
    // Every refusal counts, not just a wrong password: an unknown name, a disabled login or an
    // address outside the list ends here too.
    core::RecordLoginFailure(Throttle(), client, key);
  }
  return r;
}

}  // namespace

// Returns false both when the user file cannot be opened and when the name has no record. The
// handle is closed on either outcome of the search.
bool FindGatewayUser(const std::string& name, SMSAccountRecord& rec) {
  SMSUserHandle h = nullptr;
  if (!SMSOpenUserFile(&h, GENERIC_READ)) return false;
  bool found = SMSFindUserRecord(h, name.c_str(), &rec) != 0;
  SMSCloseUserFile(h);
  return found;
}

MailLogin CheckGatewayUserPassword(const std::string& name, const std::string& password, const std::string& client) {
  return Throttled(name, client, [&] {
    MailLogin r;
    SMSAccountRecord rec{};
    bool found = FindGatewayUser(name, rec);
    // An unknown name is compared against an empty string so that the comparison still runs. An
    // empty password would match that, which is why the result below also needs found.
    std::string expected = found ? Field(rec.password, sizeof rec.password) : std::string();
    bool same = core::PasswordEquals(password, expected);
    // Overwrites the password copy before its memory is released.
    std::fill(expected.begin(), expected.end(), '\0');
    r.ok = found && same && rec.smtpLoginEnabled &&
           AddressAllowed(Field(rec.restrictIP, sizeof rec.restrictIP), client);
    // Filled in on a refused login as well, so a caller must look at ok first.
    r.textOnly = rec.webOptions == kTextOnly;
    r.account = Field(rec.userName, sizeof rec.userName);
    // Comes last because the fields above are still read from the record.
    std::memset(&rec, 0, sizeof rec);
    return r;
  });
}

MailLogin CheckGatewayUserAPOP(const std::string& name, const std::string& timestamp, const std::string& digest,
                               const std::string& client) {
  return Throttled(name, client, [&] {
    MailLogin r;
    SMSAccountRecord rec{};
    bool found = FindGatewayUser(name, rec);
    // The digest covers the timestamp followed directly by the password, with nothing between
    // them.
    std::string material = timestamp + (found ? Field(rec.password, sizeof rec.password) : std::string());
    std::string expected = core::ComputeMD5Hex(material.data(), material.size());
    std::fill(material.begin(), material.end(), '\0');
    std::string given = digest;
    // PasswordEquals is exact, so both digests are brought to lower case first; "AB12" from a
    // client then matches "ab12".
    for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool same = core::PasswordEquals(given, expected);
    r.ok = found && same && rec.smtpLoginEnabled &&
           AddressAllowed(Field(rec.restrictIP, sizeof rec.restrictIP), client);
    r.account = Field(rec.userName, sizeof rec.userName);
    std::memset(&rec, 0, sizeof rec);
    return r;
  });
}

// Looks the client address up as if it were an account name. The caller's record is written only
// when the account qualifies.
bool FindVASPByClientAddress(const std::string& client, VASPUserRecord& record) {
  VASPUserRecord rec{};
  if (!VASPFindUserRecord(client.c_str(), &rec)) return false;
  if (rec.password[0] != '\0' || !rec.allowSMTP) return false;
  record = rec;
  return true;
}

VASPSMTPLogin CheckVASPSMTPLogin(const std::string& name, const std::string& password, const std::string& client) {
  VASPSMTPLogin v;
  VASPUserRecord probe{};
  // This lookup only settles whether the name exists; the password is checked further down. The
  // probe is wiped at once and then reused for the address lookup.
  bool named = !name.empty() && VASPFindUserRecord(name.c_str(), &probe);
  std::memset(&probe, 0, sizeof probe);
  // With neither a named account nor one for the address, tried stays false and the caller goes on
  // to the gateway accounts.
  if (!named && !FindVASPByClientAddress(client, probe)) return v;
  v.tried = true;
  // The service-provider check and its throttle are the MM7 server's.
  VASPLogin login = CheckVASPLogin(VASPService::kSMTP, client, name, password);
  // The record must be present as well, because it is dereferenced below.
  v.ok = login.outcome == VASPLogin::kAccepted && login.record;
  if (!v.ok) {
    v.held = login.outcome == VASPLogin::kHeld;
    return v;
  }
  v.record = *login.record;
  // The prefix marks the account as a service provider's: "news" becomes "VASP:news".
  v.accountName = "VASP:" + login.account;
  return v;
}

// Empties only the mail servers' own table; the service-provider check keeps its counts elsewhere.
void ClearMailLoginThrottleForTests() { core::ClearLoginThrottle(Throttle()); }

}  // namespace mmsc
