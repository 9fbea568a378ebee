// provision: /PROVISION (see provision.h).
#include "gateway/admin/provision.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/account_values.h"
#include "core/credit.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/request_params.h"
#include "core/util/values.h"
#include "gateway/admin/account_access.h"
#include "gateway/admin/admin_login.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/sms_accounts.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Turns one /PROVISION request into a reply: ProcessProvisionRequest admits the caller,
// ReadProvisionParams copies the query into a ProvisionParams, RunProvision picks the SDKLink, MMS
// or SMS branch by Type, and ProvisionReply formats the ProvisionOutcome that comes back. Branches
// never send anything themselves; a refusal travels as an outcome with either an error text or a
// realm. Parameters must be read before the grant is judged, because the grant depends on the
// action named. The caller's password is kept until the branch has run, since Delete and Modify
// compare it again with their own action password.
constexpr char kTag[] = "ProcessAdminRequest";
constexpr char kUnsupportedAction[] = "Unsupported request (invalid or missing AdminAction)";

// The value of one parameter, trailing blanks removed. A value holding a
// NUL or another control character is noted in p.refusedParam (the first
// one only) rather than cut there: "x%00y" must not become "x".
std::string Param(ProvisionParams& p, char* request, const char* name, size_t max, bool* present = nullptr) {
  // The check sees the value as received, before the trim below can drop a trailing control
  // character. The trim removes bytes up to 0x20; the cast to unsigned char keeps bytes from 0x80
  // up, such as the end of a UTF-8 letter, from counting as negative and being trimmed too.
  std::string value;
  int found = GetRequestParameterExact(request, name, value, max);
  if (present) *present = found != 0;
  if (!IsIniValueSafe(value) && p.refusedParam.empty()) p.refusedParam = name;
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.pop_back();
  return value;
}

// Compares no further than the prefix, so "smsuser" starts with "SMS", while an empty text matches
// no non-empty prefix.
bool StartsNoCase(const std::string& text, const char* prefix) { return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0; }

bool Yes(const std::string& v) { return IsTrueValue(v.c_str()) != 0; }

// The web options code a value names; 0 when it names none.
uint8_t WebOptionsCode(const std::string& v) {
  // Several names may share a code. The match ignores case but needs the whole name: "all" gives
  // 176, "Al" gives 0. No entry may use code 0, because Modify reads 0 as "leave the stored
  // options alone".
  struct Name {
    const char* name;
    uint8_t code;
  };
  static constexpr Name kNames[] = {{"Advanced", 176}, {"All", 176},      {"TextOnly", 177},   {"Text", 177},
                                    {"SMSMMS", 178},   {"SMSWAPMM", 179}, {"SMSMMSWAPMM", 180}};
  for (const Name& n : kNames) {
    if (strcasecmp(v.c_str(), n.name) == 0) return n.code;
  }
  return 0;
}

// The three builders fill error, text and authRealm in that order. Unauthorized leaves error
// false, so code that needs to spot a 401 must test authRealm and not error.
ProvisionOutcome Error(std::string text) { return {true, std::move(text), {}}; }
ProvisionOutcome Ok(std::string info = {}) { return {false, std::move(info), {}}; }
ProvisionOutcome Unauthorized(const char* realm) { return {false, {}, realm}; }

constexpr char kAdminRealm[] = "DudeZOV Administration";

// An action password's login reaches only its own action.
bool GrantReaches(AdminGrant grant, const ProvisionParams& p) {
  const std::string& action = p.adminAction.empty() ? p.action : p.adminAction;
  switch (grant) {
    case AdminGrant::kFull: return true;
    case AdminGrant::kDelete: return strcasecmp(action.c_str(), "Delete") == 0;
    case AdminGrant::kModify: return strcasecmp(action.c_str(), "Modify") == 0;
    // kNone ends in the final false. A request that names no action also ends there for the two
    // action-password grants, since an empty text equals neither "Delete" nor "Modify".
    case AdminGrant::kNone: break;
  }
  return false;
}

}  // namespace

// A parameter noted while reading wins over the table, and the table's order decides which of
// several bad values is reported. The table is checked again here because RunProvision also
// accepts a ProvisionParams that was not filled by ReadProvisionParams. Flags, limits and web
// options are absent from it: they are parsed into numbers or codes, and their text is not stored.
std::string RefusedProvisionValue(const ProvisionParams& p) {
  if (!p.refusedParam.empty()) return "Invalid characters in " + p.refusedParam;
  const std::pair<const char*, const std::string*> values[] = {
      {"Name", &p.name},
      {"Password", &p.password},
      {"FullName", &p.fullName},
      {"PhoneNumber", &p.phoneNumber},
      {"ForcedSenderAddress", &p.forcedSender},
      {"RestrictIPAddress", &p.restrictIP},
      {"RecipientAddresses", &p.recipients},
      {"ThrottleSpeed", &p.throttle},
      {"IPAddress", &p.ipAddress},
      {"IPPort", &p.ipPort},
  };
  for (const auto& [name, value] : values) {
    if (!IsIniValueSafe(*value)) return std::string("Invalid characters in ") + name;
  }
  // Empty means that no credit was asked for and passes; the callers skip AddCredits in that case.
  if (!p.creditsToAdd.empty() && !IsCreditAmount(p.creditsToAdd)) return "Invalid CreditsToAdd";
  return "";
}

namespace {

// Needs an amount that RefusedProvisionValue has already accepted, as nothing is checked here.
// AddUserCredits also switches credit on for the account, and the balance it returns goes to the
// log.
void AddCredits(const std::string& name, const std::string& credits, const char* tag) {
  int64_t balance = AddUserCredits(name, ParseCreditAmount(credits.c_str()));
  WriteDebugLogF(tag, "%s: %s", name.c_str(), FormatCreditAmount(balance).c_str());
}

std::string CreditsLine(const std::string& name, const char* tag) {
  std::string balance = FormatCreditAmount(GetUserCreditBalance(name));
  WriteDebugLogF(tag, "%s: %s", name.c_str(), balance.c_str());
  return "Credits=" + balance;
}

// Checks run from general to specific: store, name, action, then the values for Add and Modify.
// The store is opened first, so a database that cannot be opened is reported ahead of a missing
// name. CreditCheck and Delete skip the value check because they store none of the request's
// values.
ProvisionOutcome ProvisionSMS(const ProvisionParams& p, const ProvisionCaller& caller) {
  bool add = strcasecmp(p.adminAction.c_str(), "Add") == 0;
  bool modify = strcasecmp(p.adminAction.c_str(), "Modify") == 0;
  bool remove = strcasecmp(p.adminAction.c_str(), "Delete") == 0;
  bool creditCheck = strcasecmp(p.adminAction.c_str(), "CreditCheck") == 0;
  SMSUserStore store;
  if (!store.Open(true)) return Error("Unable to access user database");
  if (p.name.empty()) return Error("No UserName specified");
  // The name becomes both a key in the routing section and a folder name, so it has to pass both
  // tests. One that cannot be a folder gets the same answer as an absent name.
  if (!IsIniKeySafe(p.name)) return Error("Invalid characters in Name");
  if (!IsAccountFolderName(p.name)) return Error("No UserName specified");
  if (!add && !modify && !remove && !creditCheck) return Error(kUnsupportedAction);
  if (add || modify) {
    std::string refused = RefusedProvisionValue(p);
    if (!refused.empty()) return Error(refused);
  }
  SMSAccountRecord rec{};
  // When nothing is found, rec is not relied on: Add and Modify each start again from a zeroed
  // record.
  bool exists = store.Find(p.name, rec);

  // Does not consult exists: an unknown name is answered by its credit state and is not reported
  // as missing.
  if (creditCheck) {
    if (!IsUserCreditEnabled(p.name.c_str())) return Ok("Credit Balance not Enabled");
    return Ok(CreditsLine(p.name, "AdjustUserCreditBalance #6"));
  }
  if (remove) {
    // Compared before exists is looked at, so a wrong password gets the same 401 whether or not
    // the account is there.
    if (!ActionPasswordMatches(caller.password, "AdminPasswordDelete")) return Unauthorized(kDeleteUserRealm);
    // Deleting a missing account answers OK and touches neither routing nor folder, so a script
    // may repeat the request. The empty recipients text makes SetInboundRouting remove the entry.
    if (exists) {
      store.Delete(p.name);
      SetInboundRouting(p.name, "");
      DeleteSMSAccountFolder(p.name);
    }
    return Ok();
  }
  if (add) {
    // Modify saves through the same store.Add, so this test is what keeps an Add from changing an
    // account that is already there.
    if (exists) return Error("UserName " + p.name + " already defined");
    rec = SMSAccountRecord{};
    SetSMSAccountName(rec, p.name);
    SetSMSAccountFullName(rec, p.fullName);
    SetSMSAccountPassword(rec, p.password);
    rec.dailyLimit = ParseLimitNumber(p.limitDay.c_str());
    rec.monthlyLimit = ParseLimitNumber(p.limitMonth.c_str());
    // The request speaks of enabling and the record of disabling, so the value is inverted: "Yes"
    // stores 0, "No" stores 1, and an omitted parameter stores 1, leaving web login off for a new
    // account.
    rec.webLoginDisabled = p.enableWebLogin.empty() ? 1 : (Yes(p.enableWebLogin) ? 0 : 1);
    // An unknown or missing name stores 0 here, whereas Modify keeps the old code.
    rec.webOptions = WebOptionsCode(p.webOptions);
    rec.smppLoginEnabled = Yes(p.enableSmppLogin) ? 1 : 0;
    rec.smtpLoginEnabled = Yes(p.enableSmtpLogin) ? 1 : 0;
    CopyField(rec.forcedSender, sizeof rec.forcedSender, p.forcedSender);
    CopyField(rec.restrictIP, sizeof rec.restrictIP, p.restrictIP);
    CopyField(rec.throttleSpeed, sizeof rec.throttleSpeed, p.throttle);
    // The record is written before routing and credit, so a failed Add leaves no settings behind
    // for an account that does not exist.
    if (!store.Add(rec)) return Error("Error adding user");
    SetInboundRouting(p.name, p.recipients);
    // Must come before AddCredits, which turns credit on again: EnableCreditBalance=No together
    // with CreditsToAdd=5 ends with credit enabled and the 5 added.
    SetUserCreditEnabled(p.name, Yes(p.enableCreditBalance));
    if (!p.creditsToAdd.empty()) AddCredits(p.name, p.creditsToAdd, "AdjustUserCreditBalance #3");
    return Ok();
  }
  // Modify: changes only what the request gives; a missing account is made.
  if (!ActionPasswordMatches(caller.password, "AdminPasswordModify")) return Unauthorized(kModifyUserRealm);
  // For a missing account, fields that the request leaves out stay zero.
  if (!exists) rec = SMSAccountRecord{};
  // Set unconditionally because a new record has no name yet.
  SetSMSAccountName(rec, p.name);
  if (!p.fullName.empty()) SetSMSAccountFullName(rec, p.fullName);
  if (!p.password.empty()) SetSMSAccountPassword(rec, p.password);
  // MessageLimitDefault wins over given numbers and zeroes both limits. Otherwise the numbers
  // count only as a pair: MessageLimitPerDay=50 without MessageLimitPerMonth leaves both stored
  // limits as they were.
  if (Yes(p.limitDefault)) {
    rec.dailyLimit = 0;
    rec.monthlyLimit = 0;
  } else if (!p.limitDay.empty() && !p.limitMonth.empty()) {
    rec.dailyLimit = ParseLimitNumber(p.limitDay.c_str());
    rec.monthlyLimit = ParseLimitNumber(p.limitMonth.c_str());
  }
  if (!p.enableWebLogin.empty()) rec.webLoginDisabled = Yes(p.enableWebLogin) ? 0 : 1;
  if (!p.enableSmppLogin.empty()) rec.smppLoginEnabled = Yes(p.enableSmppLogin) ? 1 : 0;
  if (!p.enableSmtpLogin.empty()) rec.smtpLoginEnabled = Yes(p.enableSmtpLogin) ? 1 : 0;
  // These three test the has flag and not the text, so that an empty value can replace a stored
  // one. FullName and Password above have no such flag: empty means keep.
  if (p.hasForcedSender) CopyField(rec.forcedSender, sizeof rec.forcedSender, p.forcedSender);
  if (p.hasRestrictIP) CopyField(rec.restrictIP, sizeof rec.restrictIP, p.restrictIP);
  if (p.hasThrottle) CopyField(rec.throttleSpeed, sizeof rec.throttleSpeed, p.throttle);
  // Code 0 skips the assignment, so a misspelt option name leaves the stored options unchanged.
  if (uint8_t code = WebOptionsCode(p.webOptions)) rec.webOptions = code;
  if (!store.Add(rec)) return Error("Error adding user");
  // With the parameter present but empty, SetInboundRouting removes the routing entry; without the
  // parameter the entry stays.
  if (p.hasRecipients) SetInboundRouting(p.name, p.recipients);
  if (!p.enableCreditBalance.empty()) SetUserCreditEnabled(p.name, Yes(p.enableCreditBalance));
  if (!p.creditsToAdd.empty()) AddCredits(p.name, p.creditsToAdd, "AdjustUserCreditBalance #4");
  // Read last, so the reported balance includes credits added just above, and an account whose
  // credit was switched on by this request gets its line too.
  if (IsUserCreditEnabled(p.name.c_str())) return Ok(CreditsLine(p.name, "AdjustUserCreditBalance #5"));
  return Ok();
}

// Works on the Action parameter, not AdminAction, and keeps its data in the [SDKLink] section with
// the phone number as key and "address:port" as value. Add and Modify are the same write. The
// feature switch is tested first, so while it is off no request gets as far as a write.
ProvisionOutcome ProvisionSDKLink(const ProvisionParams& p, const ProvisionCaller& caller) {
  char enabled[20] = "";
  SMSIniGetProfileString("KORVEL", "SDKLinkEnabled", "", enabled, sizeof enabled);
  if (!IsTrueValue(enabled))
    return Error("SDKLink not enabled.  Add SDKLinkEnabled=Yes under [KORVEL] header of KORVEL.INI");
  bool addOrModify = strcasecmp(p.action.c_str(), "Add") == 0 || strcasecmp(p.action.c_str(), "Modify") == 0;
  bool remove = strcasecmp(p.action.c_str(), "Delete") == 0;
  if (!addOrModify && !remove) return Error("Unsupported request (invalid or missing Action)");
  if (p.phoneNumber.empty()) return Error("Missing PhoneNumber in request");
  if (!IsIniKeySafe(p.phoneNumber)) return Error("Invalid characters in PhoneNumber");
  if (remove) {
    // A null value removes the key. The answer is OK whether or not the phone was registered.
    SMSIniWriteProfileString("SDKLink", p.phoneNumber.c_str(), nullptr);
    return Ok();
  }
  std::string refused = RefusedProvisionValue(p);
  if (!refused.empty()) return Error(refused);
  std::string address = p.ipAddress;
  std::string port = p.ipPort;
  // Without IPAddress the phone is taken to be the caller. A caller port of 4000 is then used
  // unless IPPort is given: IPPort=9000 registers the caller's address with 9000.
  if (address.empty()) {
    address = caller.address;
    if (port.empty()) port = std::to_string(caller.port);
  }
  // A colon means the address already carries its port, and IPPort is then ignored: "host:9000"
  // with IPPort=8000 stays "host:9000". The error below is reached when IPAddress was given with
  // no port in either place.
  if (!port.empty() && address.find(':') == std::string::npos) address += ":" + port;
  if (address.find(':') == std::string::npos) return Error("Missing IP Port number (IPPort) in request");
  if (!SMSIniWriteProfileString("SDKLink", p.phoneNumber.c_str(), address.c_str()))
    return Error("Unable to write KORVEL.INI");
  return Ok();
}

// Reads into a fixed buffer, then cuts at the first NUL. Without the cut the string would keep its
// padding and equal no typed password. An absent key gives an empty string.
std::string KorvelSecret(const char* key) {
  std::string value(252, '\0');
  SMSIniGetProfileString("KORVEL", key, "", value.data(), static_cast<int>(value.size()));
  value.resize(strlen(value.c_str()));
  return value;
}

// Type=MMS: the shared MMSC account step with the gateway's rules (a
// Modify changes only what the request gives; limits only in pairs).
ProvisionOutcome ProvisionGatewayMMS(const ProvisionParams& p, const ProvisionCaller& caller) {
  // Filled by position, so the order must follow the struct's fields. The last one carries the
  // refusal text, worked out here in advance; it is empty when the values may be stored.
  MMSCProvisionParams mp{p.adminAction, p.phoneNumber, p.name,       p.password, p.fullName,
                         p.limitDay,    p.limitMonth,  p.limitDefault, RefusedProvisionValue(p)};
  MMSCProvisionRules rules;
  rules.deletePassword = KorvelSecret("AdminPasswordDelete");
  rules.modifyPassword = KorvelSecret("AdminPasswordModify");
  rules.deleteRealm = kDeleteUserRealm;
  rules.modifyRealm = kModifyUserRealm;
  rules.unsupportedText = kUnsupportedAction;
  ProvisionOutcome out = ProvisionMMS(mp, caller.password, rules);
  // Overwrites the copies made in this function before their strings are released. The originals
  // in p and caller are const here; ProcessProvisionRequest overwrites those.
  std::fill(rules.deletePassword.begin(), rules.deletePassword.end(), '\0');
  std::fill(rules.modifyPassword.begin(), rules.modifyPassword.end(), '\0');
  std::fill(mp.password.begin(), mp.password.end(), '\0');
  return out;
}

// Gives 0 when the peer cannot be read or is not IPv4. The port arrives in network byte order,
// hence ntohs. It serves as the default port of an SDKLink registration.
unsigned PeerPort(int socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return 0;
  return ntohs(addr.sin_port);
}

}  // namespace

// The reading order decides which parameter is named when several hold control characters, as
// Param notes the first one. UserName is read only when Name is empty after trimming. Four
// parameters also record their presence, which Modify needs to tell "not sent" from "sent empty".
ProvisionParams ReadProvisionParams(char* request) {
  ProvisionParams p;
  p.type = Param(p, request, "Type", 100);
  p.adminAction = Param(p, request, "AdminAction", 100);
  p.action = Param(p, request, "Action", 100);
  p.phoneNumber = Param(p, request, "PhoneNumber", 100);
  p.name = Param(p, request, "Name", 100);
  if (p.name.empty()) p.name = Param(p, request, "UserName", 100);
  p.password = Param(p, request, "Password", 100);
  p.fullName = Param(p, request, "FullName", 100);
  p.enableWebLogin = Param(p, request, "EnableWebLogin", 20);
  p.enableSmppLogin = Param(p, request, "EnableSmppLogin", 20);
  p.enableSmtpLogin = Param(p, request, "EnableSmtpLogin", 20);
  p.forcedSender = Param(p, request, "ForcedSenderAddress", 20, &p.hasForcedSender);
  p.restrictIP = Param(p, request, "RestrictIPAddress", 50, &p.hasRestrictIP);
  p.recipients = Param(p, request, "RecipientAddresses", 32768, &p.hasRecipients);
  p.enableCreditBalance = Param(p, request, "EnableCreditBalance", 20);
  p.creditsToAdd = Param(p, request, "CreditsToAdd", 20);
  p.limitDay = Param(p, request, "MessageLimitPerDay", 20);
  p.limitMonth = Param(p, request, "MessageLimitPerMonth", 20);
  p.limitDefault = Param(p, request, "MessageLimitDefault", 20);
  p.throttle = Param(p, request, "ThrottleSpeed", 9, &p.hasThrottle);
  p.webOptions = Param(p, request, "WebOptions", 1023);
  p.ipAddress = Param(p, request, "IPAddress", 99);
  p.ipPort = Param(p, request, "IPPort", 49);
  return p;
}

ProvisionOutcome RunProvision(const ProvisionParams& p, const ProvisionCaller& caller) {
  // Whatever the action: a value cut or changed by its control characters
  // could name another account than the one meant.
  if (!p.refusedParam.empty()) return Error(RefusedProvisionValue(p));
  if (StartsNoCase(p.type, "SDKLink")) return ProvisionSDKLink(p, caller);
  if (StartsNoCase(p.type, "MMS")) return ProvisionGatewayMMS(p, caller);
  if (StartsNoCase(p.type, "SMS")) return ProvisionSMS(p, caller);
  return Error("Unsupported request (no Type parameter)");
}

// The realm is tested first because an Unauthorized outcome has error false and would otherwise be
// answered "OK". Errors still go out with status 200, so a client has to read the first body line.
std::string ProvisionReply(const ProvisionOutcome& outcome) {
  if (!outcome.authRealm.empty()) return ActionPasswordRefusal(outcome.authRealm.c_str());
  std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";
  reply += kNoCacheLines;
  reply += "\r\n\r\n";
  if (outcome.error) return reply + "ERROR\r\n" + outcome.text + "\r\n";
  reply += "OK\r\n";
  if (!outcome.text.empty()) reply += outcome.text + "\r\n";
  return reply;
}

void ProcessProvisionRequest(WebRequestContext& ctx) {
  AdminCredentials cred;
  AdminGrant grant = AdmitAdminRequest(ctx, cred);
  if (grant == AdminGrant::kNone) return;
  char* request = ctx.request.data;
  // Masked because the request text can carry passwords.
  WriteDebugLog(kTag, MaskAdminRequestForLog(request).c_str());
  ProvisionCaller caller{ctx.clientAddress, PeerPort(ctx.socket), cred.password};
  // The caller struct holds its own copy by now, so this one can be overwritten at once.
  std::fill(cred.password.begin(), cred.password.end(), '\0');
  ProvisionParams params = ReadProvisionParams(request);
  ProvisionOutcome outcome;
  if (!StateChangeAllowed(ctx, nullptr)) {
    // No page of ours sends here: a browser's request came from elsewhere.
    outcome.error = true;
    outcome.text = "A browser request changes nothing here; use the administration pages";
  } else if (!GrantReaches(grant, params)) {
    // An action password asks for the password of the action tried.
    const std::string& action = params.adminAction.empty() ? params.action : params.adminAction;
    // The realm follows the action tried, so the client is asked for the password that would reach
    // it. Other actions ask for the administration login.
    outcome.authRealm = strcasecmp(action.c_str(), "Delete") == 0   ? kDeleteUserRealm
                        : strcasecmp(action.c_str(), "Modify") == 0 ? kModifyUserRealm
                                                                     : kAdminRealm;
  } else {
    outcome = RunProvision(params, caller);
  }
  std::fill(params.password.begin(), params.password.end(), '\0');
  std::fill(caller.password.begin(), caller.password.end(), '\0');
  // A 401 outcome has error false and is therefore not logged here.
  if (outcome.error) WriteDebugLogF(kTag, "Provisioning refused: %s", outcome.text.c_str());
  std::string reply = ProvisionReply(outcome);
  SendData(ctx.socket, ctx.session, reply.data(), reply.size());
  ctx.handled = 1;
}

}  // namespace gw
