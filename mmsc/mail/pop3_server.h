// pop3_server: the POP3 server (RFC 1939) through which the gateway's SMS
// accounts collect the SMS waiting in their queue folder, each rendered as
// a text mail, and the mail waiting in their MMSQ folder.
//
// Contract:
//  - ServePOP3Connection(sock, client): one connection on the calling
//    thread; the socket is closed gracefully at its end. Greeting "+OK POP3
//    Server Ready <%08X.%08X@host>" (a number from the kernel's random
//    source, the time, GetMMSCHostName): the APOP timestamp.
//  - Commands by their first four characters, any case, after leading
//    blanks; the line is cut at its first control character. 120 s of
//    silence, a read failure or the shutdown end the connection.
//  - Login: USER/PASS and APOP through mail_login.h (exact passwords,
//    APOP only the digest of the exact stored password, the login
//    throttle). USER/PASS in the clear only with [MMSC] AllowPlainTextLogin
//    (else "-ERR Encryption required for requested authentication
//    mechanism"); APOP works in the clear. A refused login, or one the
//    login throttle holds (refused unchecked), is answered "-ERR" at once
//    and the connection ends; nothing waits.
//    CAPA lists what this connection may use; STLS (RFC 2595) before the
//    login when a server certificate exists (what the client sent ahead is
//    dropped).
//  - After a login every complete long SMS of the queue folder is joined
//    (RecombineSARMessagesInTree, all), then the mailbox is built once:
//    the *.REQ files of the queue folder and its subfolders without the
//    "SAR-" segment files (relative paths), then the *.RFC files of the
//    account's MMSQ folder. Numbers from 1, unique ids the listed names.
//  - RETR of a .req renders it (sms_file.h) and dot-stuffs the rendering
//    once; an .rfc file is sent as it stands (queue files hold the SMTP
//    transfer form). Either passes GuardLoneDots before it is sent.
//  - QUIT deletes the entries marked with DELE, each only once its lock is
//    had (the SMPP server may be delivering it); a locked file stays, with
//    a debug line. A connection that ends without QUIT deletes nothing.
//  - Debug lines under "ThreadProcessConnectionPOP3"; PASS never shows.
#pragma once
#include <string>

namespace mmsc {

void ServePOP3Connection(int sock, const std::string& client);
void ThreadProcessConnectionPOP3(int sock);

// The text mail of one queued SMS file, as RETR sends it before the dot
// guard (for the tests and the fuzz target): empty when the file holds no
// "[SMS]" section.
std::string RenderQueuedSMS(const std::string& fileText, const std::string& login);

}  // namespace mmsc
