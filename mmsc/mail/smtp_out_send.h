// smtp_out_send: one queued mail to one recipient over SMTP.
//
// Contract:
//  - ReadOutboundMail takes what the sender needs from a queued mail: the
//    envelope (mail_envelope.h), the bounce mark, and the MM4 route server
//    with its AUTH LOGIN credentials: "X-MMSC-MM4-Route-Info: host,server"
//    followed by "X-MMSC-MM4-Ack-Route: <route>" takes UserName and
//    Password from VASPOUT/<route>/VASP.INI (used as stored); the older
//    "host,server,user,scrambled" form is still read (fields trimmed, each
//    at most 99 characters, the password unscrambled).
//  - OutboundMailText: the DATA block of a queued mail: header lines whose
//    name begins "X-MMSC" (control and envelope lines) and "Bcc:" lines are
//    left out with their continuation lines; the body is sent as it stands
//    (queue files hold the transfer form) with GuardLoneDots applied; it
//    ends with CR LF and the closing ".".
//  - DeliverOutboundMail(mail, recipient) chooses the server, in order:
//    the centre's own SMTP server ([MMSC] IPAddress, else 127.0.0.1, and
//    SMTPPort, default 25) for a recipient at GetMMSCDomainName() whose
//    local part is a gateway user with EnableSmtpLogin (plain, HELO, no
//    AUTH); the mail's route server; [MMSC] RelayHost with
//    RelayHostUsername/RelayHostPassword; else the mail servers of the
//    recipient's domain: [MXLookup] <domain> when set (host[:port], port
//    25), else the MX hosts from the name servers (mx_lookup.h) in
//    preference order at [MMSC] MXPort (default 25), the domain itself at
//    that port when a name server answered that it has none. An
//    authoritative NXDOMAIN is a permanent failure. Every connection is
//    made from GetListenIPAddress.
//  - Dialogue: greeting (300 s; 120 s for mail servers found by domain;
//    both lengths are wait knobs, core/wait_knobs.h),
//    EHLO (HELO when refused), STARTTLS when offered (certificate and host
//    name checked; a failed hand-shake is temporary) and EHLO again; AUTH
//    LOGIN when a user name is set, only inside TLS (otherwise a temporary
//    failure with a debug line); MAIL FROM (empty for a bounce), RCPT TO,
//    DATA, the text, QUIT (10 s, not checked); 120 s for each reply. A
//    reply beginning '5' to MAIL FROM, RCPT TO, DATA or the text is
//    permanent; every other failure is temporary.
//  - Commands and replies go to the debug log under "ThreadRouteSMTPOut";
//    AUTH lines show no credential.
//  - Any thread; one connection per call.
#pragma once
#include <string>
#include <string_view>

#include "mmsc/mail/mail_envelope.h"

namespace mmsc {

inline constexpr unsigned kSMTPPortDefault = 25;

struct OutboundMail {
  std::string text;  // the queued file as it stands
  OutMailEnvelope envelope;
  bool bounce = false;
  std::string routeServer;  // host[:port]; empty: none named
  std::string routeUser;
  std::string routePassword;
};

enum class SMTPOutcome { Delivered, Temporary, Permanent };

OutboundMail ReadOutboundMail(std::string text);
std::string OutboundMailText(std::string_view file);
SMTPOutcome DeliverOutboundMail(const OutboundMail& mail, const std::string& recipient);

}  // namespace mmsc
