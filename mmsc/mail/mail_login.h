// mail_login: the one login check of the mail servers: the gateway's SMS
// accounts over SMTP AUTH and POP3 (USER/PASS and APOP), and the
// service-provider accounts over SMTP AUTH.
//
// Contract:
//  - Passwords are compared exactly and in constant time (PasswordEquals);
//    the comparison runs whether or not the account exists. APOP accepts
//    only ComputeMD5Hex(timestamp + the exact stored password), its hex
//    digits compared without regard to case.
//  - A gateway account logs in when it exists, EnableSmtpLogin is set, the
//    password matches and its RestrictIPAddress list is empty or holds the
//    client address. textOnly: its WebOptions is TextOnly (177).
//  - A service-provider account logs in over SMTP through the centre's one
//    provider check (CheckVASPLogin with the SMTP service, its throttle
//    shared with MM7): its password matches, its SMTP access flag is set
//    and its allowed client list is empty or holds the client address. A
//    name without such an account falls back to the account named by the
//    client address when that has an empty password and the SMTP flag.
//  - Every check passes a login throttle (login_throttle.h, keyed by
//    client address and name, its unit the shared failed-login unit):
//    the gateway accounts' through the mail servers' own table, the
//    service providers' through the provider check's. Nothing here waits:
//    a login the throttle holds is refused at once without its password
//    being looked at (held), and a failure is counted and refused at
//    once. The caller answers either at once, so a guesser holds no
//    connection thread in a wait, and a dropped connection escapes
//    nothing (the counts live in the table).
//  - Nothing is logged here that shows a password.
//  - Any thread.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

struct MailLogin {
  bool ok = false;
  bool textOnly = false;
  bool held = false;    // refused unchecked: the throttle holds the client
  std::string account;  // the account's own spelling of its name
};

// The gateway account of that name, into the caller's record (which holds
// the password: the caller wipes its one copy).
bool FindGatewayUser(const std::string& name, SMSAccountRecord& rec);

MailLogin CheckGatewayUserPassword(const std::string& name, const std::string& password, const std::string& client);
MailLogin CheckGatewayUserAPOP(const std::string& name, const std::string& timestamp, const std::string& digest,
                               const std::string& client);

struct VASPSMTPLogin {
  bool tried = false;  // false: no service-provider account applies; try a gateway user
  bool ok = false;
  bool held = false;  // refused unchecked: the throttle holds the client
  std::string accountName;  // "VASP:" + name
  VASPUserRecord record{};
};
VASPSMTPLogin CheckVASPSMTPLogin(const std::string& name, const std::string& password, const std::string& client);
// The account named by the client address with an empty password and the
// SMTP flag (the address list login of the SMTP server).
bool FindVASPByClientAddress(const std::string& client, VASPUserRecord& record);

void ClearMailLoginThrottleForTests();

}  // namespace mmsc
