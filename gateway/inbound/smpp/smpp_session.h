// smpp_session: one client connection of the gateway's SMPP server, from
// its bind to its end, on the connection's own thread.
//
// Contract:
//  - InternalProcessSMPPConnection(sock, tls) waits up to 120 s for a bind
//    (a client that sends garbage or never binds is closed without
//    answer), checks the login and serves the session; it always closes
//    the socket and frees the TLS session before it returns.
//  - Login, refused at the first failing check: the account exists, its
//    SMPP login is enabled, the password matches exactly (constant time),
//    the client address passes its RestrictIPAddress, its connections
//    (this one included) stay within SMPPServerMaxConnectionsPerUser or
//    the n of its ThrottleSpeed. A refused client waits (failures in a row
//    from its address, at most 100) + 5 seconds before its bind_resp says
//    so; an accepted login clears its address's count. The counts are the
//    server's own table of the login throttle (core/login_throttle.h),
//    process-wide, per client address, for at most 4096 addresses.
//  - An accepted session holds <PrivateData>SMPPData/ActiveUsers/<ip>-
//    <port>-<R|S|T>-<account>.FLG open and locked until it ends, then
//    deletes it. Every login (refused addresses too) sets the account's
//    forced sender and submission interval in its UserState as the record
//    has them now (an emptied field clears them), and an accepted one
//    registers the socket for activity.
//  - A transmitter only yields to the engine (its submissions reach
//    SMPPServerReceiveMessageCallback). A receiver or transceiver is also
//    offered every due *.REQ of the account's user queue, one at a time
//    or with SMPPServerAsyncWindowSize (or [SMPPServerAsyncWindowSize]
//    <account>) outstanding. Accepted: deleted. Try-again answers (0x58,
//    0x14, the engine's own codes): RetryCount + 1 in the file. Any other
//    answer, or a retry count past RetryMaxAttempts: the message is given
//    up with a debug and an SMSOUT line, and a failure receipt when it
//    asked for one (WriteRejectedReceipt: the client's status as err, or
//    0x64 after the retry limit; the message's text as text). A message
//    file stays open and locked while its delivery is outstanding.
//  - A receipt relayed to the client names the id the client was given
//    (ReceiptMessageId) in receipted_message_id and in its text's "id:";
//    a receipted_message_id kept in SMPPOptions from an upstream receipt
//    is not carried.
//  - A pass that found nothing to offer is followed by a 200 ms yield.
//  - The session ends on shutdown, unbind or a lost link, after
//    SMPPServerEnquireLink seconds without activity ("Closing inactive
//    connection"), or when a re-validation every
//    SMPPServerValidateUserInterval seconds finds the account deleted,
//    its SMPP login off, its password changed or its address restriction
//    no longer passed (each with its own line). Outstanding deliveries are
//    then cancelled and collected for at most 30 s; any still open after
//    that are written back as retries.
#pragma once

namespace gw {

void InternalProcessSMPPConnection(int sock, void* tls);

// Forgets every address's failed logins (tests).
void ClearSMPPFailedLoginsForTests();

}  // namespace gw
