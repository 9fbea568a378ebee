// smpp_sender: the SMPP kind of the sender thread ("SMPP - host:port"):
// its set-up (receiver threads), connect and bind, the submit of each
// selected message (synchronous, or through the asynchronous window when
// WindowSize is set), throttling, keep-alive, the end of a pass, and the
// close of the link.
//
// Contract:
//  - Bind type: receiver (1) for a receive-only slot (slot above
//    TransmitterCount, ReceiveSingleConnection off), transceiver (9) with
//    ReceiveSingleConnection, else transmitter (2). A transmitter slot whose
//    number is within ReceiverCount starts its own receiver thread.
//  - Windowed mode when WindowSize > 0, the engine has
//    SMPPSubmitMessageAsync, and not WDPAdaptation without UseTLV.
//  - A message is submitted with the recipient cleaned and converted
//    (OutRecipPrefixConvert), the sender chosen (its own when
//    SenderAddressOverride or listed in SenderAddress, else the first
//    SenderAddress) and converted (OutSenderPrefixConvert), and the options
//    text of BuildSmppOptionsText.
//  - BuildSmppOptionsText: the message's SMPPOptions, then "LocalUser=",
//    "ServiceType=", "Validity=" items, joined by "; ", at most 750
//    characters (an item that does not fit is left out whole). Outside
//    values cannot add items: only SMPPOption_ items of SMPPOptions are
//    kept, and ';' and control characters are removed from the values.
//  - Synchronous throttling (0x58, or 0x14 with ThrottleForQFull): up to 5
//    attempts, each throttled one followed by SMPPThrottleErrorDelay
//    seconds of waiting; the first four write "Retry Pending - <error> --
//    <connection>" SMSOUT lines (and accounting); the fifth result is
//    recorded as a temporary failure. RestartQAfterThrottleError ends the
//    pass after such a message (state.restartPass: no further file of the
//    pass is opened); the next pass starts from the first folder.
//  - Windowed: a message handed to the window is SendStatus::Handed (it
//    counts as sent for the scan's fairness, reload checks, long-message
//    order and idle wait); its result is recorded when the SMSC answers.
//  - The link is watched after every file and at the end of each pass:
//    enquire_link after a failed attempt, when KeepAlive seconds passed
//    without activity (58 when not set, none for 0) and after a reported
//    failure; an enquire_link that gets no answer is a link failure.
//  - An idle pass yields 50 ms (250 ms when the queue holds more than
//    20000 messages and nothing went out for a minute), never beyond the
//    next keep-alive; a pass that sent yields 0 ms.
#pragma once
#include <cstdint>
#include <string>

#include "core/queue_file.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_kinds.h"

namespace gw {

using namespace core;

bool SmppSetUp(SenderState& state);
bool SmppConnect(SenderState& state, std::string& errorText);
void SmppDisconnect(SenderState& state);
void SmppTearDown(SenderState& state);
void SmppSend(SenderState& state, QueuedMessage& message, SendResult& result);
void SmppApplyDefaults(SenderState& state, SMSMessageRecord& record);
bool SmppCheckLink(SenderState& state);
void SmppEndOfPass(SenderState& state, uint32_t sent);

std::string BuildSmppOptionsText(const SMSMessageRecord& record);
std::string ChooseSmppSender(const SmppSet& set, const SMSMessageRecord& record);
int SmppBindType(const SenderState& state);

}  // namespace gw
