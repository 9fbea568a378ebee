// ucp_cimd_kind: the cycle the UCP kind ("UCP - host:port", Fennic) and
// the CIMD kind ("CIMD - host:port", Zorbel) of the sender thread share:
// set-up with the receive-port listener, connect and login, the submit of
// each selected message, keep-alive, the end of a pass, the close of the
// link. Each kind gives its library through a TextLinkProtocol (the calls
// with one argument order, the texts, the tags).
//
// Contract:
//  - Connect: "<KIND> Failure -- Support DLL <file> did not initialize"
//    without the library; a socket bound to BindIP / LocalPort when
//    LocalPort is set ("Unable to bind to local <KIND> port %u", debug
//    "Debug:  <KIND> local port bound to %u"); "Unable to connect to <KIND>
//    server at %s:%u"; "Unable to login to <KIND> server with specified
//    parameters:  <library text>". A failed connect or login closes the
//    socket.
//  - Submit: the recipient cleaned and converted (OutRecipPrefixConvert),
//    the sender chosen as SMPP does and converted (OutSenderPrefixConvert),
//    the options text of BuildTextLinkOptions, pacing (the connection's
//    send interval, then the process-wide gate), one submit. A nonzero
//    result is a failed attempt with the library's text; no SMSC id is
//    logged.
//  - BuildTextLinkOptions: "BillingInfo=<v>", "LocalUser=<SubmitUser>",
//    "OurMsgId=<own id>" and, when the message has one, "Validity=<v>",
//    joined by "; ", at most 750 characters; ';' and control characters
//    are removed from the values, so no value can add an item.
//  - After a failed attempt the link is checked: a lost link, or an SMSC
//    that does not answer an enquire link after a submit went unanswered,
//    is a link failure; otherwise the scan goes on.
//  - End of a pass: with KeepAlive, an enquire link when the link failed
//    or KeepAlive seconds passed since the last activity (no answer is a
//    link failure); the link check; then the library serves the link: 0 ms
//    after a pass that sent, else 50 ms (250 ms when the queue holds more
//    than 20000 messages), never past a due keep-alive.
//  - Leaving the kind stops the receive threads (stop request, woken
//    within a quarter second) and waits at most 15 s for them; their
//    control record lives on until the last one ends.
#pragma once
#include <string>

#include "core/queue_file.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_kinds.h"

namespace gw {

using namespace core;

// A message as the library submits it.
struct TextLinkSubmission {
  std::string sender, recipient, options, udh, data;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};

struct TextLinkProtocol {
  const char* kind;          // "UCP" or "CIMD"
  const char* dllMissing;    // the connect failure without the library
  const char* receiveTag;    // "ThreadProcessUCPReceive"
  const char* connectionTag; // "ThreadProcessUCPReceiveConnection"
  bool (*loaded)();
  void (*registerCallbacks)();
  int (*connect)(int sock, const char* connection, const char* host, unsigned port);
  int (*login)(int sock, const char* connection, const UcpSet& set);
  int (*submit)(int sock, const char* connection, const TextLinkSubmission& s);
  int (*linkSound)(int sock, const char* connection);
  int (*enquire)(int sock, const char* connection, const UcpSet& set);
  void (*yield)(int sock, const char* connection, int waitMs);
  const char* (*errorText)(int code);
  // Opens the library's link on a connection the SMSC made to the receive
  // port; false when the library cannot (it then serves the socket as
  // its own).
  bool (*accept)(int sock, const char* connection, const UcpSet& set);
};

bool TextLinkSetUp(SenderState& state, const TextLinkProtocol& protocol);
bool TextLinkConnect(SenderState& state, std::string& errorText);
void TextLinkDisconnect(SenderState& state);
void TextLinkTearDown(SenderState& state);
void TextLinkSend(SenderState& state, QueuedMessage& message, SendResult& result);
void TextLinkApplyDefaults(SenderState& state, SMSMessageRecord& record);
bool TextLinkCheckLink(SenderState& state);
void TextLinkEndOfPass(SenderState& state, uint32_t sent);

std::string BuildTextLinkOptions(const SMSMessageRecord& record, const std::string& ownId);
std::string ChooseTextLinkSender(const UcpSet& set, const SMSMessageRecord& record);

}  // namespace gw
