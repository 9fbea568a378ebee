// smpp_session: one client connection of the gateway's SMPP server, from
// its bind to its end, on the connection's own thread.
//
// Contract:
//  - A connection runs in two steps: BindSMPPConnection waits for a bind
//    until bindDeadlineMs (monotonic; the listener's unbound limit from
//    the accept, at least a second from now) and checks it, on one of the
//    listener's login threads; a client that sends garbage or does not
//    bind by then is closed without answer. ServeSMPPSession answers an
//    admitted bind and serves the session on a thread of its own. Either
//    way the socket is closed and the TLS session freed at the end.
//  - Login, refused at the first failing check: the login throttle admits
//    a check; the account exists, its SMPP login is enabled, the password
//    matches exactly (constant time), the client address passes its
//    RestrictIPAddress, its connections (this one included) stay within
//    SMPPServerMaxConnectionsPerUser or the n of its ThrottleSpeed.
//  - Nothing sleeps: every refusal is answered at once (bind_resp
//    ESME_RBINDFAIL, the same for every reason) and the connection is
//    closed without waiting for the client (CloseRefusedSocket), so a
//    refused bind frees its thread, its connection slot and its account
//    reference at once. The throttle is the server's own table of the
//    login throttle (core/login_throttle.h), process-wide, per client
//    address and per account name (bind system_id, any case), at most 4096
//    keys each: a bind from an address held for its failures (1 s per
//    failure in a row, at most 100 s), or a failed address's bind for a
//    name held for its failures from anywhere (at most 5 s), is refused
//    without a check; the name's own last addresses are always checked,
//    other addresses that have not failed one per name hold.
//    Credential failures count (unknown account, SMPP login off, wrong
//    password, address not allowed); a refusal for too many connections
//    does not. A success forgets the name's failures, and the address's
//    only when they were all for that name.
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
#include <cstdint>
#include <memory>

namespace gw {

struct SMPPSession;

// On the thread that took the connection: waits for the bind, checks it.
// A bind that is refused, or that does not come, is answered (or not) and
// the connection closed and freed: null. Else the session, its bind not
// yet answered.
std::shared_ptr<SMPPSession> BindSMPPConnection(int sock, void* tls, uint64_t bindDeadlineMs);
// On the session's own thread: accepts the bind and serves the session to
// its end; closes and frees the connection.
void ServeSMPPSession(const std::shared_ptr<SMPPSession>& s);
// A bind that passed its checks but gets no thread: refused, the
// connection closed and freed.
void RefuseSMPPSession(const std::shared_ptr<SMPPSession>& s, const char* why);

// Forgets every address's and name's failed logins (tests).
void ClearSMPPFailedLoginsForTests();

}  // namespace gw
