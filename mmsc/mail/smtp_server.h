// smtp_server: the MMS service centre's SMTP server. Mail from people, mail
// servers, other MMS centres, service providers and the gateway's users is
// accepted per recipient and queued whole in MMSCIN (mail_queue_files.h);
// the inbound mail router delivers it.
//
// Contract:
//  - ServeSMTPConnection(sock, client) runs one connection's dialogue on
//    the calling thread and closes the socket gracefully at its end. The
//    commands, their order and reply texts are the table kSMTPCommands
//    (prefixes compared without regard to case); a line is cut at its
//    first control character and leading blanks are skipped. 120 s of
//    silence between commands, 300 s inside DATA, a read failure or the
//    shutdown end the connection without a reply.
//  - STARTTLS is offered (EHLO line, RFC 3207) when TLS is ready and a
//    server certificate exists; after "220" the handshake runs on this
//    thread, what the client sent ahead is dropped and the session starts
//    afresh (only the address-list authorisation is made again).
//  - AUTH LOGIN (and its EHLO line) only inside TLS unless [MMSC]
//    AllowPlainTextLogin is yes: else "538 Encryption required for
//    requested authentication mechanism". The check is mail_login.h's and
//    nothing waits: a refused login is answered "535 Authentication
//    Failed" at once, and one the login throttle holds "454 4.7.0
//    Temporary authentication failure" at once, unchecked; the session
//    goes on either way. User names past 362 characters and
//    passwords past 98 are refused (535) without a check. The password
//    line is never written to any log.
//  - [AuthEMail] / [AuthEMailSMS] matches on MAIL FROM authorise only
//    clients whose address is in [MMSC] AuthEMailClients (address
//    patterns; empty authorises nobody).
//  - DATA: the section is read up to MMSMessageSizeLimit (bytes) or, with
//    no limit, up to the reader's cap; a section past either is answered
//    "554 Transaction failed - Message exceeds maximum allowed size".
//    "250 Message Accepted" is sent only after the MMSCIN file is complete
//    and renamed into place. The received bytes are kept as they came
//    (SMTP transfer form, dots still doubled).
//  - Debug lines under "ThreadProcessConnectionSMTP"; the MMSC log line
//    "SMTPIN <client> <sender> <recipient> REJECTED REJECTED" per refused
//    recipient.
//  - Any number of connection threads (bounded by the listener).
#pragma once
#include <string>

namespace mmsc {

void ServeSMTPConnection(int sock, const std::string& client);
// The listener's connection thread body.
void ThreadProcessConnectionSMTP(int sock);

}  // namespace mmsc
