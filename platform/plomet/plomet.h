// Plomet: the SMPP 3.3/3.4 engine of both programs (client towards SMSCs,
// server towards client applications), built as the shared object
// "Plomet.DLL" in the program folder and bound at run time with dlopen.
// These are its exported C entry points (listed in plomet_entries.h) and
// their function pointer types (<name>_t).
//
// Contract (shared by every entry point):
//  - A link is named by its socket. The caller creates, connects (through
//    SMPPConnect) and closes the socket; the engine never closes it. A TLS
//    session made by Sarvek (sslInitSession / sslAcceptSession) is passed as
//    `tls`; the engine then moves bytes with the Sarvek functions handed to
//    SMPPSetTLSFunctions, otherwise with plain socket calls.
//  - Statuses are SMPP command statuses (0 = accepted) or the engine's own
//    codes PLOMET_ERR_* (0xFFFF0000 and above; all of them temporary).
//  - Every asynchronous submission handed to the engine is completed: on the
//    peer's answer, on its time-out, when the link fails or is unbound, or
//    (after a short grace for an answer in flight) when the caller sets its
//    give-up / cancel flag. Completion writes the result fields and then the
//    done flag, after which the engine never touches the entry again.
//    Completion happens inside the engine calls made for that link
//    (yield, submit, enquire link, link check, unbind).
//  - Callbacks are called on the thread that is inside the engine call for
//    the link (yield, submit, wait for login, drain of the receive queue).
//  - Bad input from the peer never crashes or stalls the engine: a PDU with
//    a bad length ends the link (generic_nack first), an unknown command is
//    answered with generic_nack, a malformed body with its response carrying
//    the matching error status.
#pragma once
#include <cstdint>

#include "platform/base/entry_points.h"
#include "platform/plomet/plomet_entries.h"

extern "C" {

// ---- Engine codes (temporary failures, never SMPP statuses)
#define PLOMET_ERR_TIMEOUT 0xFFFF0001u      // no answer within the time limit
#define PLOMET_ERR_LINK 0xFFFF0002u         // link lost, unbound or not open
#define PLOMET_ERR_NOT_BOUND 0xFFFF0003u    // the link is not bound
#define PLOMET_ERR_GIVEN_UP 0xFFFF0004u     // abandoned by the caller
#define PLOMET_ERR_BAD_MESSAGE 0xFFFF0005u  // message cannot be encoded
#define PLOMET_ERR_CONNECT 0xFFFF0006u      // TCP connection failed
#define PLOMET_ERR_PROTOCOL 0xFFFF0007u     // peer answered with a wrong PDU

// ---- Bind types
#define PLOMET_BIND_RECEIVER 1
#define PLOMET_BIND_TRANSMITTER 2
#define PLOMET_BIND_TRANSCEIVER 9

// Size of the message-id buffers the engine fills (callers give at least
// this many bytes).
#define PLOMET_MESSAGE_ID_SIZE 150

// ---- Asynchronous client submission entry (SMPPSubmitAsyncQEntry of the
// gateway, 11935 bytes, packed, little-endian). The engine reads the fields
// named here and writes status, message id, message-id flag and done.
#define PLOMET_CENTRY_SIZE 11935
#define PLOMET_CENTRY_DONE 12         // int32, set last
#define PLOMET_CENTRY_GIVEUP 16       // int32, set by the gateway
#define PLOMET_CENTRY_STATUS 20       // uint32
#define PLOMET_CENTRY_MSGID 815       // char[150]
#define PLOMET_CENTRY_MSGID_FLAG 965  // int32
#define PLOMET_CENTRY_TIMEOUT 11783   // uint32 CommandTimeout, seconds

// ---- Asynchronous server submission entry (SMPPServerAsyncQEntry of the
// gateway, 305 bytes, packed). The engine writes status and done.
#define PLOMET_SENTRY_SIZE 305
#define PLOMET_SENTRY_DONE 277    // int32, set last
#define PLOMET_SENTRY_CANCEL 281  // int32, set by the gateway
#define PLOMET_SENTRY_STATUS 285  // uint32

// ---- Callbacks
// A message or receipt received from an SMSC. text is UTF-8 for text
// messages and upper-case hexadecimal when binary is set (GSM 7-bit data
// with a UDH as packed septets behind the header). extras: "Key=Value"
// items separated by ";" (ServiceType=, Validity=, ReceiptMsgIdOrig=,
// SMPPOption_<tag>=). Returns 1 when the message was taken; 0 when it
// could not be stored: the engine answers the SMSC with 0x64 (try again
// later), or keeps a message of the asynchronous queue for the next drain.
typedef int (*SMPPReceiveMessageProc)(const char* connectionName, const char* sender,
                                      const char* recipient, int pid, int dcs, const char* udhHex,
                                      const char* text, int flags, int binary,
                                      const char* messageId, const char* extras);
// A message submitted by a client of the server. Returns the command status
// for the client; messageIdOut (PLOMET_MESSAGE_ID_SIZE bytes, empty on
// entry) receives the id given to the client.
typedef unsigned (*SMPPServerReceiveMessageProc)(const char* submitter, const char* account,
                                                 const char* sender, const char* recipient,
                                                 int pid, int dcs, const char* udhHex,
                                                 const char* data, int flags, int binary,
                                                 const char* receiptMessageId,
                                                 char* messageIdOut, const char* extras);
// Traffic (closing = 0) or the end of a session (closing = 1) on a client
// socket of the server.
typedef void (*SMPPServerActivityProc)(int sock, int closing);
// Signals the named interface event (eventName "SmppSubmitAsync" or
// "SmppReceiveAsync", instance = connection name, or the server socket as
// "%08X").
typedef void (*SMPPInterfaceEventProc)(const char* eventName, const char* instance);
// Records an SMSC message id (connection, SMSC id, own id, account, sender,
// recipient), as Quillet's SMSCMessageIdAdd does.
typedef int (*SMPPMessageIdStoreProc)(const char* connectionName, const char* smscMessageId,
                                      const char* localMessageId, const char* account,
                                      const char* sender, const char* recipient);
// Finds the own message id recorded for an SMSC message id of the
// connection (PLOMET_MESSAGE_ID_SIZE bytes out); non-zero when found.
typedef int (*SMPPMessageIdLookupProc)(const char* connectionName, const char* smscMessageId,
                                       char* localMessageIdOut);
// An asynchronous client entry has its result (status written, message id
// too when there is one) and is about to be marked done: called on the
// thread inside the engine call for the link, before the done flag is set,
// so the gateway may act on the entry without racing its own recorder.
typedef void (*SMPPSubmitCompleteProc)(void* entry, unsigned status);
// One line of the engine's protocol trace (written while debug mode is on).
typedef void (*SMPPLogProc)(const char* text);
// Sarvek's byte movers (see platform/sarvek/sarvek.h).
typedef int (*SMPPTlsSendProc)(void* session, const void* data, int len);
typedef int (*SMPPTlsRecvProc)(void* session, void* data, int len);
typedef int (*SMPPTlsPendingProc)(void* session);

PLOMET_ENTRY_POINTS(ENTRY_POINT_DECLARE)
}

PLOMET_ENTRY_POINTS(ENTRY_POINT_TYPE)
