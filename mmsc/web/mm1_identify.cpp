// mm1_identify: see mm1_identify.h.
#include "mmsc/web/mm1_identify.h"

#include <strings.h>

#include <cstring>

#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/passwords.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/routing/msisdn_header.h"
#include "mmsc/web/web_login.h"

namespace mmsc {
namespace {

// Finds out whose account a posted PDU belongs to and fills the identity fields of the request
// state. IdentifyMMSRequest tries its rules in a fixed order, and the first success sets
// s.identified, which blocks the later ones. Password checks are passed as functions to
// ThrottledLogin together with the peer and the name given. TakeUser and TakeVASP copy the account
// data into the state. A failure is not returned: callers have to test s.identified themselves.
constexpr const char* kTag = "ThreadProcessConnection";

// Record fields are fixed arrays; strnlen keeps the read inside the array even when no NUL follows
// the text.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Needs s.version to be set beforehand, because it is compared with the record and may be stored
// in it.
void TakeUser(MMSRequestState& s, MMSCUserRecord& rec) {
  s.identified = true;
  s.account = Field(rec.phoneNumber, sizeof rec.phoneNumber);
  std::string imsi = Field(rec.imsi, sizeof rec.imsi);
  // A value that is not all digits is left out, since report delivery later names the source as
  // "IMSI=" plus this text.
  if (IsAllDigits(imsi)) s.imsi = imsi;
  // Saves a store write on every request: a record holding 0x90 is written when the client first
  // posts with 0x92, and not again while marker and version match.
  if (rec.versionMarker != kMMSVersionMarker || rec.mmsVersion != s.version) {
    rec.versionMarker = kMMSVersionMarker;
    rec.mmsVersion = s.version;
    MMSCAddUser(&rec);
  }
}

// Rule 2: the number of a trusted WAP gateway's header.
void IdentifyByMsisdn(MMSRequestState& s, const WebRequest& req, const MMSCSettings& settings) {
  // The view ends at headerLength, so text in the body cannot pass for a gateway header.
  std::string number = IdentifyMsisdnSubscriber(settings, std::string_view(req.text, req.headerLength), req.peer);
  if (number.empty()) return;
  MMSCUserRecord rec{};
  if (FindMMSCUserOnThread(number, rec)) {
    core::WriteDebugLogF(kTag, "msisdnHeader auth for user %s", number.c_str());
    TakeUser(s, rec);
  } else if (settings.MSISDNHeaderAutoProvision) {
    MMSCUserRecord fresh{};
    // The record starts zeroed and one octet less than the array is copied, so the text stays
    // terminated; a longer number is cut.
    std::strncpy(fresh.phoneNumber, number.c_str(), sizeof fresh.phoneNumber - 1);
    std::strncpy(fresh.password, kProvisionMarkerPassword, sizeof fresh.password - 1);
    fresh.versionMarker = kMMSVersionMarker;
    fresh.mmsVersion = s.version;
    MMSCAddUser(&fresh);
    // Read back rather than assumed: this shows whether the account now exists, and rec then holds
    // what the store returned.
    if (FindMMSCUserOnThread(number, rec)) {
      core::WriteDebugLogF(kTag, "msisdnHeader auth (auto provision) for user %s", number.c_str());
      TakeUser(s, rec);
    } else {
      core::WriteDebugLogF(kTag, "msisdnHeader unable to provision user %s", number.c_str());
    }
  } else {
    core::WriteDebugLogF(kTag, "msisdnHeader user %s not provisioned", number.c_str());
  }
  if (s.identified) s.description = "MMS user " + s.account + " ()";
}

// The "VASP:" prefix keeps provider accounts apart from subscriber numbers. The two sender fields
// are used later, when PrepareReport picks the sender.
void TakeVASP(MMSRequestState& s, const VASPUserRecord& rec, const std::string& name) {
  s.identified = true;
  s.vasp = true;
  s.account = "VASP:" + name;
  s.description = "VASP user " + name;
  s.vaspDefaultSender = Field(rec.defaultSender, sizeof rec.defaultSender);
  s.vaspForceSender = rec.forceSender != 0;
}

// Rule 3; true when the name is a service-provider account (identified or not).
bool IdentifyVASPByName(MMSRequestState& s, const WebRequest& req, const MMSRequestTarget& t, bool& passwordOk,
                        bool& held) {
  std::optional<VASPUserRecord> rec = FindVASPAccount(t.user);
  if (!rec) return false;
  core::WriteDebugLogF(kTag, "Found VASP user definition %s", t.user.c_str());
  // Password and posting right are judged together, so an account without HTTP post fails the
  // login just as a wrong password does.
  LoginResult r = ThrottledLogin(req.peer, t.user, [&] {
    return VASPPasswordMatches(*rec, t.password) && rec->allowHTTPPost;
  });
  held = r == LoginResult::kHeld;
  passwordOk = r == LoginResult::kOk;
  // Returning true for a failed login stops the caller from trying the same name as an MMSC user;
  // the address refusal below does likewise.
  if (!passwordOk) return true;
  core::WriteDebugLogF(kTag, "VASP password ok for %s", t.user.c_str());
  std::string list = Field(rec->allowedAddresses, sizeof rec->allowedAddresses);
  if (list.empty() || core::IsIPAddressInList(req.peer, list.c_str()))
    TakeVASP(s, *rec, t.user);
  else
    core::WriteDebugLogF(kTag, "VASP %s not allowed from this IP address", t.user.c_str());
  return true;
}

// Rule 4: an MMSC user by number or alias.
void IdentifyUserByName(MMSRequestState& s, const WebRequest& req, const MMSRequestTarget& t) {
  MMSCUserRecord rec{};
  std::string number = t.user;
  std::string alias;
  bool found = FindMMSCUserOnThread(number, rec);
  if (!found) {
    char owner[kMMSCAliasSize + 1] = {};
    if (!MMSCFindAlias(t.user.c_str(), owner)) {
      core::WriteDebugLogF(kTag, "no find alias for %s", t.user.c_str());
    } else {
      number = owner;
      alias = t.user;
      core::WriteDebugLogF(kTag, "got alias %s for %s", number.c_str(), t.user.c_str());
      found = FindMMSCUserOnThread(number, rec);
      if (!found) core::WriteDebugLogF(kTag, "no find user for user %s", number.c_str());
    }
  }
  // Runs even when no account was found, so that unknown names go through the throttle too. It is
  // keyed by the name as typed, not by the number an alias led to.
  LoginResult r = ThrottledLogin(req.peer, t.user, [&] { return found && MMSCUserPasswordMatches(rec, t.password); });
  if (!found) return;
  if (r != LoginResult::kOk) {
    core::WriteDebugLogF(kTag, "no auth for user %s", t.user.c_str());
    return;
  }
  core::WriteDebugLogF(kTag, "got auth for user %s", t.user.c_str());
  TakeUser(s, rec);
  s.displayName = Field(rec.fullName, sizeof rec.fullName);
  // After a login by number the description shows the record's own alias instead.
  if (alias.empty()) alias = Field(rec.alias, sizeof rec.alias);
  s.description = "MMS user " + s.account + " (" + alias + ")";
}

// Rule 5: a service-provider account named by the peer's address.
void IdentifyVASPByAddress(MMSRequestState& s, const WebRequest& req) {
  std::optional<VASPUserRecord> rec = FindVASPAccount(req.peer);
  // Nothing was supplied that could be checked, so an account with a password is never accepted on
  // its address alone.
  if (rec && !rec->password[0] && rec->allowHTTPPost) TakeVASP(s, *rec, req.peer);
}

}  // namespace

bool FindMMSCUserOnThread(const std::string& number, MMSCUserRecord& rec) {
  return MMSCFindUserRecordOnThread(number.c_str(), &rec) != 0;
}

void IdentifyMMSRequest(MMSRequestState& s, const WebRequest& req, const MMSRequestTarget& t, bool vaspOnly) {
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  s.path = t.path;
  s.user = t.user;
  bool agentPath = t.path != MMSPathKind::kPlain;
  // A failed login here does not end the identification; the rules below still get their turn.
  if (!vaspOnly && strcasecmp(t.user.c_str(), core::kInternalAccountName) == 0 && core::IsLocalIPAddress(req.peer)) {
    LoginResult r = ThrottledLogin(req.peer, t.user, [&] {
      std::string internal = core::GetInternalPassword();
      // While no internal password is set, an empty one given by the client must not match it.
      return !internal.empty() && core::PasswordEquals(t.password, internal);
    });
    if (r == LoginResult::kOk) {
      s.identified = true;
      s.localSystem = true;
      s.description = "LocalSystem";
      return;
    }
  }
  // Runs before the user name is looked at, so a number accepted from the gateway header wins over
  // a name and password in the same request.
  if (!vaspOnly) IdentifyByMsisdn(s, req, *settings);
  if (!s.identified && !t.user.empty()) {
    bool passwordOk = false, held = false;
    bool isVASP = agentPath && IdentifyVASPByName(s, req, t, passwordOk, held);
    if (!isVASP && !vaspOnly) IdentifyUserByName(s, req, t);
  }
  if (!s.identified && t.user.empty() && agentPath) IdentifyVASPByAddress(s, req);
  if (!s.identified) WriteMMSCLog("MMSIN", req.peer, t.user.c_str(), "", "User Not Defined", "FAILED", 0);
}

}  // namespace mmsc
