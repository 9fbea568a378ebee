// smpp_submit: what an SMPP client submits to the gateway's SMPP server,
// turned into outbound queue files.
//
// Contract:
//  - SMPPServerReceiveMessageCallback is the engine's server receive
//    callback (plomet.h, SMPPServerReceiveMessageProc): it returns the
//    command status the client is answered with and fills messageIdOut
//    (PLOMET_MESSAGE_ID_SIZE bytes) with the id of the first queue file.
//    It runs on the session's thread, inside the engine's yield.
//  - A message too long for one SMS is cut into concatenated segments
//    (sms_segments.h; a text's dcs 0 becomes LongTextDCS, AltLongText leads
//    with the zero septet); a message that already carries a concatenation
//    element is one segment and keeps it, its reference replaced by one
//    that Tobrin hands every segment of the client's message alike.
//  - Admission is for the whole message before anything is queued: with n
//    segments, CheckUserQuota (n taken with the check, so concurrent
//    sessions of one account never pass its limit), the accounting
//    pre-authorisation "SMSSend" (n), credit for n x the route charge taken
//    in one step when the balance covers it, the account's queue limit.
//    Refusals answer 0x58 (or the pre-authorisation's own status); a
//    refusal after the quota was taken, or a failure to queue, gives the
//    quota and the credit back.
//  - Every segment's file is written completely under a temporary name and
//    only then are all renamed into place; a failure withdraws the
//    segments already placed and gives the credit back, so the client's
//    retry cannot duplicate anything. The answer (0) follows the renames.
//  - Statuses besides 0 and 0x58: 0x08 a queue file could not be made,
//    0x0B no recipient, 0x01 a header that leaves no room for data or more
//    than 255 segments, 0xC4
//    an SMSCRouteInfo that no configured connection carries, 0x45 a
//    RouteToLocalUser for another account by an account without
//    administrator rights.
//  - The account's forced sender and submission interval come from its
//    UserState (set at login by the session), read under its smppLock.
//    With an interval the answer waits until the interval has passed since
//    the account's last submission.
//  - SubmitUserStateScope: while it lives, the submissions its thread
//    receives for the session's account use the session's UserState
//    instead of looking the account up again (a submission that names
//    another account looks up its own). Scopes nest; thread only.
//  - ValidateSMSCRoute: 1 when [KORVEL] Modem<n> or the RouteName of its
//    section equals the route (ignoring case); 0 with a debug line
//    "Unknown smscRoute=<route>" otherwise, and 0 for an empty route.
#pragma once
#include <cstdint>
#include <string>

namespace core {
struct UserState;
}  // namespace core

namespace gw {

using namespace core;

class SubmitUserStateScope {
 public:
  explicit SubmitUserStateScope(UserState* state);
  ~SubmitUserStateScope();
  SubmitUserStateScope(const SubmitUserStateScope&) = delete;
  SubmitUserStateScope& operator=(const SubmitUserStateScope&) = delete;

 private:
  UserState* previous_;
};

unsigned SMPPServerReceiveMessageCallback(const char* submitter, const char* account, const char* sender,
                                          const char* recipient, int pid, int dcs, const char* udhHex,
                                          const char* data, int flags, int binary, const char* receiptMessageId,
                                          char* messageIdOut, const char* extras);

int ValidateSMSCRoute(const char* route);

}  // namespace gw
