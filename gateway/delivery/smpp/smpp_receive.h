// smpp_receive: what arrives from an SMSC over SMPP: the receive callback
// the sender threads register with the engine, the separate receiver
// connection of a connection (ThreadProcessSMPPReceive), and the drainers
// of the engine's asynchronous receive queue (ThreadProcessSMPPReceiveAsyncQ).
//
// Contract:
//  - SMPPReceiveMessageCallback (any thread, keeps no state): with Debug
//    the line "inbound message:  sender=..., recip=..., pid=%X, dcs=%X,
//    msgFlags=%X, udh=..., msg=..." (+ ", extraParms=..."); the options
//    text from the extras' SMPPOption_ items ("name=value" joined by "; ",
//    names and values at most 99 characters, the text at most 499); the
//    service type from "ServiceType=". The message goes to the inbound side
//    (ProcessInboundSMSHook). When it could not be stored the callback
//    returns 0, which the engine answers with a temporary error (0x64) so
//    that the SMSC sends it again, and nothing is logged. Otherwise it
//    returns 1 after the SMSIN line (with the ReceiptMsgIdOrig= value) and
//    the "SMSIN" accounting call when AccountingExtended is set, except for
//    extras holding "ResolveReceiptID=Yes" (exact case), which are logged
//    once resolved.
//  - A ReceiveThreadContext is shared (shared_ptr) by the sender that
//    starts the threads and the threads themselves, so it outlives both.
//    The sender sets stopRequest; a receiver sets ended when it ends; the
//    drainers count themselves in activeCount.
//  - ThreadProcessSMPPReceive binds as receiver (bind type 1) to the
//    connection's host, the port of the name or ReceiverPort's remote
//    part, from BindIP / ReceiverPort's local part; keeps the link with
//    enquire links every KeepAlive seconds, drains the asynchronous queue
//    and yields; ends the link when it fails, on a stop or when a reload
//    shows ReceiverCount below its slot ("Stopping receiver", which also
//    ends the thread). Failures are written as "System" SMSOUT lines and
//    retried after GetInitRetryTime of the failures in a row (at least one
//    step after a link that ended); the steps are Waits().senderStepMs long.
//  - ThreadProcessSMPPReceiveAsyncQ drains the queue of the connection
//    each time its "SmppReceiveAsync" event is set, and every 5 s.
#pragma once
#include <atomic>
#include <memory>
#include <span>
#include <string>

namespace gw {

struct ReceiveThreadContext {
  char connectionName[500] = {};
  std::atomic<int> stopRequest{0};
  std::atomic<int> ended{0};
  std::atomic<int> activeCount{0};
  unsigned slotNumber = 0;
};

int SMPPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* text, int flags, int binary, const char* messageId,
                               const char* extras);

void ThreadProcessSMPPReceive(std::shared_ptr<ReceiveThreadContext> context);
void ThreadProcessSMPPReceiveAsyncQ(std::shared_ptr<ReceiveThreadContext> context);
bool StartSMPPReceiveThread(const std::shared_ptr<ReceiveThreadContext>& context);
bool StartSMPPReceiveAsyncQThread(const std::shared_ptr<ReceiveThreadContext>& context);

// The options text of a received message's extras (see the contract).
std::string SmppOptionsFromExtras(const char* extras);

}  // namespace gw
