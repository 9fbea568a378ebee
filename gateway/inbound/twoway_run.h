// twoway_run: the 2-way step of the inbound threads (Run2WayCommand): the
// chosen command is fetched, mailed or started, and its answer goes back
// to the phone through BuildSMSReply.
//
// Contract:
//  - Outcomes: kNoCommand (GetProgramToExecute chose none), kDone,
//    kRetry (a mail file that could not be written, a program's output
//    file that could not be made), kRetryNoLimit (the URL could not be
//    fetched at all), kHttpError (the URL answered a status not beginning
//    "2"; the response is debug-logged).
//  - URL: GET through the 2WayProxy, 60 s, over the thread's kept-alive
//    connection when 2WayKeepAlive is on (closed when dead or when the
//    host part changes). With returns-reply a text/plain body (blanks and
//    control characters trimmed, at most 8191 bytes, from
//    ReceiveSMSCharset) is the reply; another type answers "Command not
//    completed.  Request returned invalid content type:  <type>"; an empty
//    body sends nothing.
//  - mailto: an address without '@' answers "Invalid e-mail recipient:
//    ...". Otherwise one RFC 822 file in <ProgramData>MMSCOUT/
//    (WriteMailQueueFile, named MessageIDPrefix + the message number +
//    ".RFC"): From, To/Cc/Bcc lines,
//    Subject, Content-Type, body. Every header value is URL-decoded and
//    then loses its CR, LF and other control characters, so no text can
//    add a header; the body is dot-stuffed (SMTPDotStuff). No reply.
//  - Program: started with its argument vector (posix_spawn, no shell;
//    a bare program name is looked up in PATH), standard input /dev/null,
//    output and errors into a 0600 file in the private-data folder; waited
//    for Waits().twoWayProgramTimeoutMs (300 s) and then killed with its process
//    group. With returns-reply at most 10240 bytes of output (NULs read as
//    blanks, trailing blanks and control characters dropped, leading blanks
//    too, from DefaultCodePage) are the reply. A program that cannot be
//    started answers "Command not completed.  System error executing
//    associated command."
//  - Replies: BuildSMSReply(sender, recipient, reply, the receiving
//    connection's route name with 2WayReplySameServer, reply options).
//  - The calling thread's own kept-alive slot; any inbound thread.
#pragma once
#include <string>

#include "core/http_client.h"
#include "gateway/inbound/twoway_command.h"

namespace gw {

using namespace core;

enum class TwoWayOutcome { kDone, kNoCommand, kRetry, kRetryNoLimit, kHttpError };

// One inbound thread's 2-way state.
struct TwoWayThreadState {
  KeepAliveSlot slot;
  std::string host;  // host part the kept connection belongs to
};

struct TwoWayCall {
  std::string proxy;         // 2WayProxy
  bool replySameServer = false;
  std::string replyOptions;  // reply SMPP options
};

TwoWayOutcome Run2WayCommand(const TwoWayMessage& message, const TwoWayCall& call, TwoWayThreadState& state);

// Closes the kept-alive connection when it is no longer alive (or always).
void CloseTwoWayConnection(TwoWayThreadState& state, bool onlyWhenDead);


// The RFC 822 text of a mailto: command (tests, fuzzing).
std::string BuildTwoWayMail(const std::string& mailto, const std::string& sender, const std::string& text);

}  // namespace gw
