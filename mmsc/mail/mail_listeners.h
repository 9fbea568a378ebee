// mail_listeners: the listeners of the SMTP and POP3 servers, two
// configurations of the shared listener frame (core/server_frame.h).
//
// Contract:
//  - ThreadListenSMTPIn: [MMSC] SMTPPort (default 25; 0 or a non-number:
//    no server, read again every 5 s), bound on GetListenIPAddress, re-read
//    after every wait of at most 15 s ("Closing SMTP port %u, opening SMTP
//    port %u" when it changed). Listening: status byte 5 = 1, byte 6 = 0,
//    "Orvo MMSC SMTP server started on port number %u". A port that cannot
//    be had: byte 5 = 0, byte 6 = 1, the error event "<banner> service
//    unable to allocate port %u for SMTP server." on the run's first
//    failure only; tried again every 5 s.
//  - ThreadListenPOP3In: [MMSC] POP3Port (empty or 0: no server); the same
//    frame without status bytes; "Orvo MMSC POP3 server started on port
//    number %u" and the information event "<banner> using POP3 port %u.";
//    "... for POP3 server." on the first failure.
//  - Connection threads: at most [MMSC] MaxSMTPThreads (default 500) and
//    MaxPOP3Threads (default 100), read at every accept; at the cap the
//    listener leaves new connections in the socket's backlog.
//  - ShutMailListeners (main, after ShutdownFlag): ends the listeners' waits
//    and every connection's read; each thread closes its own socket.
#pragma once

namespace mmsc {

void ThreadListenSMTPIn();
void ThreadListenPOP3In();
void ShutMailListeners();

}  // namespace mmsc
